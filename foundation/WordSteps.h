#pragma once
// A frame as the small steps of its 16-bit words from the frame before it:
// an answer of registers that each move a little between two reads (a
// counter, a slowly moving value) costs half a byte a register.
//
// The form: the frame's length (unsigned LEB128); a half byte for each unit
// of the bytes the frame shares with its base, low half first (an odd count
// leaves the last high half 0); the units given whole, in order; the bytes
// past the base's end. The units are big-endian words aligned to the end of
// the shared bytes, so that registers at the end of an answer fall on
// words, and the first byte on its own when their count is odd. A half
// byte: 0 the unit is the same, 1..7 up by as much, 9..15 down by 7..1,
// 8 given whole (a word as two bytes, the lone byte as one).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

void AppendWordSteps(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out);
// The same when the steps take fewer than Limit bytes; false, and Out as
// it was, when not (given up as soon as they would not).
bool AppendWordStepsBelow(std::span<const uint8_t> base, std::span<const uint8_t> frame, size_t limit,
                          std::vector<uint8_t>& out);
// Turns Frame, holding the base, into the frame Steps describes. False for
// steps cut short or with bytes left over; Frame is then of no use.
bool ApplyWordSteps(std::vector<uint8_t>& frame, std::span<const uint8_t> steps);

} // namespace quarn
