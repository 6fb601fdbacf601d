/*
 * Gives the record length of each journal and extracts one tag's value from a record. Both
 * functions branch on the journal number, and the journals with length 0 are the ones whose value
 * is nullopt, so the two lists must change together. Time stamps are decoded from BCD in a copy,
 * while counters and flag bits are read from the raw bytes.
 */
#include "drivers/electricity/SetFamilyJournals.h"

#include "foundation/ByteRoutines.h"
#include "platform/DateTime.h"

#include <vector>

namespace quarn {

namespace {

bool In(uint8_t value, int first, int last) { return value >= first && value <= last; }

std::vector<uint8_t> FromBCD(std::span<const uint8_t> data, size_t count)
{
    std::vector<uint8_t> plain(data.begin(), data.end());
    for (size_t i = 0; i < count && i < plain.size(); ++i)
        plain[i] = BCDToByte(plain[i]);
    return plain;
}

// Second, minute, hour, (unused), day, month, year - 2000 at offset At.
Variant TimeStamp(const std::vector<uint8_t>& b, size_t at)
{
    // A stamp needs seven bytes. After BCD decoding, 30 15 14 xx 05 03 24 is 5 March 2024,
    // 14:15:30; xx is skipped.
    if (at + 7 > b.size())
        return Variant::Null();
    TDateTime time = 0;
    const TDateTimeParts parts{2000 + b[at + 6], b[at + 5], b[at + 4], b[at + 2], b[at + 1], b[at], 0};
    return TryEncodeDateTime(parts, time) ? Variant::FromDateTime(time) : Variant::Null();
}

uint32_t LongWord(std::span<const uint8_t> d, size_t at)
{
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

} // namespace

size_t SetJournalAnswerLength(uint8_t journal)
{
    if (journal == 0)
        return 8;
    if (journal == 60 || journal == 85 || journal >= 87)
        return 0;
    if (In(journal, 3, 6) || In(journal, 61, 63) || journal == 75 || journal == 84)
        return 7;
    // Fourteen bytes hold two stamps, at offsets 0 and 7, or one stamp followed by seven bytes of
    // counters or flags.
    return 14;
}

std::optional<Variant> SetJournalValue(uint8_t journal, const TMercuryParam& p, std::span<const uint8_t> data)
{
    if (journal == 60 || journal == 85 || journal >= 87)
        return std::nullopt;
    const bool counters = In(journal, 64, 65) || In(journal, 70, 74) || In(journal, 77, 81);
    if (counters) {
        const std::vector<uint8_t> b = FromBCD(data, 7);
        switch (p.Index) {
        case 0:
            return TimeStamp(b, 0);
        case 7:
        case 8:
            return Variant(data[p.Index]);
        case 10:
        case 12:
            // Index 12 also reads from offset 10, since four bytes starting at 12 would run past
            // the 14-byte record.
            if (In(journal, 70, 74) || journal == 79 || journal == 81)
                return Variant(LongWord(data, 10));
            if (journal == 78)
                return Variant(static_cast<unsigned short>(data[p.Index] << 8 | data[p.Index + 1]));
            return std::nullopt;
        default:
            return Variant::Null();
        }
    }
    if (journal == 76) {
        if (p.Index == 0)
            return TimeStamp(FromBCD(data, 7), 0);
        if (p.Index >= data.size())
            return Variant::Null();
        return Variant(static_cast<bool>((data[p.Index] >> p.SubIndex) & 1));
    }
    // Here Index is the offset of the stamp itself; one with fewer than seven bytes after it gives
    // Null.
    return TimeStamp(FromBCD(data, data.size()), p.Index);
}

} // namespace quarn
