// The Mercury 230 dictionary: its size, the names tags store, and that it is
// built once and shared by every meter.
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/Mercury230Catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn {
namespace {

// The counts pin the dictionary as a whole, so adding or dropping a block, parameter or group
// means changing them here.
TEST(Mercury230Catalogue, HoldsTheWholeDictionaryWithUniqueNames)
{
    const TMercuryCatalogue& catalogue = Mercury230Catalogue();
    EXPECT_EQ(catalogue.Blocks().size(), 626u);
    EXPECT_EQ(catalogue.ParamsCount(), 1593);
    EXPECT_EQ(catalogue.ParamsGroups().size(), 40u);
    std::set<std::string> names;
    for (int i = 0; i < catalogue.ParamsCount(); ++i) {
        const TMercuryParam* param = catalogue.GetParam(i);
        // The second member of the insert result is false for a duplicate. Names must be unique
        // because FindParam looks parameters up by full name.
        EXPECT_TRUE(names.insert(param->FullName).second) << param->FullName;
        EXPECT_TRUE(param->ReadOnly);
        // BlockRow is used as an index into Blocks(), so its valid range is 0 to 625. The
        // assertions stop at the first parameter that points outside.
        ASSERT_GE(param->BlockRow, 0);
        ASSERT_LT(param->BlockRow, 626);
    }
    EXPECT_EQ(catalogue.GetParam(0)->FullName, "Текущие значения.Мощность P по сумме фаз");
    // Valid indexes run from 0 to 1592; the positions just outside both ends give null instead of
    // failing.
    EXPECT_EQ(catalogue.GetParam(-1), nullptr);
    EXPECT_EQ(catalogue.GetParam(1593), nullptr);
    EXPECT_EQ(catalogue.ParamsGroups().front(), "Текущие значения");
    EXPECT_EQ(catalogue.ParamsGroups().back(), "Журналы");
}

// Where a parameter is expected to sit. Cmd, Param and Sub select the block, and Index is the byte
// at which the value starts in the answer's data. Sub is 16 bits wide because some rows hold
// 0xFFFF, which no one-byte code can equal.
struct TParamCase {
    const char* FullName;
    uint8_t Cmd, Param;
    uint16_t Sub;
    uint8_t Index, SubIndex;
    VARTYPE Type;
    bool Energy;
};

TEST(Mercury230Catalogue, ParametersSitInTheirBlocks)
{
    // The codes follow patterns that the cases sample. Energies take four bytes in the order A+,
    // A-, R+, R-, so R- starts at byte 12, and phase 3 of the per-phase block starts at byte 8.
    // December is 30h plus 12, which is 3Ch. Journal record 10 has sub-parameter 9, as records
    // count from zero, and Index 6 selects the second of two six-byte times.
    const TParamCase cases[] = {
        {"Параметры счетчика.Коэффициент трансформации по напряжению", 0x08, 0x02, 0xFFFF, 0, 0, VT_UI2, false},
        {"Параметры счетчика.Коэффициент трансформации по току", 0x08, 0x02, 0xFFFF, 2, 0, VT_UI2, false},
        {"Текущие значения.Частота сети", 0x08, 0x11, 0x40, 0, 0, VT_R8, false},
        {"Текущие значения.Ток по фазе 3", 0x08, 0x11, 0x23, 0, 0, VT_R8, true},
        {"Фиксированные значения.Частота", 0x08, 0x14, 0x40, 0, 0, VT_R8, false},
        {"Фиксированные значения.Мощность Q по фазе 2", 0x08, 0x14, 0x04, 8, 0, VT_R8, false},
        {"Фиксированные значения.Энергия по тарифу 3 R-", 0x08, 0x14, 0xF3, 12, 0, VT_R8, false},
        {"Параметры счетчика.Число фаз", 0x08, 0x12, 0xFFFF, 1, 4, VT_UI1, false},
        {"Параметры счетчика.Флаг \"горячего\" перезапуска", 0x08, 0x09, 0xFFFF, 1, 0, VT_BOOL, false},
        {"Состояние вычислителя.Ошибка записи журнала ПКЭ", 0x08, 0x0A, 0xFFFF, 4, 1, VT_BOOL, false},
        {"Состояние вычислителя.Длительность периода интегрирования, мин", 0x08, 0x13, 0xFFFF, 8, 0, VT_UI1, false},
        {"Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", 0x05, 0x00, 0x00, 0, 0, VT_R8, true},
        {"Накопленная энергия на начало предыдущего года года.R- по тарифу №4, кВар*ч", 0x05, 0xA0, 0x04, 12, 0, VT_R8,
         true},
        {"Накопленная энергия за месяц декабрь.потери по A-, кВт*ч", 0x05, 0x3C, 0x05, 4, 0, VT_R8, true},
        {"Накопленная активная энергия прямого направления.A+ по фазе №3 по тарифу №2, кВт*ч", 0x05, 0x60, 0x02, 8, 0,
         VT_R8, true},
        {"Дата, время.День", 0x04, 0x00, 0xFFFF, 3, 0, VT_BSTR, false},
        {"Журналы.Время №10 выключения фазы 3", 0x04, 0x05, 0x09, 6, 0, VT_DATE, false},
        {"Журналы.Время №1 возврата за макс предельное допустимое значение частоты сети", 0x04, 0x2F, 0x00, 6, 0,
         VT_DATE, false},
    };
    const TMercuryCatalogue& catalogue = Mercury230Catalogue();
    for (const TParamCase& c : cases) {
        const TMercuryParam* param = catalogue.FindParam(c.FullName);
        // Has to be an ASSERT, because the pointer is dereferenced on the next line.
        ASSERT_NE(param, nullptr) << c.FullName;
        const TMercuryBlockRow& row = catalogue.Blocks()[static_cast<size_t>(param->BlockRow)];
        EXPECT_EQ(row.Cmd, c.Cmd) << c.FullName;
        EXPECT_EQ(row.Param, c.Param) << c.FullName;
        EXPECT_EQ(row.SubParam, c.Sub) << c.FullName;
        EXPECT_EQ(row.Energy, c.Energy) << c.FullName;
        EXPECT_EQ(param->Index, c.Index) << c.FullName;
        EXPECT_EQ(param->SubIndex, c.SubIndex) << c.FullName;
        EXPECT_EQ(param->vType, c.Type) << c.FullName;
    }
    EXPECT_EQ(catalogue.FindParam("Дата, время.День")->Description, "День недели");
    // Exact and case-sensitive; the caption with one "года" does not exist.
    EXPECT_EQ(catalogue.FindParam("текущие значения.Мощность P по сумме фаз"), nullptr);
    EXPECT_EQ(catalogue.FindParam("Накопленная энергия на начало предыдущего года.A+ по сумме тарифов, кВт*ч"), nullptr);
}

TEST(Mercury230Catalogue, JournalsExistOnlyForTheirCodes)
{
    std::set<int> journals;
    // Command 04h with parameter 0 is the clock, not a journal, so it is left out. Comparing whole
    // sets catches both a missing code and an extra one, such as 13h or 14h.
    for (const TMercuryBlockRow& row : Mercury230Catalogue().Blocks())
        if (row.Cmd == 0x04 && row.Param != 0)
            journals.insert(row.Param);
    std::set<int> expected;
    for (int j = 0x01; j <= 0x12; ++j)
        expected.insert(j);
    expected.insert({0x15, 0x16});
    for (int j = 0x20; j <= 0x2F; ++j)
        expected.insert(j);
    EXPECT_EQ(journals, expected);
    EXPECT_EQ(Mercury230Catalogue().GetParamsList("Журналы").size(), 590u);
    EXPECT_EQ(Mercury230Catalogue().GetParamsList("Параметры счетчика").size(), 73u);
}

TEST(Mercury230Catalogue, EveryMeterSharesOneCatalogueAndHoldsNoBlocksWhileStopped)
{
    const std::unique_ptr<TMercury230> first = MakeDevice<TMercury230>();
    const std::unique_ptr<TMercury230> second = MakeDevice<TMercury230>();
    // Addresses are compared, not contents: two equal copies would fail here. The parameter
    // pointers below are compared in the same way.
    EXPECT_EQ(&first->Catalogue(), &second->Catalogue());
    EXPECT_EQ(first->FindParam("Дата, время.Зима"), second->FindParam("Дата, время.Зима"));
    // Neither device has been started.
    EXPECT_EQ(first->ReadBlocks().Count(), 0);
}

} // namespace
} // namespace quarn
