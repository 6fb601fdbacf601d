// Journal records (request 09h): lengths by journal and the values of
// their tags.
#include "drivers/electricity/SetFamilyJournals.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using TBytes = std::vector<uint8_t>;

// Checks how SET-family journal records are decoded, first by the number of bytes a journal's
// answer has and then by the value one tag takes from such an answer. A tag's place is given by
// Index and, for single bits, SubIndex. The value cases share one seven-byte time stamp, which the
// longer buffers extend to 14 bytes. Three outcomes are kept apart: a value, a Null, and an empty
// optional.
TMercuryParam Param(uint8_t index, uint8_t subIndex = 0)
{
    TMercuryParam param;
    param.Index = index;
    param.SubIndex = subIndex;
    return param;
}

TEST(SetFamilyJournals, RecordLengthByJournal)
{
    // Neighbouring journals differ, so a range bound off by one shows up: 59, 60 and 61 give 14, 0
    // and 7, while 74, 75 and 76 give 14, 7 and 14.
    const struct {
        uint8_t Journal;
        size_t Length;
    } cases[] = {{0, 8},  {1, 14},  {2, 14}, {3, 7},  {6, 7},   {7, 14},  {59, 14}, {60, 0},  {61, 7},
                 {63, 7}, {64, 14}, {74, 14}, {75, 7}, {76, 14}, {83, 14}, {84, 7},  {85, 0},  {86, 14},
                 {87, 0}, {255, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SetJournalAnswerLength(c.Journal), c.Length) << int(c.Journal);
}

Variant Date(int y, int mo, int d, int h, int mi, int s)
{
    return Variant::FromDateTime(EncodeDateTime({y, mo, d, h, mi, s, 0}));
}

TEST(SetFamilyJournals, Values)
{
    // 23:59:30 on 31.12.2023, BCD, byte 3 unused.
    const TBytes time{0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x23};
    TBytes twoStamps = time;
    // The second stamp starts at byte 7, which is why its case uses Index 7.
    twoStamps.insert(twoStamps.end(), {0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x24});
    TBytes counters = time;
    // Bytes 10 to 13 are 00 01 00 02. With Index 12, journal 72 gives all four as 0x00010002, high
    // byte first, but journal 78 gives only the last two, 2.
    counters.insert(counters.end(), {0x05, 0x06, 0x00, 0x00, 0x01, 0x00, 0x02});
    TBytes flags = time;
    // Byte 13 is 0x80, so bit 7 is set and bit 0 is clear.
    flags.insert(flags.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});
    const struct {
        const char* Name;
        uint8_t Journal;
        TMercuryParam Param;
        TBytes Data;
        std::optional<Variant> Expected;
    } cases[] = {
        {"current time", 0, Param(0), {0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x23, 0x00}, Date(2023, 12, 31, 23, 59, 30)},
        {"no date", 0, Param(0), {0x30, 0x59, 0x23, 0x07, 0x31, 0x02, 0x23, 0x00}, Variant::Null()},
        {"second stamp of a record", 1, Param(7), twoStamps, Date(2024, 1, 1, 8, 0, 0)},
        {"counter journal time", 70, Param(0), counters, Date(2023, 12, 31, 23, 59, 30)},
        {"counter journal byte", 70, Param(7), counters, Variant(static_cast<unsigned char>(5))},
        {"counter journal long", 72, Param(12), counters, Variant(0x00010002u)},
        {"journal 78 word", 78, Param(12), counters, Variant(static_cast<unsigned short>(2))},
        {"journal 64 keeps its value", 64, Param(10), counters, std::nullopt},
        {"counter journal other index", 77, Param(3), counters, Variant::Null()},
        {"journal 76 bit", 76, Param(13, 7), flags, Variant(true)},
        {"journal 76 clear bit", 76, Param(13, 0), flags, Variant(false)},
        {"journal 60 decodes nothing", 60, Param(0), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Variant> value = SetJournalValue(c.Journal, c.Param, c.Data);
        ASSERT_EQ(value.has_value(), c.Expected.has_value()) << c.Name;
        // Both optionals are empty here, and the lines below would dereference them.
        if (!value)
            continue;
        ASSERT_EQ(value->IsNull(), c.Expected->IsNull()) << c.Name;
        if (!value->IsNull())
            EXPECT_EQ(value->AsString(), c.Expected->AsString()) << c.Name;
    }
}

} // namespace
} // namespace quarn
