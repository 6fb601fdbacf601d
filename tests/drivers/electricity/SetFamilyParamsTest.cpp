// Answers to the parameter request 08h: the length each code must have and
// the value each tag takes, over the meters' documented examples and the
// values that cannot be formed.
#include "drivers/electricity/SetFamilyParams.h"
#include "drivers/electricity/SetFamilyModels.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quarn {
namespace {

using TBytes = std::vector<uint8_t>;

// Checks how answers to parameter and energy requests become tag values, and how long each answer
// must be. Helpers build a tag position, a context of scaling factors, dates and float bytes;
// table rows combine these and Check compares the decoded result. An empty optional means that the
// tag keeps its value, while Null means that the tag is written but no value could be formed. The
// energy test at the end builds its own context, since it needs ratios other than 1.
TMercuryParam Param(uint8_t index, uint8_t subIndex = 0)
{
    TMercuryParam param;
    param.Index = index;
    param.SubIndex = subIndex;
    return param;
}

// The defaults suit the scaled cases: with A 5000 and both ratios 1, a count of 10000 is 10000 /
// (2 × 5000) = 1.0. A row overrides only the factor it is about, mostly A as 0 or Null, to show
// that a division that cannot be done ends in Null.
TSetParamContext Context(Variant a = Variant(5000.0), Variant kn = Variant(1.0), Variant ki = Variant(1.0),
                         Variant ti0 = Variant(static_cast<unsigned char>(30)))
{
    TSetParamContext context;
    context.DeviceType = dtSet4TM03M;
    context.A = a;
    context.Kn = kn;
    context.Ki = ki;
    context.Ti0 = ti0;
    return context;
}

Variant Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return Variant::FromDateTime(EncodeDateTime({y, mo, d, h, mi, s, 0}));
}

TBytes FloatBytes(float value)
{
    uint32_t bits = 0;
    // Copying the bytes reads the float's bit pattern without breaking the aliasing rules, as a
    // pointer cast would.
    std::memcpy(&bits, &value, 4);
    // Low byte first, whatever the byte order of the host. 49.5f has the bits 0x42460000 and
    // becomes 00 00 46 42. The serial number and energy counts in these tests are high byte first,
    // so the order must not be unified.
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 24)};
}

TEST(SetFamilyParams, AnswerLengthsByCodeSubParameterAndModel)
{
    // The length depends on code, sub-parameter and model together. Code 0x05 with Sub 0xFFFF
    // takes 2 bytes on dtSet4TM01 but 4 on dtSet4TM02, and on dtSet4TM03M it takes 2 with Sub 0
    // and 4 with Sub 1. Sub needs 16 bits because 0x0200 occurs. An unknown code gives nullopt,
    // not a length of 0.
    const struct {
        uint8_t Param;
        uint16_t Sub;
        int Model;
        std::optional<size_t> Length;
    } cases[] = {
        {0x00, 0xFFFF, dtSet4TM01, 7},  {0x02, 0xFFFF, dtPSCh405, 10}, {0x03, 0x01, dtSeb1TM03, 3},
        {0x05, 0xFFFF, dtSet4TM01, 2},  {0x05, 0xFFFF, dtSet4TM02, 4}, {0x05, 0xFFFF, dtSet4TM03, 4},
        {0x05, 0xFFFF, dtSeb1TM01, 4},  {0x05, 0x00, dtSet4TM03M, 2},  {0x05, 0x01, dtSet4TM03M, 4},
        {0x0A, 0xFFFF, dtSet4TM01, 4},  {0x0A, 0xFFFF, dtSet4TM02, 5}, {0x0A, 0x04, dtPSCh405MN, 16},
        {0x0A, 0x02, dtSet4TM03M, 4},   {0x0A, 0x03, dtSet4TM03M, 4},  {0x0B, 0xFFFF, dtSet4TM01, 16},
        {0x11, 0x50, dtSet4TM03M, 8},   {0x14, 0xF0, dtSet4TM03M, 16}, {0x11, 0x21, dtSet4TM03M, 3},
        {0x1B, 0x0200, dtSet4TM03M, 16}, {0x1B, 0x0100, dtSet4TM03M, 4}, {0x1B, 0x0040, dtSet4TM03M, 4},
        {0x15, 0x08, dtSet4TM03M, 3},   {0x0E, 0xFFFF, dtSeb1TM02, 7}, {0x04, 0x00, dtSet4TM03M, 7},
        {0x1F, 0xFFFF, dtSet4TM03M, std::nullopt},
    };
    // std::hex stays in force on the stream, so std::dec must come before the model number. The
    // cast to int keeps the code from being printed as a character.
    for (const auto& c : cases)
        EXPECT_EQ(SetParamsAnswerLength(c.Param, c.Sub, c.Model), c.Length)
            << std::hex << int(c.Param) << " " << c.Sub << " model " << std::dec << c.Model;
}

