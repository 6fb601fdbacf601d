// The SET family's tables per model: the meter-parameter group, the status
// flags with their per-model texts, and one shared table per model.
#include "drivers/electricity/SetFamilyCatalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn {
namespace {

// Checks the per-model tables that SetFamilyTables hands out, without a device or any polling.
// Each parameter points through BlockRow at the request row, with its Cmd, Param and SubParam
// codes, whose answer carries it. Find goes from a name to a parameter, RowsOf from request codes
// to parameter names, and HasBlock only asks whether a request exists. The tests use them to pin
// down which requests a model has, which parameters each one feeds and where a value sits in the
// answer.
const std::string kGroup = "Параметры счетчика.";

// Looks in the meter-parameter group only, by full name: group, dot, name. A null result means the
// model lacks the parameter, which several cases below expect. The pointer leads into the shared
// table, so callers must not free it.
const TMercuryParam* Find(TDeviceType type, const std::string& name)
{
    return SetFamilyTables(type).Catalogue.FindParam(kGroup + name);
}

TEST(SetFamilyCatalogue, BuiltOncePerModelAndShared)
{
    // Compares addresses, not contents: a second call has to return the very same object, and
    // another model a different one.
    EXPECT_EQ(&SetFamilyTables(dtSet4TM01), &SetFamilyTables(dtSet4TM01));
    EXPECT_NE(&SetFamilyTables(dtSet4TM01), &SetFamilyTables(dtSet4TM02));
    // Model 31 has no values groups and reads energy with the short request.
    const std::vector<std::string>& set01 = SetFamilyTables(dtSet4TM01).Catalogue.ParamsGroups();
    // A fatal check, because the lines below index and slice the list. With 22 groups, index 20 is
    // the last but one.
    ASSERT_EQ(set01.size(), 22u);
    EXPECT_EQ(std::vector<std::string>(set01.begin(), set01.begin() + 4),
              (std::vector<std::string>{"Параметры счетчика", "Программируемые флаги",
                                        "Параметры качества электричества", "Энергия от сброса"}));
    EXPECT_EQ(set01[20], "Энергия текущего тарифа");
    EXPECT_EQ(set01.back(), "Журналы событий");
    const std::vector<std::string>& psch = SetFamilyTables(dtPSCh405MN).Catalogue.ParamsGroups();
    ASSERT_GT(psch.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(psch.begin(), psch.begin() + 6),
              (std::vector<std::string>{"Параметры счетчика", "Программируемые флаги", "Текущие значения",
                                        "Фиксированные значения", "Параметры качества электричества",
                                        "Энергия от сброса"}));
    EXPECT_EQ(psch.back(), "Журналы превышения порогов мощности");
}

// The rows of one block, in table order.
std::vector<std::string> RowsOf(TDeviceType type, int cmd, int param, int sub)
{
    const TMercuryCatalogue& catalogue = SetFamilyTables(type).Catalogue;
    std::vector<std::string> names;
    for (int i = 0; i < catalogue.ParamsCount(); ++i) {
        const TMercuryParam* p = catalogue.GetParam(i);
        // BlockRow is an index into Blocks(), so a parameter is matched by the request that
        // fetches it. Names come out in catalogue order, and the comparisons below depend on that
        // order.
        const TMercuryBlockRow& row = catalogue.Blocks()[static_cast<size_t>(p->BlockRow)];
        if (row.Cmd == cmd && row.Param == param && row.SubParam == static_cast<uint16_t>(sub))
            names.push_back(p->IntName);
    }
    return names;
}

bool HasBlock(TDeviceType type, int cmd, int param, int sub)
{
    // Walks the request rows themselves, not the parameters, so a row is found even if no
    // parameter refers to it.
    for (const TMercuryBlockRow& row : SetFamilyTables(type).Catalogue.Blocks())
        if (row.Cmd == cmd && row.Param == param && row.SubParam == static_cast<uint16_t>(sub))
            return true;
    return false;
}

TEST(SetFamilyCatalogue, FlagBlocksByModel)
{
    EXPECT_EQ(RowsOf(dtSet4TM01, 0x08, 0x09, 0x00),
              (std::vector<std::string>{"Автоматический переход на зимнее/летнее время"}));
    EXPECT_FALSE(HasBlock(dtSet4TM01, 0x08, 0x09, 0x01));
    EXPECT_FALSE(HasBlock(dtPSCh405, 0x08, 0x09, 0x01));
    EXPECT_FALSE(HasBlock(dtPSCh405, 0x08, 0x09, 0x02));
    EXPECT_EQ(RowsOf(dtPSCh405MK, 0x08, 0x09, 0x01).size(), 7u) << "the load-control rows";
    EXPECT_EQ(RowsOf(dtPSCh405MK, 0x08, 0x09, 0x02).size(), 7u);
    const TMercuryParam* sensitivity =
        SetFamilyTables(dtSet4TM03M).Catalogue.FindParam("Программируемые флаги.Порог чувствительности в мА");
    ASSERT_NE(sensitivity, nullptr);
    EXPECT_EQ(sensitivity->vType, VT_UI1);
    EXPECT_EQ(sensitivity->SubIndex, 2);
}

TEST(SetFamilyCatalogue, PowerThresholdsByModel)
{
    for (int type = dtPSCh405; type <= dtSeb1TM03; ++type) {
        const auto model = static_cast<TDeviceType>(type);
        // Model numbers run from 25 to 40. Those with four thresholds and those with a single one
        // do not overlap, and 31 is in neither set, so both comparisons below must come out false
        // for it.
        const bool four = (type >= 25 && type <= 30) || type == 33 || type == 35;
        const bool single = type == 32 || type == 34 || (type >= 36 && type <= 40);
        // The list comparison yields a bool that must equal the model's flag. This checks both
        // directions: the row is there where expected, and a model outside the set must not have
        // exactly this row.
        EXPECT_EQ(RowsOf(model, 0x08, 0x15, 0x08) == std::vector<std::string>{"Порог мощности A(+)"}, four) << type;
        EXPECT_EQ(RowsOf(model, 0x08, 0x15, 0x07) == std::vector<std::string>{"Порог мощности"}, single) << type;
        for (const TMercuryBlockRow& row : SetFamilyTables(model).Catalogue.Blocks()) {
            const bool threshold = row.Cmd == 0x08 && row.Param == 0x15 && row.SubParam >= 8 && row.SubParam <= 11;
            EXPECT_EQ(row.PowerThreshHold, threshold) << type;
            // Param 0x14 counts as an energy answer only with sub-parameter 0xF0, while 0x0D
            // counts with any. Threshold rows, sub-parameters 8 to 11 of 0x15, carry the Energy
            // mark as well as their own.
            const bool energyAnswer = row.Cmd == 0x05 || row.Cmd == 0x0A ||
                                      (row.Cmd == 0x08 && (row.Param == 0x0D || (row.Param == 0x14 && row.SubParam == 0xF0)));
            EXPECT_EQ(row.Energy, threshold || energyAnswer) << type;
        }
    }
}

TEST(SetFamilyCatalogue, PowerThresholdJournalsByModel)
{
    EXPECT_FALSE(HasBlock(dtSet4TM01, 0x09, 0x3B, 0));
    // Records are requested from 0, so the tenth is sub-parameter 9 and 10 must not exist. In the
    // names the count starts at 1: record 0 is №1.
    EXPECT_TRUE(HasBlock(dtSet4TM02, 0x09, 0x3B, 9));
    EXPECT_FALSE(HasBlock(dtSet4TM02, 0x09, 0x42, 0));
    EXPECT_FALSE(HasBlock(dtSet4TM02, 0x09, 0x3B, 10)) << "ten records";
    const std::string text = "сред значения активной мощности обратного направления направления (P-) за устан-й порог";
    EXPECT_EQ(RowsOf(dtSet4TM03M, 0x09, 0x42, 0),
              (std::vector<std::string>{"Время выхода за " + text + " №1", "Время возврата за " + text + " №1"}));
    const TMercuryParam* back = SetFamilyTables(dtPSCh405MN)
                                    .Catalogue.FindParam("Журналы превышения порогов мощности.Время возврата за " +
                                                         text + " №10");
    ASSERT_NE(back, nullptr);
    // Counted from 0, byte 7 comes right after a seven-byte time, so the return time is the second
    // one in the record.
    EXPECT_EQ(back->Index, 7);
    EXPECT_EQ(back->vType, VT_DATE);
}

TEST(SetFamilyCatalogue, StatusWordBytesByModel)
{
    EXPECT_FALSE(HasBlock(dtSet4TM01, 0x08, 0x0A, 0x02));
    EXPECT_FALSE(HasBlock(dtSeb1TM01, 0x08, 0x0A, 0x02));
    EXPECT_EQ(RowsOf(dtSet4TM03M, 0x08, 0x0A, 0x02).size(), 6u);
    EXPECT_EQ(RowsOf(dtSet4TM03M, 0x08, 0x0A, 0x03).size(), 4u);
    EXPECT_EQ(RowsOf(dtSeb1TM02D, 0x08, 0x0A, 0x02).size(), 6u);
    EXPECT_FALSE(HasBlock(dtSeb1TM02D, 0x08, 0x0A, 0x03));
}

TEST(SetFamilyCatalogue, ModelVariantsOfTheMeterParameters)
{
    // Sub is an int and is compared with a uint16_t, so the value has to be written 0xFFFF; -1
    // would never match. In rows with Present false the zeros are fillers that the loop does not
    // compare.
    const struct {
        TDeviceType Type;
        const char* Name;
        bool Present;
        int Cmd, Param, Sub;
    } cases[] = {
        {dtSet4TM01, "Коэффициент трансформации по току", true, 0x08, 0x02, 0xFFFF},
        {dtSeb1TM02D, "Коэффициент трансформации по току", false, 0, 0, 0},
        {dtSeb1TM03, "CRC ПО", true, 0x08, 0x03, 0x01},
        {dtSeb1TM03, "Номер версии ПО", true, 0x08, 0x03, 0x00},
        {dtSet4TM03M, "Номер версии ПО", true, 0x08, 0x03, 0xFFFF},
        {dtSet4TM03M, "CRC ПО", false, 0, 0, 0},
        {dtSet4TM01, "Сетевой адрес", true, 0x08, 0x05, 0xFFFF},
        {dtSeb1TM01, "Расширенный сетевой адрес", false, 0, 0, 0},
        {dtSet4TM02M, "Расширенный сетевой адрес", true, 0x08, 0x05, 0x01},
        {dtSeb1TM02, "До превышения лимита энергии", true, 0x08, 0x0E, 0xFFFF},
        {dtSeb1TM03, "До превышения лимита энергии", false, 0, 0, 0},
        {dtSet4TM03M, "Время интегрирования 3-го массива профиля мощности, мин", true, 0x08, 0x06, 0x02},
        {dtSet4TM03, "Время интегрирования 3-го массива профиля мощности, мин", false, 0, 0, 0},
        {dtSeb1TM02D, "Время интегрирования 1-го массива профиля мощности, мин", true, 0x08, 0x06, 0xFFFF},
        {dtSeb1TM02D, "Указатель 2-го массива профиля мощности", false, 0, 0, 0},
        {dtSet4TM01, "Низкое напряжение батареи (Е-01)", true, 0x08, 0x0A, 0xFFFF},
        {dtPSCh405MN, "Низкое напряжение батареи (Е-01)", true, 0x08, 0x0A, 0x04},
        {dtSeb1TM03, "Низкое напряжение батареи (Е-01)", true, 0x08, 0x0A, 0x04},
    };
    for (const auto& c : cases) {
        const TMercuryParam* param = Find(c.Type, c.Name);
        // Ends the whole test at the first wrong presence, which also guarantees that param can be
        // dereferenced after the check for absent entries.
        ASSERT_EQ(param != nullptr, c.Present) << c.Type << " " << c.Name;
        if (!param)
            continue;
        const TMercuryBlockRow& row = SetFamilyTables(c.Type).Catalogue.Blocks()[static_cast<size_t>(param->BlockRow)];
        EXPECT_EQ(row.Cmd, c.Cmd) << c.Type << " " << c.Name;
        EXPECT_EQ(row.Param, c.Param) << c.Type << " " << c.Name;
        EXPECT_EQ(row.SubParam, c.Sub) << c.Type << " " << c.Name;
    }
}

TEST(SetFamilyCatalogue, StatusFlagsSitAtTheirBitsWithPerModelTexts)
{
    // In the entries that are present, the number in the text less one equals Index * 8 +
    // SubIndex. For E-10 that is 9, giving byte 1, bit 1; for Е-54 it is 53, giving byte 6, bit 5.
    // A new entry can be checked the same way.
    const struct {
        TDeviceType Type;
        const char* Text;
        bool Present;
        uint8_t Index, SubIndex;
    } cases[] = {
        {dtSet4TM01, "Ошибка КС фазовых множителей (E-10)", true, 1, 1}, // Latin E
        {dtSet4TM01, "Ошибка КС фазовых множителей (Е-10)", false, 0, 0}, // the Cyrillic spelling is not there
        {dtPSCh405, "Ошибка 1-го массива заводских параметров (Е-10)", true, 1, 1},
        {dtSeb1TM03, "Ошибка КС дублирующего массива калибровочных коэффициентов (E-11)", true, 1, 2},
        {dtPSCh405MN, "Ошибка одной из статистических таблиц характеристик провалов и перенапряжений (Е-54)", true, 6, 5},
        {dtPSCh405MK, "Ошибка одной из статистических таблиц характеристик провалов и перенапряжений (Е-54)", false, 0, 0},
        {dtPSCh405MK, "Ошибка КС текущего массива энергии по фазе 3 (Е-50)", true, 6, 1},
        {dtPSCh405MN, "Ошибка КС параметра \"Период индикации\" (Е-33)", true, 4, 0},
        {dtSet4TM01, "Флаг поступления широковещательного сообщения (Е-38)", false, 0, 0},
        {dtSet4TM02, "Флаг поступления широковещательного сообщения (Е-38)", true, 4, 5},
        {dtSet4TM03, "Ошибка формата времени в таймере (Е-03)", true, 0, 2},
        {dtPSCh405MN, "Нет ответа таймера (Е-02)", false, 0, 0},
    };
    for (const auto& c : cases) {
        const TMercuryParam* param = Find(c.Type, c.Text);
        ASSERT_EQ(param != nullptr, c.Present) << c.Type << " " << c.Text;
        if (!param)
            continue;
        EXPECT_EQ(param->Index, c.Index) << c.Text;
        EXPECT_EQ(param->SubIndex, c.SubIndex) << c.Text;
        EXPECT_EQ(param->vType, VT_BOOL);
        // The description is the bare text, without the group prefix that Find adds for the
        // lookup.
        EXPECT_EQ(param->Description, c.Text);
    }
}

TEST(SetFamilyCatalogue, NoTwoParametersShareAFullName)
{
    for (int type = dtPSCh405; type <= dtSeb1TM03; ++type) {
        const TMercuryCatalogue& catalogue = SetFamilyTables(static_cast<TDeviceType>(type)).Catalogue;
        std::set<std::string> names;
        // insert reports false in second when the name is already in the set. The set starts empty
        // for each model, so names may repeat between models but not within one, where FindParam
        // could return only one of the two.
        for (int i = 0; i < catalogue.ParamsCount(); ++i)
            EXPECT_TRUE(names.insert(catalogue.GetParam(i)->FullName).second)
                << type << " " << catalogue.GetParam(i)->FullName;
    }
}

} // namespace
} // namespace quarn
