#include "foundation/ByteDelta.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarn {

namespace {

// Fewer equal bytes than this cost less to give again than a new run.
constexpr size_t kMinKept = 3;

} // namespace

void AppendVarint(std::vector<uint8_t>& out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

size_t VarintSize(uint64_t value)
{
    size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

bool ReadVarint(std::span<const uint8_t> bytes, size_t& pos, uint64_t& value)
{
    value = 0;
    for (unsigned shift = 0; shift < 64 && pos < bytes.size(); shift += 7) {
        const uint8_t byte = bytes[pos++];
        if (shift == 63 && byte > 1)
            return false;
        value |= uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

namespace {

size_t MaskSize(size_t common) { return (common + 7) / 8; }

// Returns the size of the masked form of the same delta, which this walk
// learns on its way: that form gives the same bytes but the equal ones.
size_t AppendRuns(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    const size_t length = frame.size();
    const size_t common = std::min(base.size(), length);
    const auto equalAt = [&](size_t i) { return i < common && frame[i] == base[i]; };
    AppendVarint(out, length);
    size_t given = 0, givenEqual = 0;
    for (size_t at = 0; at < length;) {
        size_t kept = 0;
        while (equalAt(at + kept))
            ++kept;
        const size_t first = at + kept;
        size_t end = first;
        // Given up to the next run of equal bytes worth a run of its own.
        while (end < length) {
            if (!equalAt(end)) {
                ++end;
                continue;
            }
            size_t run = 0;
            while (run < kMinKept && equalAt(end + run))
                ++run;
            if (run >= kMinKept || end + run == length)
                break;
            end += run;
            givenEqual += run;
        }
        given += end - first;
        AppendVarint(out, kept);
        AppendVarint(out, end - first);
        out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(first),
                   frame.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    return VarintSize(length) + 2 + MaskSize(common) + given - givenEqual;
}

// One bit for each of the 8 bytes at A and B, set where they differ.
uint8_t DifferingBytes(const uint8_t* a, const uint8_t* b)
{
    uint64_t x, y;
    std::memcpy(&x, a, sizeof(x));
    std::memcpy(&y, b, sizeof(y));
    x ^= y;
    // The high bit of each byte that is not zero, then those 8 bits gathered in the top byte.
    const uint64_t high = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
    return static_cast<uint8_t>(((high >> 7) * 0x0102040810204080ull) >> 56);
}

void AppendMasked(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    const size_t common = std::min(base.size(), frame.size());
    AppendVarint(out, frame.size());
    out.push_back(0); // the empty run that tells this form
    out.push_back(0);
    const size_t mask = out.size();
    out.resize(mask + MaskSize(common) + frame.size()); // room for every byte, cut to those given below
    uint8_t* given = out.data() + mask + MaskSize(common);
    size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        uint8_t bits = DifferingBytes(frame.data() + i, base.data() + i);
        out[mask + i / 8] = bits;
        for (; bits != 0; bits &= bits - 1)
            *given++ = frame[i + static_cast<size_t>(std::countr_zero(bits))];
    }
    for (; i < common; ++i)
        if (frame[i] != base[i]) {
            out[mask + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            *given++ = frame[i];
        }
    given = std::copy(frame.begin() + static_cast<std::ptrdiff_t>(common), frame.end(), given);
    out.resize(static_cast<size_t>(given - out.data()));
}

bool ApplyRuns(std::vector<uint8_t>& frame, std::span<const uint8_t> delta, size_t pos)
{
    const size_t length = frame.size();
    for (size_t at = 0; at < length;) {
        uint64_t kept = 0, given = 0;
        if (!ReadVarint(delta, pos, kept) || !ReadVarint(delta, pos, given))
            return false;
        if (kept + given == 0 || kept > length - at || given > length - at - kept || given > delta.size() - pos)
            return false;
        at += static_cast<size_t>(kept);
        std::memcpy(frame.data() + at, delta.data() + pos, static_cast<size_t>(given));
        pos += static_cast<size_t>(given);
        at += static_cast<size_t>(given);
    }
    return pos == delta.size();
}

// Rest: the mask and the bytes after it.
bool ApplyMasked(std::vector<uint8_t>& frame, size_t length, std::span<const uint8_t> rest)
{
    const size_t common = std::min(frame.size(), length);
    if (rest.size() < MaskSize(common))
        return false;
    const std::span<const uint8_t> mask = rest.first(MaskSize(common));
    const std::span<const uint8_t> bytes = rest.subspan(mask.size());
    if (common % 8 != 0 && (mask.back() >> (common % 8)) != 0)
        return false; // a bit past the bytes the frame shares with its base
    frame.resize(length);
    size_t at = 0;
    for (size_t k = 0; k < mask.size(); ++k)
        for (unsigned bits = mask[k]; bits != 0; bits &= bits - 1) {
            if (at == bytes.size())
                return false;
            frame[8 * k + static_cast<size_t>(std::countr_zero(bits))] = bytes[at++];
        }
    if (bytes.size() - at != length - common)
        return false;
    std::memcpy(frame.data() + common, bytes.data() + at, length - common);
    return true;
}

// The half byte of a step of +1..+8 or -8..-1; 16 for any other.
unsigned StepCode(uint8_t from, uint8_t to)
{
    const auto step = static_cast<int8_t>(static_cast<uint8_t>(to - from));
    if (step >= 1 && step <= 8)
        return static_cast<unsigned>(step - 1);
    if (step >= -8 && step <= -1)
        return static_cast<unsigned>(step + 16);
    return 16;
}

uint8_t Stepped(uint8_t from, unsigned code)
{
    return static_cast<uint8_t>(from + (code < 8 ? static_cast<int>(code) + 1 : static_cast<int>(code) - 16));
}

} // namespace

namespace {

// Changed: the bytes given as steps.
bool AppendCountedSteps(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out,
                        size_t& changed)
{
    const size_t start = out.size();
    const size_t common = std::min(base.size(), frame.size());
    AppendVarint(out, frame.size());
    const size_t mask = out.size();
    // Room for a half byte of every shared byte, cut to those given below.
    out.resize(mask + MaskSize(common) + (common + 1) / 2 + (frame.size() - common));
    uint8_t* steps = out.data() + mask + MaskSize(common);
    size_t count = 0;
    const auto put = [&](size_t i) {
        const unsigned code = StepCode(base[i], frame[i]);
        if (code == 16)
            return false;
        steps[count / 2] |= static_cast<uint8_t>(code << (4 * (count % 2)));
        ++count;
        return true;
    };
    size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        uint8_t bits = DifferingBytes(frame.data() + i, base.data() + i);
        out[mask + i / 8] = bits;
        for (; bits != 0; bits &= bits - 1)
            if (!put(i + static_cast<size_t>(std::countr_zero(bits)))) {
                out.resize(start);
                return false;
            }
    }
    for (; i < common; ++i)
        if (frame[i] != base[i]) {
            out[mask + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            if (!put(i)) {
                out.resize(start);
                return false;
            }
        }
    steps += (count + 1) / 2;
    steps = std::copy(frame.begin() + static_cast<std::ptrdiff_t>(common), frame.end(), steps);
    out.resize(static_cast<size_t>(steps - out.data()));
    changed = count;
    return true;
}

} // namespace

bool AppendSteps(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    size_t changed = 0;
    return AppendCountedSteps(base, frame, out, changed);
}

bool AppendSmallest(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    const size_t start = out.size();
    size_t changed = 0;
    if (!AppendCountedSteps(base, frame, out, changed)) {
        AppendDelta(base, frame, out);
        return false;
    }
    const size_t steps = out.size() - start;
    // A delta gives every changed byte and the bytes past the base whole,
    // after at least one run or the mark: no smaller than this.
    const size_t past = frame.size() - std::min(base.size(), frame.size());
    if (steps <= VarintSize(frame.size()) + 2 + changed + past)
        return true;
    AppendDelta(base, frame, out);
    if (out.size() - start - steps >= steps) {
        out.resize(start + steps);
        return true;
    }
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(start),
              out.begin() + static_cast<std::ptrdiff_t>(start + steps));
    return false;
}

bool ApplySteps(std::vector<uint8_t>& frame, std::span<const uint8_t> steps)
{
    size_t pos = 0;
    uint64_t length = 0;
    if (!ReadVarint(steps, pos, length) || length > frame.size() + steps.size())
        return false;
    const size_t common = std::min(frame.size(), static_cast<size_t>(length));
    const std::span<const uint8_t> rest = steps.subspan(pos);
    if (rest.size() < MaskSize(common))
        return false;
    const std::span<const uint8_t> mask = rest.first(MaskSize(common));
    if (common % 8 != 0 && (mask.back() >> (common % 8)) != 0)
        return false; // a bit past the bytes the frame shares with its base
    size_t count = 0;
    for (uint8_t bits : mask)
        count += static_cast<size_t>(std::popcount(bits));
    const std::span<const uint8_t> codes = rest.subspan(mask.size());
    if (codes.size() < (count + 1) / 2 || codes.size() - (count + 1) / 2 != length - common)
        return false;
    if (count % 2 != 0 && (codes[count / 2] >> 4) != 0)
        return false; // the half byte after the last step
    frame.resize(static_cast<size_t>(length));
    size_t at = 0;
    for (size_t k = 0; k < mask.size(); ++k)
        for (unsigned bits = mask[k]; bits != 0; bits &= bits - 1, ++at) {
            const size_t i = 8 * k + static_cast<size_t>(std::countr_zero(bits));
            frame[i] = Stepped(frame[i], (codes[at / 2] >> (4 * (at % 2))) & 0x0F);
        }
    const std::span<const uint8_t> past = codes.subspan((count + 1) / 2);
    std::copy(past.begin(), past.end(), frame.begin() + static_cast<std::ptrdiff_t>(common));
    return true;
}

void AppendDelta(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    const size_t start = out.size();
    const size_t masked = AppendRuns(base, frame, out);
    if (masked < out.size() - start) {
        out.resize(start);
        AppendMasked(base, frame, out);
    }
}

bool ApplyDelta(std::vector<uint8_t>& frame, std::span<const uint8_t> delta)
{
    size_t pos = 0;
    uint64_t length = 0;
    // A frame longer than its base by more than the delta's bytes cannot be.
    if (!ReadVarint(delta, pos, length) || length > frame.size() + delta.size())
        return false;
    if (length > 0 && delta.size() - pos >= 2 && delta[pos] == 0 && delta[pos + 1] == 0)
        return ApplyMasked(frame, static_cast<size_t>(length), delta.subspan(pos + 2));
    frame.resize(static_cast<size_t>(length));
    return ApplyRuns(frame, delta, pos);
}

} // namespace quarn
