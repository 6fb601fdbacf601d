// The SET family's values and energy tables: which request each quantity
// travels in, per model.
#include "drivers/electricity/SetFamilyCatalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace quarn {
namespace {

// One quantity of one model with the request it should travel in. A Cmd below zero means the name
// must be absent from that model's catalogue; the zeros after it are fillers and are not compared.
struct TExpected {
    TDeviceType Type;
    // Group and quantity joined by a dot, the form FindParam is given.
    const char* FullName; // empty Cmd: the model must not have it
    // Cmd, Param and Sub belong to the block, Index to the quantity inside its answer. Index
    // counts bytes in steps of four: A+ stands at 0, A- at 4, R- at 12 and R4 at 28.
    int Cmd, Param, Sub, Index;
    // The type of the decoded value, not its width on the line: A+ at 0 and A- at 4 are both
    // VT_R8, though a double would need eight bytes.
    VARTYPE vType;
    // Kept per block and not derivable from the code: 08h 14h carries energy under sub-parameter
    // F0h and a current under 21h.
    bool Energy;
};

TEST(SetFamilyEnergyTables, QuantitiesTravelInTheirBlocks)
{
    // Sub-parameter examples. 0x0220 is four current values of quantity 20h, with phase 1 at byte
    // 4; 0x03E0 is four fixed ones, with phase 3 at byte 12. March under 05h is 3*16 + 3 = 0x33.
    // Under 0Ah day 31 is 6*256 + 31 = 0x061F, and the start of March is 0x8303, array 03h with
    // its high bit set. In an energy Param the low digit is the tariff and the high one the phase:
    // 0x23 is phase 2, tariff 3.
    const TExpected cases[] = {
        // values: high byte single/four and current/fixed, low byte the quantity
        {dtSet4TM03, "Текущие значения.Ток по фазе 1", 0x08, 0x1B, 0x0220, 4, VT_R4, false},
        {dtSet4TM03, "Фиксированные значения.Частота сети, Гц", 0x08, 0x1B, 0x0140, 0, VT_R4, false},
        {dtPSCh405MK, "Текущие значения.Ток нулевой последовательности", 0x08, 0x1B, 0x0220, 0, VT_R4, false},
        {dtPSCh405, "Текущие значения.Ток нулевой последовательности", -1, 0, 0, 0, 0, false},
        {dtSeb1TM03, "Текущие значения.Ток", 0x08, 0x1B, 0x0020, 0, VT_R4, false},
        {dtSeb1TM02M, "Фиксированные значения.Мощность активных потерь по фазе 3", 0x08, 0x1B, 0x03E0, 12, VT_R4, false},
        {dtSeb1TM02M, "Фиксированные значения.Мощность реактивных потерь по фазе 3", -1, 0, 0, 0, 0, false},
        {dtSet4TM03M, "Текущие значения.Межфазное напряжение 31", 0x08, 0x1B, 0x0214, 12, VT_R4, false},
        {dtSet4TM03M, "Фиксированные значения.Усредненное значение частоты", -1, 0, 0, 0, 0, false},
        {dtSet4TM02, "Текущие значения.Средний коэфф нессиметрии напряжения нулевой последовательности", 0x08, 0x1B,
         0x00BC, 0, VT_R4, false},
        {dtSet4TM02, "Текущие значения.Коэфф нессиметрии тока по обратной последовательности", -1, 0, 0, 0, 0, false},
        {dtSet4TM01, "Текущие значения.Частота сети, Гц", -1, 0, 0, 0, 0, false},
        {dtPSCh405, "Фиксированные значения.Значение энергии от сброса по сумме тарифов R-", 0x08, 0x14, 0xF0, 12,
         VT_R8, true},
        {dtSeb1TM01, "Фиксированные значения.Значение энергии от сброса по сумме тарифов A-", -1, 0, 0, 0, 0, false},
        {dtSeb1TM02D, "Текущие значения.Температура внутри счетчика", 0x08, 0x01, 0xFFFF, 0, VT_R4, false},
        {dtSeb1TM02D, "Фиксированные значения.Ток", 0x08, 0x14, 0x21, 0, VT_R4, false},
        // energy: 05h with array*16 + month, 0Ah with array*256 + month
        {dtSet4TM01, "Энергия от сброса.Энергия по сумме тарифов A+", 0x05, 0x00, 0x00, 0, VT_R8, true},
        {dtSet4TM02, "Энергия за текущий год.Энергия по тарифу 8 R-", 0x05, 0x08, 0x10, 12, VT_R8, true},
        {dtSet4TM02, "Энергия за март.Энергия по сумме тарифов A+", 0x05, 0x00, 0x33, 0, VT_R8, true},
        {dtSet4TM02, "Энергия текущего тарифа.Энергия текущего тарифа R-", 0x08, 0x0D, 0xFFFF, 12, VT_R8, true},
        {dtSet4TM02, "Энергия на начало марта.Энергия по сумме тарифов A+", -1, 0, 0, 0, 0, false},
        {dtSet4TM03, "Энергия на начало марта.Энергия по сумме тарифов A+", 0x0A, 0x00, 0x8303, 0, VT_R8, true},
        {dtSet4TM03, "Энергия текущего тарифа.Энергия текущего тарифа R4", 0x0A, 0x00, 0xFF00, 28, VT_R8, true},
        {dtSet4TM03, "Энергия за 31 число.Энергия по тарифу 8 R4", 0x0A, 0x08, 0x061F, 28, VT_R8, true},
        {dtSet4TM03, "Энергия за текущий месяц прошлого года.Энергия по сумме тарифов A+", -1, 0, 0, 0, 0, false},
        {dtPSCh405, "Энергия активных потерь от сброса.Энергия по тарифу 4 R-", 0x0A, 0x04, 0x1000, 12, VT_R8, true},
        {dtPSCh405, "Энергия за 1 число.Энергия по сумме тарифов A+", -1, 0, 0, 0, 0, false},
        {dtPSCh405M, "Энергия за предыдущие сутки.Число импульсов по импульсному входу 2", 0x0A, 0x0B, 0x0500, 0,
         VT_UI4, true},
        {dtSet4TM03, "Энергия на начало 5 числа.Энергия с учетом потерь A+", -1, 0, 0, 0, 0, false},
        {dtSet4TM02M, "Энергия от сброса.Энергия с учетом потерь R4", 0x0A, 0x09, 0x0000, 28, VT_R8, true},
        {dtPSCh405MD, "Энергия на начало 2 числа.Энергия по фазе 2 по тарифу 3 R-", 0x0A, 0x23, 0x8602, 12, VT_R8,
         true},
        {dtPSCh405MK, "Энергия от сброса.Энергия по фазе 3 по сумме тарифов A-", 0x0A, 0x30, 0x0000, 4, VT_R8, true},
        {dtPSCh405MK, "Энергия от сброса.Энергия по фазе 1 по тарифу 1 A+", -1, 0, 0, 0, 0, false},
        {dtSeb1TM01, "Энергия от сброса.Энергия по сумме тарифов A-", -1, 0, 0, 0, 0, false},
        {dtSeb1TM02M, "Энергия за май.Число импульсов по импульсному входу 1", 0x0A, 0x0A, 0x0305, 0, VT_UI4, true},
        {dtSeb1TM02D, "Энергия за март.Энергия по тарифу 2 A+", 0x05, 0x02, 0x33, 0, VT_R8, true},
        {dtSeb1TM02D, "Энергия за текущий месяц прошлого года.Число импульсов по импульсному входу 1", 0x0A, 0x0A,
         0x3D, 0, VT_UI4, true},
        {dtSeb1TM02D, "Энергия текущего тарифа.Энергия текущего тарифа A+", 0x08, 0x0D, 0xFFFF, 0, VT_R8, true},
        {dtSeb1TM02D, "Энергия на начало текущего года.Энергия по сумме тарифов A+", -1, 0, 0, 0, 0, false},
        {dtSeb1TM02, "Энергия за декабрь.Энергия по тарифу 4 до превышения лимита A+", 0x0A, 0x44, 0x030C, 0, VT_R8,
         true},
        {dtSeb1TM02, "Энергия от сброса.Энергия по сумме тарифов A+", -1, 0, 0, 0, 0, false},
    };
    for (const TExpected& c : cases) {
        const TMercuryCatalogue& catalogue = SetFamilyTables(c.Type).Catalogue;
        const TMercuryParam* param = catalogue.FindParam(c.FullName);
        // Fails both ways, on a wanted name that is missing and on an unwanted one that exists.
        // ASSERT leaves the test at the first such case, so later rows are not tried until it is
        // mended.
        ASSERT_EQ(param != nullptr, c.Cmd >= 0) << c.Type << " " << c.FullName;
        // Past the assertion a null can only be a row that expected absence, so nothing is left to
        // compare.
        if (!param)
            continue;
        // BlockRow is used as an index without a range check, so a found parameter must point at
        // an existing block.
        const TMercuryBlockRow& row = catalogue.Blocks()[static_cast<size_t>(param->BlockRow)];
        // EXPECT lets one run show each field that differs, which helps when a whole block has
        // moved.
        EXPECT_EQ(row.Cmd, c.Cmd) << c.Type << " " << c.FullName;
        EXPECT_EQ(row.Param, c.Param) << c.Type << " " << c.FullName;
        EXPECT_EQ(row.SubParam, c.Sub) << c.Type << " " << c.FullName;
        EXPECT_EQ(row.Energy, c.Energy) << c.Type << " " << c.FullName;
        EXPECT_EQ(param->Index, c.Index) << c.Type << " " << c.FullName;
        EXPECT_EQ(param->vType, c.vType) << c.Type << " " << c.FullName;
    }
}

// Every energy group of a model; the daily groups exist for all 31 days.
TEST(SetFamilyEnergyTables, DailyArraysAndLimitKinds)
{
    const std::vector<std::string>& groups = SetFamilyTables(dtSeb1TM03).Catalogue.ParamsGroups();
    // A set gives lookup by text; the order of the groups and any repeats play no part here.
    const std::set<std::string> present(groups.begin(), groups.end());
    for (int day = 1; day <= 31; ++day) {
        // The two names take different word forms, "число" for the day's energy and "числа" for
        // its start, so each is spelled out instead of sharing a suffix.
        EXPECT_TRUE(present.count("Энергия за " + std::to_string(day) + " число")) << day;
        EXPECT_TRUE(present.count("Энергия на начало " + std::to_string(day) + " числа")) << day;
    }
    // Guards the upper end: a table loop running one day too far would still pass the 31 checks
    // above.
    EXPECT_FALSE(present.count("Энергия за 32 число"));

    // Fifteen blocks for each array of the limit-keeping model: tariffs 0..4
    // under the kind bits 00h, 80h and 40h.
    std::set<int> params;
    // Sub-parameter 0000h is the array counted from reset, which has no month, so each tariff and
    // kind shows up once. The set hides repeats: a block listed twice would not be noticed here.
    for (const TMercuryBlockRow& row : SetFamilyTables(dtSeb1TM02).Catalogue.Blocks())
        if (row.Cmd == 0x0A && row.SubParam == 0x0000)
            params.insert(row.Param);
    // Equality also fails on extra blocks, not just missing ones. 0x44 is kind 40h with tariff 4,
    // the block the first test finds under the "до превышения лимита" name.
    EXPECT_EQ(params, (std::set<int>{0x00, 0x01, 0x02, 0x03, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x40, 0x41, 0x42,
                                     0x43, 0x44}));
}

} // namespace
} // namespace quarn
