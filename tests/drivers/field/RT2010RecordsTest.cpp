// The regulator's record helpers: request data by command, the BCD clock,
// the comment field and the ranges a written value must fit.
#include "drivers/field/rt2010/RT2010Records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace quarn {

namespace {

using TBytes = std::vector<uint8_t>;

} // namespace

// Channel numbers count regulators, sensors and graph points from one, while the request counts
// from zero: points from 26, 26 of them, become 0x19, 0x1A. The day number already starts at zero
// and is passed on unchanged.
TEST(RT2010RecordsTest, RequestDataByCommand)
{
    struct TCase {
        const char* Name;
        uint8_t Cmd;
        uint32_t Channel;
        // An empty list and no value differ: the first is a valid request without data, the second
        // means that no request may be sent.
        std::optional<TBytes> Expected;
    };
    const TCase cases[] = {
        {"state of regulator 2", 6, RT2010Channel(2), TBytes{0x01}},
        {"relay of regulator 1", 13, RT2010Channel(1), TBytes{0x00}},
        {"sensor 9", 23, RT2010Channel(9), TBytes{0x08}},
        {"settings of regulator 2", 25, RT2010Channel(2), TBytes{0x01}},
        {"holiday set points of regulator 2", 17, RT2010Channel(2, 8), TBytes{0x01, 0x08}},
        {"every-day set points of regulator 1", 17, RT2010Channel(1, 0), TBytes{0x00, 0x00}},
        {"second graph block of regulator 1", 19, RT2010Channel(1, 26, 26), TBytes{0x00, 0x19, 0x1A}},
        {"first graph block of regulator 2", 19, RT2010Channel(2, 1, 25), TBytes{0x01, 0x00, 0x19}},
        {"serial number", 7, 0, TBytes{}},
        {"comment", 9, 0, TBytes{}},
        {"clock", 11, 0, TBytes{}},
        {"holidays", 15, 0, TBytes{}},
        // A numbered record on a block without a number would ask for
        // regulator 255; no request is made.
        {"state without a number", 6, 0, std::nullopt},
        {"set points without a number", 17, RT2010Channel(0, 3), std::nullopt},
        {"graph without a first point", 19, RT2010Channel(1, 0, 25), std::nullopt},
        {"write command", 26, RT2010Channel(1), std::nullopt},
        {"unknown command", 99, RT2010Channel(1), std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RT2010RequestData(c.Cmd, c.Channel), c.Expected) << c.Name;
}

// The tens digit is in the high half of each byte, so 0x15 means 15 and not 21. Converting there
// and back must give the same bytes, because a clock write returns the fields it did not change.
TEST(RT2010RecordsTest, ClockIsPackedBCDOnTheWire)
{
    const TBytes wire{0x30, 0x15, 0x09, 0x03, 0x21, 0x06, 0x24};
    const TRT2010Clock binary = RT2010ClockFromWire(std::span<const uint8_t, 7>(wire.data(), 7));
    EXPECT_EQ(binary, (TRT2010Clock{30, 15, 9, 3, 21, 6, 24}));
    const TRT2010Clock back = RT2010ClockToWire(binary);
    EXPECT_EQ(TBytes(back.begin(), back.end()), wire);
    EXPECT_EQ(RT2010ClockToWire({59, 59, 23, 7, 31, 12, 99}), (TRT2010Clock{0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99}));
}

// The limits are tested on both sides of each edge. Boolean also accepts -1, the value of true in
// COM variants, while 2 is refused.
TEST(RT2010RecordsTest, WrittenValuesMustFitTheirField)
{
    struct TCase {
        TRT2010Field Kind;
        int64_t Value;
        bool Fits;
    };
    const TCase cases[] = {
        {TRT2010Field::Byte, 0, true},           {TRT2010Field::Byte, 255, true},
        {TRT2010Field::Byte, 256, false},        {TRT2010Field::Byte, -1, false},
        {TRT2010Field::SmallInt, -32768, true},  {TRT2010Field::SmallInt, 32767, true},
        {TRT2010Field::SmallInt, 32768, false},  {TRT2010Field::SmallInt, -32769, false},
        {TRT2010Field::Word, 65535, true},       {TRT2010Field::Word, 65536, false},
        {TRT2010Field::Word, -1, false},         {TRT2010Field::Boolean, 0, true},
        {TRT2010Field::Boolean, 1, true},        {TRT2010Field::Boolean, -1, true},
        {TRT2010Field::Boolean, 2, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RT2010ValueFits(c.Kind, c.Value), c.Fits) << int(c.Kind) << " " << c.Value;
}

// The index is the position in the clock record, from seconds at 0 to the year at 6. Index 3, the
// day of week, refuses even a sensible value because it is not writable, and 7 lies past the
// record. Each value is judged alone, so day 31 fits whatever the month is.
TEST(RT2010RecordsTest, ClockValuesMustFitTheCalendar)
{
    struct TCase {
        size_t Index;
        int64_t Value;
        bool Fits;
    };
    const TCase cases[] = {
        {0, 0, true},   {0, 59, true},  {0, 60, false}, {0, -1, false}, {1, 59, true},  {1, 60, false},
        {2, 23, true},  {2, 24, false}, {3, 3, false},  {4, 0, false},  {4, 1, true},   {4, 31, true},
        {4, 32, false}, {5, 0, false},  {5, 12, true},  {5, 13, false}, {6, 0, true},   {6, 99, true},
        {6, 100, false}, {7, 1, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RT2010ClockValueFits(c.Index, c.Value), c.Fits) << c.Index << " " << c.Value;
}

TEST(RT2010RecordsTest, CommentFieldIsWindows1251PaddedWithZeros)
{
    const auto field = RT2010CommentField("Котельная №1");
    ASSERT_TRUE(field);
    // Twelve characters become twelve bytes, although the Cyrillic letters and the number sign
    // take two or three bytes each in UTF-8.
    const TBytes expected{0xCA, 0xEE, 0xF2, 0xE5, 0xEB, 0xFC, 0xED, 0xE0, 0xFF, 0x20, 0xB9, 0x31};
    EXPECT_EQ(TBytes(field->begin(), field->begin() + 12), expected);
    EXPECT_TRUE(std::all_of(field->begin() + 12, field->end(), [](uint8_t b) { return b == 0; }));

    // Forty characters fill the whole field, so no zero is left at its end and a reader must stop
    // at the field's length.
    const auto longText = RT2010CommentField(std::string(40, 'x'));
    ASSERT_TRUE(longText);
    EXPECT_TRUE(std::all_of(longText->begin(), longText->end(), [](uint8_t b) { return b == 'x'; }));

    // Characters outside windows-1251 and broken UTF-8 would reach the regulator as "?".
    EXPECT_FALSE(RT2010CommentField("котёл ☀"));
    EXPECT_FALSE(RT2010CommentField("漢字"));
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, the b would become part of it.
    EXPECT_FALSE(RT2010CommentField(std::string("a\xFF" "b")));
    // A real question mark is kept.
    EXPECT_TRUE(RT2010CommentField("Котёл?"));
}

// A 16-bit field is found only at its first byte. Its second byte, a reserve byte and a position
// past the record give no field, so a wrong index cannot change half of a number. A read command
// and its write command describe the same record and give the same map.
TEST(RT2010RecordsTest, FieldMapOfEveryRecord)
{
    using enum TRT2010Field;
    struct TCase {
        const char* Name;
        uint8_t Cmd;
        size_t Index;
        std::optional<TRT2010Field> Expected;
    };
    // The set point rows repeat every five bytes: 27 is 5 * 5 + 2, the value of the sixth set
    // point, and 29 is its relay, the last byte of the record.
    const TCase cases[] = {
        {"state: forward water", 6, 0, SmallInt},
        {"state: delta", 6, 20, SmallInt},
        {"state: second byte of delta", 6, 21, std::nullopt},
        {"state: mode", 6, 22, Byte},
        {"state: return-water flag", 6, 24, Boolean},
        {"state: relay mode", 6, 26, Byte},
        {"state: pump", 6, 27, Boolean},
        {"state: past the record", 6, 28, std::nullopt},
        {"relay: mode", 14, 0, Byte},
        {"relay: outside temperature", 13, 1, SmallInt},
        {"relay: minimum time", 14, 9, SmallInt},
        {"relay: second byte", 13, 10, std::nullopt},
        {"settings: regulator type", 26, 1, Byte},
        {"settings: KP", 25, 2, SmallInt},
        {"settings: dead time", 26, 8, Word},
        {"settings: dead zone", 25, 18, Word},
        {"settings: coefficient 1", 26, 20, SmallInt},
        {"settings: maximum forward water", 25, 34, SmallInt},
        {"settings: reserve", 26, 36, std::nullopt},
        {"set points: hour", 18, 0, Byte},
        {"set points: minute", 17, 6, Byte},
        {"set points: value", 18, 27, SmallInt},
        {"set points: second byte of value", 17, 3, std::nullopt},
        {"set points: relay", 18, 29, Boolean},
        {"set points: past the day", 17, 30, std::nullopt},
        {"graph: first point", 20, 0, SmallInt},
        {"graph: last point", 19, 50, SmallInt},
        {"graph: past the points", 20, 51, std::nullopt},
        {"sensor: b", 24, 2, SmallInt},
        {"sensor: errors", 23, 6, Byte},
        {"clock: year", 12, 6, Byte},
        {"clock: past the record", 11, 7, std::nullopt},
        {"holidays: last month", 16, 31, Byte},
        {"serial number has no record", 7, 0, std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RT2010FieldAt(c.Cmd, c.Index), c.Expected) << c.Name;

    EXPECT_EQ(RT2010RecordSize(6), 28u);
    EXPECT_EQ(RT2010RecordSize(26), 37u);
    EXPECT_EQ(RT2010RecordSize(14), 11u);
    EXPECT_EQ(RT2010RecordSize(18), 30u);
    EXPECT_EQ(RT2010RecordSize(23), 7u);
    EXPECT_EQ(RT2010RecordSize(16), 32u);
    // The graph comes in blocks of 25 or 26 points, 50 or 52 bytes, so its command has no single
    // record size.
    EXPECT_EQ(RT2010RecordSize(19), std::nullopt);
}

// A field must lie wholly inside the record, otherwise there is no value. The record has seven
// bytes, so a byte at 6 can be read while a 16-bit number there would need a byte 7.
TEST(RT2010RecordsTest, FieldsReadLowByteFirstAndOnlyWhole)
{
    using enum TRT2010Field;
    // Bytes 38 FF form 0xFF38, which is -200 as a signed number and 65336 as a word. E8 FD form
    // 0xFDE8, or -536 signed. A Boolean reads as 1 for a nonzero byte such as 7, not as the byte
    // itself.
    const TBytes record{0x38, 0xFF, 0xE8, 0xFD, 0x07, 0x00, 0x80};
    struct TCase {
        TRT2010Field Kind;
        size_t Index;
        std::optional<int64_t> Expected;
    };
    const TCase cases[] = {
        {SmallInt, 0, -200},       {Word, 0, 0xFF38},      {SmallInt, 2, -536},   {Byte, 4, 7},
        {Boolean, 4, 1},           {Boolean, 5, 0},        {Byte, 6, 0x80},       {SmallInt, 6, std::nullopt},
        {Byte, 7, std::nullopt},   {Word, 5, 0x8000},      {Boolean, 9, std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RT2010ReadField(c.Kind, record, c.Index), c.Expected) << int(c.Kind) << " at " << c.Index;
}

} // namespace quarn
