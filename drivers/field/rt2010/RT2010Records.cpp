#include "drivers/field/rt2010/RT2010Records.h"

#include "foundation/ByteRoutines.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <string>

namespace quarn {

namespace {

uint8_t Number(uint32_t channel) { return static_cast<uint8_t>(channel); }
uint8_t Second(uint32_t channel) { return static_cast<uint8_t>(channel >> 8); }
uint8_t Count(uint32_t channel) { return static_cast<uint8_t>(channel >> 16); }

} // namespace

std::optional<std::vector<uint8_t>> RT2010RequestData(uint8_t cmd, uint32_t channel)
{
    switch (cmd) {
    case 7:
    case 9:
    case 11:
    case 15:
        return std::vector<uint8_t>{};
    case 6:
    case 13:
    case 23:
    case 25:
        if (Number(channel) == 0)
            return std::nullopt;
        return std::vector<uint8_t>{static_cast<uint8_t>(Number(channel) - 1)};
    case 17:
        if (Number(channel) == 0)
            return std::nullopt;
        return std::vector<uint8_t>{static_cast<uint8_t>(Number(channel) - 1), Second(channel)};
    case 19:
        if (Number(channel) == 0 || Second(channel) == 0)
            return std::nullopt;
        return std::vector<uint8_t>{static_cast<uint8_t>(Number(channel) - 1),
                                    static_cast<uint8_t>(Second(channel) - 1), Count(channel)};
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

TRT2010Clock RT2010ClockToWire(const TRT2010Clock& binary)
{
    TRT2010Clock bcd{};
    std::transform(binary.begin(), binary.end(), bcd.begin(), ByteToBCD);
    return bcd;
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
    if (index >= kRanges.size() || !kRanges[index])
        return false;
    return value >= kRanges[index]->Low && value <= kRanges[index]->High;
}

std::optional<std::array<uint8_t, kRT2010CommentSize>> RT2010CommentField(std::string_view utf8)
{
    const std::string ansi = Utf8ToAnsi(utf8);
    if (AnsiToUtf8(ansi) != utf8)
        return std::nullopt;
    std::array<uint8_t, kRT2010CommentSize> field{};
    std::copy_n(ansi.begin(), std::min(ansi.size(), field.size()), field.begin());
    return field;
}

} // namespace quarn
