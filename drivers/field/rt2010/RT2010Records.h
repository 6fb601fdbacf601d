#pragma once
// The regulator's record helpers that need no device: the request data of
// each read command, the packed-BCD clock, the comment field, and the range
// of every writable field. A written value that does not fit its field is
// refused rather than cut to fit, since it would change the regulator's
// set points or clock to something the client never asked for.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quarn {

constexpr size_t kRT2010ClockSize = 7;
constexpr size_t kRT2010CommentSize = 32;

// A block's channel word: byte 0 the regulator or sensor number from 1
// (0 = none), byte 1 the schedule day or the first graph point from 1,
// byte 2 the number of graph points.
constexpr uint32_t RT2010Channel(uint8_t number, uint8_t second = 0, uint8_t count = 0)
{
    return number | static_cast<uint32_t>(second) << 8 | static_cast<uint32_t>(count) << 16;
}
constexpr uint8_t RT2010Number(uint32_t channel) { return static_cast<uint8_t>(channel); }
constexpr uint8_t RT2010Second(uint32_t channel) { return static_cast<uint8_t>(channel >> 8); }
constexpr uint8_t RT2010Count(uint32_t channel) { return static_cast<uint8_t>(channel >> 16); }

// The data of the read request of Cmd; nothing for a command without a
// request of its own, or for a block that lacks the number it needs.
std::optional<std::vector<uint8_t>> RT2010RequestData(uint8_t cmd, uint32_t channel);

// Clock bytes in record order: seconds, minutes, hours, day of week, date,
// month, year.
using TRT2010Clock = std::array<uint8_t, kRT2010ClockSize>;
TRT2010Clock RT2010ClockFromWire(std::span<const uint8_t, kRT2010ClockSize> bcd);
TRT2010Clock RT2010ClockToWire(const TRT2010Clock& binary);

enum class TRT2010Field : uint8_t { Byte, SmallInt, Word, Boolean };

// The record a read command answers with, or a write command sends, has a
// fixed size (the graph's is set by its block); nothing for other commands.
std::optional<size_t> RT2010RecordSize(uint8_t cmd);
// The field that starts at Index of the record of Cmd (read or write
// command); nothing where no value starts (a gap, the second byte of a
// 16-bit field, or past the record).
std::optional<TRT2010Field> RT2010FieldAt(uint8_t cmd, size_t index);
// The value of a field read from Record (16-bit fields low byte first);
// nothing when the field does not lie whole in the record.
std::optional<int64_t> RT2010ReadField(TRT2010Field kind, std::span<const uint8_t> record, size_t index);

// Whether a written value fits a record field of Kind.
bool RT2010ValueFits(TRT2010Field kind, int64_t value);
// Whether a written value fits clock byte Index; the day of week is not
// written and fits nothing.
bool RT2010ClockValueFits(size_t index, int64_t value);

// The 32-byte comment field of a UTF-8 text: windows-1251 bytes, cut at 32,
// zeros after the text. Nothing when the text holds characters that
// windows-1251 cannot (they would reach the regulator as "?").
std::optional<std::array<uint8_t, kRT2010CommentSize>> RT2010CommentField(std::string_view utf8);

} // namespace quarn
