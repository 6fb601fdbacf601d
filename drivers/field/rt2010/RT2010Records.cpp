/*
 * Maps the regulator's commands to request bytes, record layouts and value checks through free
 * functions that share no state. A command and channel word first give the request data; once a
 * record is there, RT2010FieldAt names the kind of value starting at an index, and that kind
 * drives RT2010ReadField for reading or RT2010ValueFits for checking a write. Write commands share
 * the layout of their read command through ReadCommandOf. An empty optional means the command,
 * index or value is refused, so callers must test it before use.
 */
#include "drivers/field/rt2010/RT2010Records.h"

#include "foundation/ByteRoutines.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <string>

namespace quarn {

std::optional<std::vector<uint8_t>> RT2010RequestData(uint8_t cmd, uint32_t channel)
{
    switch (cmd) {
    // An empty vector is a valid request that carries no data; nullopt means that there is no
    // request to send.
    case 7:
    case 9:
    case 11:
    case 15:
        return std::vector<uint8_t>{};
    case 6:
    case 13:
    case 23:
    case 25:
        // Number 0 means none; taking 1 from it would wrap to 255 on the wire.
        if (RT2010Number(channel) == 0)
            return std::nullopt;
        return std::vector<uint8_t>{static_cast<uint8_t>(RT2010Number(channel) - 1)};
    case 17:
        if (RT2010Number(channel) == 0)
            return std::nullopt;
        // Only the number drops to a zero base; the day goes out as packed. Number 2 with day 3
        // sends {1, 3}.
        return std::vector<uint8_t>{static_cast<uint8_t>(RT2010Number(channel) - 1), RT2010Second(channel)};
    case 19:
        if (RT2010Number(channel) == 0 || RT2010Second(channel) == 0)
            return std::nullopt;
        // Number and first point both drop to a zero base, while the count is sent unchanged:
        // number 1, point 5, count 10 gives {0, 4, 10}.
        return std::vector<uint8_t>{static_cast<uint8_t>(RT2010Number(channel) - 1),
                                    static_cast<uint8_t>(RT2010Second(channel) - 1), RT2010Count(channel)};
    default:
        return std::nullopt;
    }
}

TRT2010Clock RT2010ClockFromWire(std::span<const uint8_t, kRT2010ClockSize> bcd)
{
    TRT2010Clock binary{};
    std::transform(bcd.begin(), bcd.end(), binary.begin(), BCDToByte);
    return binary;
}

// A packed-BCD byte holds two decimal digits, so each binary value must lie in 0 to 99; 59 becomes
// 0x59.
TRT2010Clock RT2010ClockToWire(const TRT2010Clock& binary)
{
    TRT2010Clock bcd{};
    std::transform(binary.begin(), binary.end(), bcd.begin(), ByteToBCD);
    return bcd;
}

namespace {

// A write command addresses the record of the read command before it.
uint8_t ReadCommandOf(uint8_t cmd)
{
    switch (cmd) {
    case 12:
    case 14:
    case 16:
    case 18:
    case 20:
    case 24:
    case 26:
        return static_cast<uint8_t>(cmd - 1);
    default:
        return cmd;
    }
}

constexpr size_t kGraphPoints = 51;

} // namespace

std::optional<size_t> RT2010RecordSize(uint8_t cmd)
{
    switch (ReadCommandOf(cmd)) {
    case 6:
        return 28;
    case 11:
        return kRT2010ClockSize;
    case 13:
        return 11;
    case 15:
        return 32;
    case 17:
        return 30;
    case 23:
        return 7;
    case 25:
        return 37;
    default:
        return std::nullopt;
    }
}

std::optional<TRT2010Field> RT2010FieldAt(uint8_t cmd, size_t index)
{
    using enum TRT2010Field;
    const uint8_t read = ReadCommandOf(cmd);
    // Must come before the size lookup: RT2010RecordSize has no entry for the graph and would
    // refuse every point. Here the index counts points, not bytes.
    if (read == 19) // graph points, one SmallInt each in the image
        return index < kGraphPoints ? std::optional(SmallInt) : std::nullopt;
    const auto size = RT2010RecordSize(read);
    if (!size || index >= *size)
        return std::nullopt;
    const bool even = index % 2 == 0;
    switch (read) {
    case 6: // state
        // Eleven 16-bit values fill bytes 0 to 21, so an odd index there is the second half of a
        // value.
        if (index <= 21)
            return even ? std::optional(SmallInt) : std::nullopt;
        if (index == 24 || index == 25 || index == 27)
            return Boolean;
        return Byte;
    case 13: // relay
        if (index == 0)
            return Byte;
        // The leading byte shifts the 16-bit values to odd offsets, 1 to 9.
        return even ? std::nullopt : std::optional(SmallInt);
    case 25: // settings
        if (index <= 1)
            return Byte;
        // Byte 36 is even but the last of the 37, so no 16-bit value can start there.
        if (index == 36 || !even)
            return std::nullopt;
        return index >= 8 && index <= 18 ? Word : SmallInt;
    case 17: // one day's set points: hour, minute, value, relay
        // The 30 bytes hold six entries of five bytes. Index 12 gives 12 % 5 = 2, the value of the
        // third entry; index 13 is its high byte and starts nothing.
        switch (index % 5) {
        case 2:
            return SmallInt;
        case 3:
            return std::nullopt;
        case 4:
            return Boolean;
        default:
            return Byte;
        }
    case 23: // sensor
        if (index == 6)
            return Byte;
        return even ? std::optional(SmallInt) : std::nullopt;
    default: // clock and holidays: bytes
        return Byte;
    }
}

std::optional<int64_t> RT2010ReadField(TRT2010Field kind, std::span<const uint8_t> record, size_t index)
{
    const size_t width = kind == TRT2010Field::SmallInt || kind == TRT2010Field::Word ? 2 : 1;
    // The first test keeps the unsigned subtraction from wrapping; the second refuses a 16-bit
    // field with only one byte left.
    if (index >= record.size() || record.size() - index < width)
        return std::nullopt;
    // The second byte is touched only for 16-bit kinds, since a one-byte field may be the last in
    // the record. Bytes FE FF make 0xFFFE, read as -2 for SmallInt and 65534 for Word.
    const auto word = static_cast<uint16_t>(width == 2 ? record[index] | record[index + 1] << 8 : 0);
    switch (kind) {
    case TRT2010Field::Byte:
        return record[index];
    case TRT2010Field::Boolean:
        return record[index] != 0 ? 1 : 0;
    case TRT2010Field::SmallInt:
        return static_cast<int16_t>(word);
    case TRT2010Field::Word:
        return word;
    }
    return std::nullopt;
}

bool RT2010ValueFits(TRT2010Field kind, int64_t value)
{
    switch (kind) {
    case TRT2010Field::Byte:
        return value >= 0 && value <= 255;
    case TRT2010Field::SmallInt:
        return value >= -32768 && value <= 32767;
    case TRT2010Field::Word:
        return value >= 0 && value <= 65535;
    case TRT2010Field::Boolean:
        return value == 0 || value == 1 || value == -1; // -1 is a client's true
    }
    return false;
}

bool RT2010ClockValueFits(size_t index, int64_t value)
{
    struct TRange {
        int64_t Low;
        int64_t High;
    };
    // Day of week (index 3) is kept by the regulator itself.
    static constexpr std::array<std::optional<TRange>, kRT2010ClockSize> kRanges{
        TRange{0, 59}, TRange{0, 59}, TRange{0, 23}, std::nullopt, TRange{1, 31}, TRange{1, 12}, TRange{0, 99}};
    // The bounds test must run first, as it guards the array access after it.
    if (index >= kRanges.size() || !kRanges[index])
        return false;
    return value >= kRanges[index]->Low && value <= kRanges[index]->High;
}

std::optional<std::array<uint8_t, kRT2010CommentSize>> RT2010CommentField(std::string_view utf8)
{
    const std::string ansi = Utf8ToAnsi(utf8);
    // The round trip covers the whole text, so a character that cannot be converted refuses the
    // comment even when it lies beyond the 32 bytes kept.
    if (AnsiToUtf8(ansi) != utf8)
        return std::nullopt;
    std::array<uint8_t, kRT2010CommentSize> field{};
    // A text of 32 bytes or more fills the field and leaves no closing zero.
    std::copy_n(ansi.begin(), std::min(ansi.size(), field.size()), field.begin());
    return field;
}

} // namespace quarn
