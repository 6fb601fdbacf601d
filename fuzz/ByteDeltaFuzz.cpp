// Frames kept as their change from the frame before: any base and any
// bytes taken as a delta are refused or applied without reading past
// either, and any two frames come back exactly through their delta. The
// first byte is the base's length, the next bytes the base, the rest the
// other frame and the delta alike. A third frame shares every other byte
// with the base (the rest gives the others), so that the masked form is
// written and read back whatever the input; a fourth moves every byte of
// the base by a small step the rest gives, for the form in steps; a fifth
// moves its 16-bit words so, for the form in word steps.
#include "foundation/ByteDelta.h"
#include "foundation/WordSteps.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

void RoundTrip(const std::vector<uint8_t>& base, std::span<const uint8_t> frame)
{
    std::vector<uint8_t> delta;
    quarn::AppendDelta(base, frame, delta);
    std::vector<uint8_t> back = base;
    if (!quarn::ApplyDelta(back, delta) || !std::equal(back.begin(), back.end(), frame.begin(), frame.end()))
        __builtin_trap();
    std::vector<uint8_t> steps;
    back = base;
    quarn::AppendSteps(base, frame, steps);
    if (!quarn::ApplySteps(back, steps) || !std::equal(back.begin(), back.end(), frame.begin(), frame.end()))
        __builtin_trap();
    std::vector<uint8_t> words;
    back = base;
    quarn::AppendWordSteps(base, frame, words);
    if (!quarn::ApplyWordSteps(back, words) ||
        !std::equal(back.begin(), back.end(), frame.begin(), frame.end()))
        __builtin_trap();
    std::vector<uint8_t> smallest;
    back = base;
    const bool inSteps = quarn::AppendSmallest(base, frame, smallest);
    const quarn::TSmallestBounds bounds = quarn::SmallestBounds(base, frame);
    if (smallest.size() < bounds.Least || smallest.size() > bounds.Most)
        __builtin_trap();
    if (!(inSteps ? quarn::ApplySteps(back, smallest) : quarn::ApplyDelta(back, smallest)) ||
        !std::equal(back.begin(), back.end(), frame.begin(), frame.end()))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    if (size == 0)
        return 0;
    const size_t baseSize = std::min<size_t>(data[0], size - 1);
    const std::vector<uint8_t> base(data + 1, data + 1 + baseSize);
    const std::span<const uint8_t> rest(data + 1 + baseSize, size - 1 - baseSize);

    std::vector<uint8_t> applied = base;
    if (ApplyDelta(applied, rest) && applied.size() > base.size() + rest.size())
        __builtin_trap();

    RoundTrip(base, rest);

    std::vector<uint8_t> alternate = base;
    for (size_t i = 0; i < alternate.size() && i / 2 < rest.size(); i += 2)
        alternate[i] = rest[i / 2];
    if (rest.size() > (base.size() + 1) / 2) // the rest's last bytes lengthen it
        alternate.insert(alternate.end(), rest.begin() + static_cast<std::ptrdiff_t>((base.size() + 1) / 2), rest.end());
    RoundTrip(base, alternate);

    applied = base;
    if (ApplySteps(applied, rest) && applied.size() > base.size() + rest.size())
        __builtin_trap();
    std::vector<uint8_t> stepped = base;
    for (size_t i = 0; i < stepped.size() && i < rest.size(); ++i)
        stepped[i] = static_cast<uint8_t>(stepped[i] + rest[i] % 19 - 9); // now and then a byte given whole
    RoundTrip(base, stepped);

    applied = base;
    if (ApplyWordSteps(applied, rest) && applied.size() > base.size() + rest.size())
        __builtin_trap();
    std::vector<uint8_t> wordStepped = base;
    for (size_t at = base.size() % 2, i = 0; at + 1 < wordStepped.size() && i < rest.size(); at += 2, ++i) {
        const auto word = static_cast<uint16_t>((wordStepped[at] << 8 | wordStepped[at + 1]) + rest[i] % 17 - 8);
        wordStepped[at] = static_cast<uint8_t>(word >> 8);
        wordStepped[at + 1] = static_cast<uint8_t>(word);
    }
    RoundTrip(base, wordStepped);
    return 0;
}
