/*
 * Encodes a frame as its difference from a base, and applies such a difference to turn the base
 * into the frame. The output holds the frame's length as a varint, a half-byte code for each unit
 * of the common part, the units given whole, and then the bytes beyond the common part. A unit is
 * a big-endian 16-bit word; when the common length is odd, its first byte is a unit of its own.
 * Both directions derive this split from the two lengths alone, so they must change together.
 */
#include "foundation/WordSteps.h"

#include "foundation/ByteDelta.h"

#include <algorithm>

namespace quarn {

namespace {

// Codes 0 to 7 mean steps 0 to 7, and 9 to 15 mean -7 to -1. Code 8 would be -8, which is never
// sent as a step, so it is free to mark a unit given whole.
constexpr unsigned kWhole = 8;

int StepOf(unsigned code) { return code < 8 ? static_cast<int>(code) : static_cast<int>(code) - 16; }

unsigned WordAt(const uint8_t* bytes) { return unsigned{bytes[0]} << 8 | bytes[1]; }

size_t Units(size_t common) { return common / 2 + common % 2; }

} // namespace

// Succeeds only when the encoding takes fewer than limit bytes; otherwise out keeps its earlier
// content. Base and frame must not view out, because the resize may move its storage.
bool AppendWordStepsBelow(std::span<const uint8_t> base, std::span<const uint8_t> frame, size_t limit,
                          std::vector<uint8_t>& out)
{
    const size_t common = std::min(base.size(), frame.size());
    const size_t lead = common % 2;
    const size_t units = Units(common);
    // The bytes needed whatever the codes are. A base of 5 bytes and a frame of 7 have 5 in
    // common: 3 units, so 2 bytes of codes, plus 2 bytes of tail and the varint.
    const size_t fixed = VarintSize(frame.size()) + (units + 1) / 2 + (frame.size() - common);
    if (fixed >= limit)
        return false;
    const size_t start = out.size();
    AppendVarint(out, frame.size());
    out.resize(start + fixed + common); // room for every unit given whole, cut below
    uint8_t* halves = out.data() + start + VarintSize(frame.size());
    uint8_t* const firstWhole = halves + (units + 1) / 2;
    uint8_t* whole = firstWhole;
    const size_t wholeRoom = limit - fixed; // the units given whole take fewer bytes than this
    const auto roomLeft = [&] { return static_cast<size_t>(whole - firstWhole) < wholeRoom; };
    const uint8_t* const was = base.data() + lead;
    const uint8_t* const now = frame.data() + lead;
    // The code of word I; a word given whole is copied out.
    const auto wordCode = [&](size_t i) -> unsigned {
        const unsigned step = static_cast<uint16_t>(WordAt(now + 2 * i) - WordAt(was + 2 * i));
        // The shift by 7 maps steps -7 to 7 onto 0 to 14, so one unsigned comparison tests both
        // ends. From 0x0100 to 0x00FE the step is -2 and the code 14; the difference wraps at 16
        // bits, so 0xFFFF to 0x0001 is a step of 2.
        if (static_cast<uint16_t>(step + 7) <= 14)
            return step & 0x0F;
        whole[0] = now[2 * i];
        whole[1] = now[2 * i + 1];
        whole += 2;
        return kWhole;
    };
    const size_t words = common / 2;
    size_t i = 0;
    if (lead != 0) {
        const unsigned step = static_cast<uint8_t>(frame[0] - base[0]);
        unsigned code = kWhole;
        if (static_cast<uint8_t>(step + 7) <= 14)
            code = step & 0x0F;
        else
            *whole++ = frame[0];
        *halves++ = static_cast<uint8_t>(words > 0 ? code | wordCode(0) << 4 : code);
        i = 1;
    }
    for (; i + 2 <= words && roomLeft(); i += 2) {
        // The low code gets its own statement because wordCode also writes whole words, and these
        // must come out in unit order.
        const unsigned low = wordCode(i);
        *halves++ = static_cast<uint8_t>(low | wordCode(i + 1) << 4);
    }
    if (i < words && roomLeft()) {
        *halves = static_cast<uint8_t>(wordCode(i));
        // Moves i past the end, so that the check below can tell finished words from a loop
        // stopped for lack of room.
        i += 2;
    }
    if (i < words || !roomLeft()) {
        out.resize(start);
        return false;
    }
    whole = std::copy(frame.begin() + static_cast<std::ptrdiff_t>(common), frame.end(), whole);
    out.resize(static_cast<size_t>(whole - out.data()));
    return true;
}

void AppendWordSteps(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    // No encoding reaches this limit, so the result needs no check.
    AppendWordStepsBelow(base, frame, SIZE_MAX, out);
}

// Frame holds the base and is changed in place. A false return can come after some units were
// already changed, so the frame is then neither the base nor the result.
bool ApplyWordSteps(std::vector<uint8_t>& frame, std::span<const uint8_t> steps)
{
    size_t pos = 0;
    uint64_t length = 0;
    // The frame can outgrow the base only by tail bytes carried in steps, so a greater length is
    // refused before it sizes anything.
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
    const uint8_t* given = steps.data() + pos;
    const uint8_t* const end = steps.data() + steps.size();
    // Even units sit in the low half of their byte, odd ones in the high half.
    const auto codeOf = [&](size_t unit) -> unsigned { return (halves[unit / 2] >> (4 * (unit % 2))) & 0x0F; };
    if (lead != 0) {
        const unsigned code = codeOf(0);
        if (code != kWhole)
            frame[0] = static_cast<uint8_t>(frame[0] + StepOf(code));
        else if (given == end)
            return false;
        else
            frame[0] = *given++;
    }
    uint8_t* word = frame.data() + lead;
    for (size_t unit = lead; unit < units; ++unit, word += 2) {
        const unsigned code = codeOf(unit);
        if (code != kWhole) {
            // The cast wraps the sum at 16 bits, which mirrors the encoder's difference.
            const auto moved = static_cast<uint16_t>(WordAt(word) + StepOf(code));
            word[0] = static_cast<uint8_t>(moved >> 8);
            word[1] = static_cast<uint8_t>(moved);
        } else if (end - given < 2) {
            return false;
        } else {
            word[0] = given[0];
            word[1] = given[1];
            given += 2;
        }
    }
    pos = static_cast<size_t>(given - steps.data());
    // What is left must be exactly the tail: missing bytes and surplus ones are both refused.
    if (steps.size() - pos != length - common)
        return false;
    frame.resize(static_cast<size_t>(length));
    std::copy(steps.begin() + static_cast<std::ptrdiff_t>(pos), steps.end(),
              frame.begin() + static_cast<std::ptrdiff_t>(common));
    return true;
}

} // namespace quarn