struct TValueCase {
    const char* Name;
    uint8_t Code;
    uint16_t Sub;
    TMercuryParam Param;
    TBytes Data;
    std::optional<Variant> Expected; // nullopt: the tag is left as it is
    // Qualified because the member's own name hides the function inside the struct. Rows that
    // leave this last field out get the default context.
    TSetParamContext Context = quarn::Context();
};

// A function of its own because a fatal assertion only returns from the function it stands in: one
// failing row ends its own check and the loop goes on with the next.
void Check(const TValueCase& c)
{
    const std::optional<Variant> value = SetParamValue(c.Code, c.Sub, c.Param, c.Data, c.Context);
    ASSERT_EQ(value.has_value(), c.Expected.has_value()) << c.Name;
    if (!value)
        return;
    // Null is settled before any text or type is compared, and the message shows the value that
    // came instead.
    if (c.Expected->IsNull()) {
        EXPECT_TRUE(value->IsNull()) << c.Name << ": " << value->AsString();
        return;
    }
    ASSERT_FALSE(value->IsNull()) << c.Name;
    EXPECT_EQ(value->AsString(), c.Expected->AsString()) << c.Name;
    // Text alone cannot tell a byte 7 from a word 7, but the tag's type depends on the difference.
    EXPECT_EQ(value->VType(), c.Expected->VType()) << c.Name;
}

