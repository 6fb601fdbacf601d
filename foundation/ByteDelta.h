#pragma once
// A frame as the bytes that differ from the frame before it. A line polled
// over and over sends the same request and gets nearly the same answer
// each time, so the log stream's cache keeps frames this way.
//
// The form: the frame's length, then runs of bytes kept from the base (a
// count) and bytes given (a count and the bytes), until the length is
// reached. Counts are unsigned LEB128.
//
// Where changed and kept bytes take turns (registers whose low byte moves
// and high byte stays), runs cost more than the bytes: the frame's length
// is then followed by an empty run (0, 0), a mask of one bit per byte the
// frame shares with its base (low bit first, set where the byte differs),
// those bytes, and the bytes past the base's end. The writer keeps
// whichever form is smaller.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

// Appends the delta that turns Base into Frame.
void AppendDelta(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out);
// Turns Frame, holding the base, into the frame Delta describes. False for a
// delta that is cut short, runs past its length or has bytes left over;
// Frame is then of no use.
bool ApplyDelta(std::vector<uint8_t>& frame, std::span<const uint8_t> delta);

// A second form for frames whose bytes move by small steps (counters and
// slowly moving values) among a few that jump (a transaction number): the
// frame's length; a mask of one bit per byte the frame shares with its base,
// set where it differs; a mask of one bit per differing byte, set where it
// moved by more than 8 and so is given whole; the steps of the others, a
// half byte each (low half first; +1..+8 as 0..7, -8..-1 as 8..15; an odd
// count leaves the last high half 0); the bytes given whole; the bytes past
// the base's end.
void AppendSteps(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out);
// As ApplyDelta, for that form.
bool ApplySteps(std::vector<uint8_t>& frame, std::span<const uint8_t> steps);
// Appends the smallest of the three forms; true when it is the steps (read
// with ApplySteps), false for a delta (read with ApplyDelta).
bool AppendSmallest(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out);

// What AppendSmallest will append, bounded from the count of bytes that
// differ alone, without writing it: at least Least bytes, at most Most.
struct TSmallestBounds {
    size_t Least = 0;
    size_t Most = 0;
};
TSmallestBounds SmallestBounds(std::span<const uint8_t> base, std::span<const uint8_t> frame);

// Inline for the one-byte counts that make up nearly every delta.
void AppendLongVarint(std::vector<uint8_t>& out, uint64_t value);
inline void AppendVarint(std::vector<uint8_t>& out, uint64_t value)
{
    if (value < 0x80)
        out.push_back(static_cast<uint8_t>(value));
    else
        AppendLongVarint(out, value);
}
inline size_t VarintSize(uint64_t value) { return (static_cast<size_t>(std::bit_width(value | 1)) + 6) / 7; }
// The count at Pos, moving Pos past it; false when the bytes end first or
// it does not fit 64 bits.
bool ReadVarint(std::span<const uint8_t> bytes, size_t& pos, uint64_t& value);

} // namespace quarn
