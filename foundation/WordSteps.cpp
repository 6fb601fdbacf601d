#include "foundation/WordSteps.h"

#include "foundation/ByteDelta.h"

#include <algorithm>

namespace quarn {

namespace {

constexpr unsigned kWhole = 8;

// The half byte of a unit that moved by Step (modulo its width): the step
// itself in 4 bits when it is within -7..7.
unsigned StepCode(int step) { return static_cast<unsigned>(step + 7) <= 14 ? static_cast<unsigned>(step) & 0x0F : kWhole; }

int StepOf(unsigned code) { return code < 8 ? static_cast<int>(code) : static_cast<int>(code) - 16; }

unsigned WordAt(const uint8_t* bytes) { return unsigned{bytes[0]} << 8 | bytes[1]; }

size_t Units(size_t common) { return common / 2 + common % 2; }

} // namespace

bool AppendWordStepsBelow(std::span<const uint8_t> base, std::span<const uint8_t> frame, size_t limit,
                          std::vector<uint8_t>& out)
{
    const size_t common = std::min(base.size(), frame.size());
    const size_t lead = common % 2;
    const size_t halvesSize = (Units(common) + 1) / 2;
    const size_t fixed = VarintSize(frame.size()) + halvesSize + (frame.size() - common);
    if (fixed >= limit)
        return false;
    const size_t start = out.size();
    AppendVarint(out, frame.size());
    out.resize(start + fixed + common); // room for every unit given whole, cut below
    uint8_t* halves = out.data() + start + VarintSize(frame.size());
    uint8_t* const firstWhole = halves + halvesSize;
    uint8_t* whole = firstWhole;
    const size_t wholeRoom = limit - fixed; // the units given whole take fewer bytes than this
    unsigned pending = 0; // the low half of the byte being made, when Odd
    bool odd = false;
    const auto put = [&](unsigned code) {
        if (odd)
            *halves++ = static_cast<uint8_t>(pending | code << 4);
        pending = code;
        odd = !odd;
    };
    if (lead != 0) {
        const unsigned code = StepCode(static_cast<int8_t>(static_cast<uint8_t>(frame[0] - base[0])));
        put(code);
        if (code == kWhole)
            *whole++ = frame[0];
    }
    for (size_t at = lead; at < common; at += 2) {
        const unsigned code =
            StepCode(static_cast<int16_t>(static_cast<uint16_t>(WordAt(frame.data() + at) - WordAt(base.data() + at))));
        put(code);
        if (code == kWhole) {
            whole[0] = frame[at];
            whole[1] = frame[at + 1];
            whole += 2;
            if (static_cast<size_t>(whole - firstWhole) >= wholeRoom) {
                out.resize(start);
                return false;
            }
        }
    }
    if (odd)
        *halves = static_cast<uint8_t>(pending);
    if (static_cast<size_t>(whole - firstWhole) >= wholeRoom) {
        out.resize(start);
        return false;
    }
    whole = std::copy(frame.begin() + static_cast<std::ptrdiff_t>(common), frame.end(), whole);
    out.resize(static_cast<size_t>(whole - out.data()));
    return true;
}

void AppendWordSteps(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    AppendWordStepsBelow(base, frame, SIZE_MAX, out);
}

bool ApplyWordSteps(std::vector<uint8_t>& frame, std::span<const uint8_t> steps)
{
    size_t pos = 0;
    uint64_t length = 0;
    if (!ReadVarint(steps, pos, length) || length > frame.size() + steps.size())
        return false;
    const size_t common = std::min(frame.size(), static_cast<size_t>(length));
    const size_t units = Units(common);
    if (steps.size() - pos < (units + 1) / 2)
        return false;
    const std::span<const uint8_t> halves = steps.subspan(pos, (units + 1) / 2);
    if (units % 2 != 0 && (halves.back() >> 4) != 0)
        return false; // the half byte after the last unit
    pos += halves.size();
    const size_t lead = common % 2;
    for (size_t unit = 0; unit < units; ++unit) {
        const unsigned code = (halves[unit / 2] >> (4 * (unit % 2))) & 0x0F;
        const bool alone = lead != 0 && unit == 0;
        const size_t at = alone ? 0 : lead + 2 * (unit - lead);
        const size_t width = alone ? 1 : 2;
        if (code == kWhole) {
            if (steps.size() - pos < width)
                return false;
            std::copy_n(steps.data() + pos, width, frame.begin() + static_cast<std::ptrdiff_t>(at));
            pos += width;
        } else if (alone) {
            frame[0] = static_cast<uint8_t>(frame[0] + StepOf(code));
        } else {
            const auto word = static_cast<uint16_t>(WordAt(frame.data() + at) + StepOf(code));
            frame[at] = static_cast<uint8_t>(word >> 8);
            frame[at + 1] = static_cast<uint8_t>(word);
        }
    }
    if (steps.size() - pos != length - common)
        return false;
    frame.resize(static_cast<size_t>(length));
    std::copy(steps.begin() + static_cast<std::ptrdiff_t>(pos), steps.end(),
              frame.begin() + static_cast<std::ptrdiff_t>(common));
    return true;
}

} // namespace quarn