TEST(SetFamilyParams, ValuesByCode)
{
    // Worked numbers: the voltage C0 59 D8 loses its top bits and leaves 0x59D8 = 23000, in
    // hundredths 230.0. The pointer minute 0xB0 without bit 7 is 0x30, BCD for 30, while 0x61 is
    // minute 61 and gives Null. Tariff byte 0x42 holds the number 2 with bit 6 set and bit 7
    // clear. A point name ends at its first zero byte or, without one, after all 16 bytes. NaN and
    // infinity become Null.
    const TValueCase cases[] = {
        {"serial number", 0x00, 0xFFFF, Param(0), {0x00, 0xBC, 0x61, 0x4E, 0x15, 0x06, 0x21}, Variant(12345678u)},
        {"release date in BCD", 0x00, 0xFFFF, Param(4), {0, 0, 0, 1, 0x15, 0x06, 0x21}, Date(2021, 6, 15)},
        {"impossible release date", 0x00, 0xFFFF, Param(4), {0, 0, 0, 1, 0x31, 0x02, 0x21}, Variant::Null()},
        {"ratio word", 0x02, 0xFFFF, Param(2), {0, 1, 0x00, 0x28, 0, 0, 0, 0, 0, 0},
         Variant(static_cast<unsigned short>(40))},
        {"software version", 0x03, 0xFFFF, Param(0), {0x01, 0x02, 0x13}, Variant("1.2.13")},
        {"software version, sub-parameter 0", 0x03, 0x00, Param(0), {0x10, 0x00, 0x99}, Variant("10.0.99")},
        {"software CRC as hex", 0x03, 0x01, Param(0), {0x12, 0xAB, 0x00}, Variant("12 AB")},
        {"profile pointer time, overflow bit cleared", 0x04, 0x00, Param(0), {0xB0, 0x14, 0x25, 0x12, 0x23, 0x01, 0x02},
         Date(2023, 12, 25, 14, 30)},
        {"profile pointer", 0x04, 0x00, Param(5), {0x30, 0x14, 0x25, 0x12, 0x23, 0x01, 0x02},
         Variant(static_cast<unsigned short>(0x0102))},
        {"profile pointer, no date", 0x04, 0x00, Param(0), {0x61, 0x14, 0x25, 0x12, 0x23, 0, 0}, Variant::Null()},
        {"profile pointer, other index untouched", 0x04, 0x00, Param(3), {0x30, 0x14, 0x25, 0x12, 0x23, 1, 2},
         std::nullopt},
        {"address of two bytes", 0x05, 0xFFFF, Param(0), {0x00, 0x07}, Variant(static_cast<unsigned char>(7))},
        {"extended address of four", 0x05, 0x01, Param(0), {0x01, 0x02, 0x03, 0x04}, Variant(0x01020304u)},
        {"integration time", 0x06, 0x00, Param(1), {0x00, 30}, Variant(static_cast<unsigned char>(30))},
        {"season change in BCD", 0x07, 0xFFFF, Param(0), {0x02, 0x07, 0x12}, Variant(static_cast<unsigned char>(2))},
        {"season month in BCD", 0x08, 0xFFFF, Param(2), {0x03, 0x07, 0x10}, Variant(static_cast<unsigned char>(10))},
        {"status bit set", 0x0A, 0xFFFF, Param(1, 2), {0, 0x04, 0, 0}, Variant(true)},
        {"status bit clear", 0x0A, 0xFFFF, Param(0, 0), {0xFE, 0, 0, 0}, Variant(false)},
        {"status row past the data", 0x0A, 0xFFFF, Param(4, 0), {0xFF, 0xFF, 0xFF, 0xFF}, Variant::Null()},
        {"point name", 0x0B, 0xFFFF, Param(0), {'F', 'e', 'e', 'd', 'e', 'r', 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0},
         Variant("Feeder")},
        {"point name in the ANSI code page", 0x0B, 0xFFFF, Param(0),
         {0xD4, 0xE8, 0xE4, 0xE5, 0xF0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'},
         Variant("ФидерABCDEFGHIJK")},
        {"energy scaled", 0x0D, 0xFFFF, Param(0), {0, 0, 0x27, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         Variant(1.0)},
        {"energy with constant 0", 0x0D, 0xFFFF, Param(0), TBytes(16, 1), Variant::Null(),
         quarn::Context(Variant(0.0))},
        {"energy with constant Null", 0x0D, 0xFFFF, Param(0), TBytes(16, 1), Variant::Null(),
         quarn::Context(Variant::Null())},
        {"tariff start", 0x0E, 0xFFFF, Param(0), {0x30, 0x07, 0x00, 0x01, 0x02, 0x24, 0x42}, Date(2024, 2, 1, 7, 30)},
        {"tariff number", 0x0E, 0xFFFF, Param(6), {0, 0, 0, 1, 1, 0x24, 0x42}, Variant(static_cast<short>(2))},
        {"before the energy limit", 0x0E, 0xFFFF, Param(6, 6), {0, 0, 0, 1, 1, 0x24, 0x42}, Variant(true)},
        {"after the energy limit", 0x0E, 0xFFFF, Param(6, 7), {0, 0, 0, 1, 1, 0x24, 0x42}, Variant(false)},
        {"three-byte voltage", 0x11, 0x11, Param(0), {0xC0, 0x59, 0xD8}, Variant(230.0)},
        {"three-byte current with Ci 0", 0x11, 0x21, Param(0), {0x01, 0x00, 0x00}, Variant(0.0)},
        {"three-byte frequency", 0x11, 0x40, Param(0), {0x00, 0x13, 0x88}, Variant(50.0)},
        {"three-byte unknown quantity", 0x11, 0x60, Param(0), {0, 0, 1}, Variant::Null()},
        {"meter constant", 0x12, 0xFFFF, Param(1, 0), {0, 0x03, 0}, Variant(6250.0)},
        {"meter constant out of range", 0x12, 0xFFFF, Param(1, 0), {0, 0x0F, 0}, Variant::Null()},
        {"rated voltage", 0x12, 0xFFFF, Param(0, 2), {0x04, 0, 0}, Variant(230.0)},
        {"phases", 0x12, 0xFFFF, Param(1, 4), {0, 0x10, 0}, Variant(1)},
        {"directions", 0x12, 0xFFFF, Param(1, 7), {0, 0x00, 0}, Variant(2)},
        {"quality parameter", 0x15, 0x00, Param(1), {5, 150, 0}, Variant(1.5)},
        {"power threshold", 0x15, 0x08, Param(1), {0, 0x00, 0x64}, Variant(20.0)},
        {"power threshold with A 0", 0x15, 0x08, Param(1), {0, 0x00, 0x64}, Variant::Null(),
         quarn::Context(Variant(0.0))},
        {"power threshold with A Null", 0x15, 0x08, Param(1), {0, 0x00, 0x64}, Variant::Null(),
         quarn::Context(Variant::Null())},
        {"single", 0x1B, 0x0040, Param(0), FloatBytes(49.5f), Variant(49.5)},
        {"single NaN", 0x1B, 0x0040, Param(0), FloatBytes(std::numeric_limits<float>::quiet_NaN()), Variant::Null()},
        {"single infinite", 0x1B, 0x0040, Param(0), FloatBytes(std::numeric_limits<float>::infinity()),
         Variant::Null()},
        {"unknown code", 0x1F, 0xFFFF, Param(0), {1, 2, 3}, std::nullopt},
    };
    for (const TValueCase& c : cases)
        Check(c);
}

// Decoding must depend on nothing but its arguments: two calls on the same bytes have to give
// exactly the same date, here 15.06.2021.
TEST(SetFamilyParams, ReleaseDateIsTheSameForEveryTagOfTheAnswer)
{
    const TBytes data{0, 0, 0, 1, 0x15, 0x06, 0x21};
    const TSetParamContext context = Context();
    const auto first = SetParamValue(0x00, 0xFFFF, Param(4), data, context);
    const auto second = SetParamValue(0x00, 0xFFFF, Param(4), data, context);
    // Both optionals must hold a value before they are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->AsDateTime(), second->AsDateTime());
}

} // namespace
} // namespace quarn

