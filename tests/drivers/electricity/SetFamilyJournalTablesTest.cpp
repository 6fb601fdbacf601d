// The SET family's journal tables: one block per record, one row per field,
// texts as the meter's own software shows them.
#include "drivers/electricity/SetFamilyCatalogue.h"
#include "drivers/electricity/SetFamilyJournals.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(SetFamilyJournalTables, RecordsAndFieldsByModel)
{
    // Record numbers in names start at 1 and Sub at 0, so №50 is asked for as 49. Index is the
    // byte offset in the record: a date takes seven bytes, which puts the second time at 7, and
    // the two-byte Кн and Ки stand at 10 and 12. The absent rows fix the depth of a journal, such
    // as №21 on a model that keeps 20, or a journal the model lacks.
    const struct {
        TDeviceType Type;
        // Has to match the catalogue's text as it stands, double spaces and unusual spellings
        // included; tidying a name here alone would make the lookup fail.
        const char* FullName; // Cmd -1: the model must not have it
        // Param picks the journal and Sub the record. SubIndex separates values that share a byte:
        // digital input 2 is byte 8, SubIndex 1.
        int Cmd, Param, Sub, Index, SubIndex;
        VARTYPE vType;
    } cases[] = {
        {dtSeb1TM03, "Журналы событий.Время включения счетчика №50", 0x09, 0x01, 49, 7, 0, VT_DATE},
        {dtSet4TM03M, "Журналы событий.Время включения счетчика №11", -1, 0, 0, 0, 0, 0},
        {dtSeb1TM03, "Журналы управления нагрузкой.Время управление нагрузкой №100", 0x09, 0x48, 99, 0, 0, VT_DATE},
        {dtSeb1TM02, "Журналы управления нагрузкой.Счётчик срабатывания реле №20", 0x09, 0x48, 19, 10, 0, VT_UI4},
        {dtSeb1TM02, "Журналы управления нагрузкой.Время управление нагрузкой №21", -1, 0, 0, 0, 0, 0},
        {dtPSCh405MN, "Журналы управления нагрузкой.Время управление нагрузкой №50", 0x09, 0x48, 49, 0, 0, VT_DATE},
        {dtSeb1TM02D, "Журналы начисления единиц оплаты.Начислено №1", 0x09, 0x49, 0, 10, 0, VT_UI4},
        {dtSeb1TM02M, "Журналы считывания показаний.Счётчик считываний №10", 0x09, 0x4A, 9, 10, 0, VT_UI4},
        {dtPSCh405MD, "Журналы событий.Кн по времени №3", 0x09, 0x4E, 2, 10, 0, VT_UI2},
        {dtPSCh405MD, "Журналы событий.Ки по времени №3", 0x09, 0x4E, 2, 12, 0, VT_UI2},
        {dtPSCh405, "Журналы событий.Счетчик событий несанкционированного доступа к счетчику за сутки №1", 0x09, 0x46,
         0, 10, 0, VT_UI4},
        {dtPSCh405, "Журналы событий.Причина сброса макс мощности по 1-му массиву №1", 0x09, 0x40, 0, 7, 0, VT_UI1},
        {dtPSCh405, "Журналы событий.Счетчик событий сброса макс мощности по 1-му массиву за сутки №1", -1, 0, 0, 0, 0,
         0},
        {dtSeb1TM02M, "Журналы событий.Состояние цифрового входа 2 на время №20", 0x09, 0x4C, 19, 8, 1, VT_BOOL},
        {dtSeb1TM01, "Журналы событий.Время инициализации 1-го массива профиля мощности №1", -1, 0, 0, 0, 0, 0},
        {dtSet4TM01, "Журналы событий.Время сброса показаний №10", 0x09, 0x05, 9, 0, 0, VT_DATE},
        {dtPSCh405MD, "Журналы событий.Время вкрытия счётчика №1", 0x09, 0x53, 0, 0, 0, VT_DATE},
        {dtSet4TM03M, "Журналы событий.Время начала воздействия повышеной магнитной индукции №1", -1, 0, 0, 0, 0, 0},
        {dtPSCh405MN, "Журналы событий.Время окончания воздействия повышеной магнитной индукции №10", 0x09, 0x56, 9, 7,
         0, VT_DATE},
        {dtSet4TM02,
         "Журналы показателей качества электричества.Время выхода за за границу НДЗ коэффициента искажения син-ти "
         "фазы 1 №20",
         0x09, 0x28, 19, 0, 0, VT_DATE},
        {dtSet4TM02,
         "Журналы показателей качества электричества.Время возврата за границу НДЗ  коэфф-та нессиметрии напр-я "
         "нулевой послед-ти K0u №20",
         0x09, 0x34, 19, 7, 0, VT_DATE},
        {dtSet4TM02,
         "Журналы показателей качества электричества.Время выхода за границу ПДЗ коэфф-та нессиметрии напр-я "
         "нулевой послед-ти K0u №11",
         -1, 0, 0, 0, 0, 0},
        {dtSeb1TM03, "Журналы показателей качества электричества.Время выхода за верхнюю границу НДЗ напряжения в фазе 2 №1",
         -1, 0, 0, 0, 0, 0},
        {dtSet4TM01, "Журналы показателей качества электричества.Время выхода за верхнюю границу НДЗ частоты сети №1",
         -1, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const TMercuryCatalogue& catalogue = SetFamilyTables(c.Type).Catalogue;
        const TMercuryParam* param = catalogue.FindParam(c.FullName);
        // Stops at the first name whose presence is wrong; the rows after it are then not checked.
        ASSERT_EQ(param != nullptr, c.Cmd >= 0) << c.Type << " " << c.FullName;
        if (!param)
            continue;
        // Fields of one record share its block, so the request is read from the row and the place
        // of the field from the parameter.
        const TMercuryBlockRow& row = catalogue.Blocks()[static_cast<size_t>(param->BlockRow)];
        EXPECT_EQ(row.Cmd, c.Cmd) << c.FullName;
        EXPECT_EQ(row.Param, c.Param) << c.FullName;
        EXPECT_EQ(row.SubParam, c.Sub) << c.FullName;
        EXPECT_EQ(param->Index, c.Index) << c.FullName;
        EXPECT_EQ(param->SubIndex, c.SubIndex) << c.FullName;
        EXPECT_EQ(param->vType, c.vType) << c.FullName;
    }
}

// Each journal row is read back by the journal decoder with the length the
// journal answers with: a row must lie inside that record.
TEST(SetFamilyJournalTables, RowsLieInsideTheirRecord)
{
    // Walks the models by enumerator value, so the range must stay unbroken from dtPSCh405 to
    // dtSeb1TM03. A model numbered outside it would go unchecked.
    for (int type = dtPSCh405; type <= dtSeb1TM03; ++type) {
        const TMercuryCatalogue& catalogue = SetFamilyTables(static_cast<TDeviceType>(type)).Catalogue;
        for (int i = 0; i < catalogue.ParamsCount(); ++i) {
            const TMercuryParam* param = catalogue.GetParam(i);
            const TMercuryBlockRow& row = catalogue.Blocks()[static_cast<size_t>(param->BlockRow)];
            // Only 09h answers are journal records with a length to compare; quantities of other
            // codes, and 09h with parameter 00h, are passed over.
            if (row.Cmd != 0x09 || row.Param == 0x00)
                continue;
            // Bytes the field takes in the record. Types not named here, VT_UI1 and VT_BOOL among
            // them, count as one byte, so a new wider type has to be added or its overrun would go
            // unnoticed.
            const size_t width = param->vType == VT_DATE ? 7 : param->vType == VT_UI4 ? 4 : param->vType == VT_UI2 ? 2 : 1;
            // A field may end exactly at the end of the record. A second time at 7 ends at 7 + 7 =
            // 14, as does a four-byte counter at 10, so such journals must answer with at least 14
            // bytes.
            EXPECT_LE(param->Index + width, SetJournalAnswerLength(row.Param)) << type << " " << param->FullName;
        }
    }
}

} // namespace
} // namespace quarn