namespace quarn {
namespace {

TEST(SetFamilyParams, EnergyAnswers)
{
    // For code 0x00 the length follows the model: 32 bytes on dtSet4TM03, dtSet4TM02M and
    // dtSet4TM03M, 16 on dtSet4TM02 and dtPSCh405MN.
    const struct {
        uint8_t Param;
        int Model;
        size_t Length;
    } lengths[] = {{0x0A, dtSet4TM03M, 4}, {0x0B, dtSet4TM01, 4}, {0x00, dtSet4TM03, 32}, {0x00, dtSet4TM02M, 32},
                   {0x00, dtSet4TM03M, 32}, {0x00, dtSet4TM02, 16}, {0x00, dtPSCh405MN, 16}};
    for (const auto& c : lengths)
        EXPECT_EQ(SetEnergyAnswerLength(c.Param, c.Model), c.Length) << int(c.Param) << " " << c.Model;

    // 20000 pulses at 5000 imp/kWh (each pulse counted twice): 2 kWh, × 10 × 40 with ratios.
    const std::vector<uint8_t> data{0, 0, 0x4E, 0x20, 0xFF, 0xFF, 0xFF, 0xFF};
    TMercuryParam first;
    first.Index = 0;
    TMercuryParam second;
    second.Index = 4;
    TSetParamContext context;
    context.A = Variant(5000.0);
    context.Kn = Variant(10.0);
    context.Ki = Variant(40.0);
    EXPECT_DOUBLE_EQ(SetEnergyValue(first, VT_R8, data, context).AsDouble(), 800.0);
    // The requested type selects the result: VT_R8 gives scaled energy, VT_UI4 the raw count, so A
    // and the ratios leave 20000 as it is.
    EXPECT_EQ(SetEnergyValue(first, VT_UI4, data, context).AsInt64(), 20000);
    // Index is a byte offset, so 4 selects the second count. It must be read as unsigned; as a
    // signed number FF FF FF FF would be -1.
    EXPECT_EQ(SetEnergyValue(second, VT_UI4, data, context).AsInt64(), 0xFFFFFFFFll);
    TMercuryParam past;
    // A four-byte count at 6 would need bytes 6 to 9, but the data ends at byte 7.
    past.Index = 6;
    EXPECT_TRUE(SetEnergyValue(past, VT_R8, data, context).IsNull()) << "nothing read past the data";
    // Changed last, because the checks above need the constant of 5000.
    context.A = Variant(0.0);
    EXPECT_TRUE(SetEnergyValue(first, VT_R8, data, context).IsNull()) << "no infinity from a constant of 0";
}

} // namespace
} // namespace quarn
