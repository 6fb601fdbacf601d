#include "foundation/ByteDelta.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarn {

namespace {

// Fewer equal bytes than this cost less to give again than a new run.
constexpr size_t kMinKept = 3;

} // namespace

void AppendLongVarint(std::vector<uint8_t>& out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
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

// What the walk of AppendRuns learns of the other two forms on its way.
struct TRunsWalk {
    size_t Masked = 0;  // the size of the masked form of the same delta
    size_t Changed = 0; // bytes shared with the base that differ
    size_t Whole = 0;   // of those, the ones that moved by more than a step
};

TRunsWalk AppendRuns(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    const size_t length = frame.size();
    const size_t common = std::min(base.size(), length);
    const auto equalAt = [&](size_t i) { return i < common && frame[i] == base[i]; };
    AppendVarint(out, length);
    TRunsWalk walk;
    size_t given = 0, givenEqual = 0;
    for (size_t at = 0; at < length;) {
        size_t kept = 0;
        // A polled frame is mostly equal bytes: skipped a word at a time.
        for (uint64_t x = 0, y = 0; at + kept + 8 <= common; kept += 8) {
            std::memcpy(&x, frame.data() + at + kept, 8);
            std::memcpy(&y, base.data() + at + kept, 8);
            if (x != y)
                break;
        }
        while (equalAt(at + kept))
            ++kept;
        const size_t first = at + kept;
        size_t end = first;
        // Given up to the next run of equal bytes worth a run of its own.
        while (end < length) {
            if (!equalAt(end)) {
                if (end < common)
                    walk.Whole += StepCode(base[end], frame[end]) == 16 ? 1 : 0;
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
    walk.Changed = given - givenEqual - (length - common);
    walk.Masked = VarintSize(length) + 2 + MaskSize(common) + given - givenEqual;
    return walk;
}

// The high bit of each of the 8 bytes at A and B that differ, the others clear.
uint64_t DifferingHighBits(const uint8_t* a, const uint8_t* b)
{
    uint64_t x, y;
    std::memcpy(&x, a, sizeof(x));
    std::memcpy(&y, b, sizeof(y));
    x ^= y;
    return (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
}

// One bit for each of the 8 bytes at A and B, set where they differ: the
// high bits gathered in the top byte.
uint8_t DifferingBytes(const uint8_t* a, const uint8_t* b)
{
    return static_cast<uint8_t>(((DifferingHighBits(a, b) >> 7) * 0x0102040810204080ull) >> 56);
}

// How many of the 8 bytes at A and B differ.
size_t DifferingCount(const uint8_t* a, const uint8_t* b)
{
    return static_cast<size_t>(((DifferingHighBits(a, b) >> 7) * 0x0101010101010101ull) >> 56);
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

// Up to 8 bytes as one word, the rest 0.
uint64_t Word(const uint8_t* bytes, size_t count)
{
    uint64_t word = 0;
    if (count == 8) // a load of its own: a copy of any count is a loop
        std::memcpy(&word, bytes, 8);
    else
        std::memcpy(&word, bytes, count);
    return word;
}

// The bits set in Bytes (std::popcount is a library call on the base x86-64).
size_t BitsSet(std::span<const uint8_t> bytes)
{
    size_t count = 0;
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint64_t x = Word(bytes.data() + i, std::min<size_t>(8, bytes.size() - i));
        x -= (x >> 1) & 0x5555555555555555ull;
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        count += static_cast<size_t>((x * 0x0101010101010101ull) >> 56);
    }
    return count;
}

// What a frame's steps from its base hold.
struct TStepsShape {
    size_t Length = 0;  // of the frame
    size_t Common = 0;  // bytes shared with the base
    size_t Changed = 0; // of those, the bytes that differ
    size_t Whole = 0;   // of those, the bytes given whole

    size_t Size() const
    {
        return VarintSize(Length) + MaskSize(Common) + MaskSize(Changed) + (Changed - Whole + 1) / 2 + Whole +
               (Length - Common);
    }
};

void WriteSteps(std::span<const uint8_t> base, std::span<const uint8_t> frame, const TStepsShape& shape,
                std::vector<uint8_t>& out)
{
    AppendVarint(out, frame.size());
    const size_t at = out.size();
    out.resize(at + shape.Size() - VarintSize(frame.size())); // zeroed: the masks and half bytes are or-ed in
    uint8_t* mask = out.data() + at;
    uint8_t* kinds = mask + MaskSize(shape.Common);
    uint8_t* halves = kinds + MaskSize(shape.Changed);
    uint8_t* whole = halves + (shape.Changed - shape.Whole + 1) / 2;
    size_t changed = 0, small = 0;
    const auto put = [&](size_t i) {
        const unsigned code = StepCode(base[i], frame[i]);
        if (code == 16) {
            kinds[changed / 8] |= static_cast<uint8_t>(1u << (changed % 8));
            *whole++ = frame[i];
        } else {
            halves[small / 2] |= static_cast<uint8_t>(code << (4 * (small % 2)));
            ++small;
        }
        ++changed;
    };
    size_t i = 0;
    for (; i + 8 <= shape.Common; i += 8) {
        uint8_t bits = DifferingBytes(frame.data() + i, base.data() + i);
        mask[i / 8] = bits;
        for (; bits != 0; bits &= bits - 1)
            put(i + static_cast<size_t>(std::countr_zero(bits)));
    }
    for (; i < shape.Common; ++i)
        if (frame[i] != base[i]) {
            mask[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            put(i);
        }
    std::copy(frame.begin() + static_cast<std::ptrdiff_t>(shape.Common), frame.end(), whole);
}

} // namespace

void AppendSteps(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    TStepsShape shape{frame.size(), std::min(base.size(), frame.size())};
    for (size_t i = 0; i < shape.Common; ++i)
        if (frame[i] != base[i]) {
            ++shape.Changed;
            shape.Whole += StepCode(base[i], frame[i]) == 16 ? 1 : 0;
        }
    WriteSteps(base, frame, shape, out);
}

bool ApplySteps(std::vector<uint8_t>& frame, std::span<const uint8_t> steps)
{
    size_t pos = 0;
    uint64_t length = 0;
    if (!ReadVarint(steps, pos, length) || length > frame.size() + steps.size())
        return false;
    const size_t common = std::min(frame.size(), static_cast<size_t>(length));
    std::span<const uint8_t> rest = steps.subspan(pos);
    // Takes a mask of Bits bits from the front of Rest; false when it is cut
    // short or has a bit set past them.
    const auto takeMask = [&rest](size_t bits, std::span<const uint8_t>& mask) {
        if (rest.size() < MaskSize(bits))
            return false;
        mask = rest.first(MaskSize(bits));
        rest = rest.subspan(mask.size());
        return bits % 8 == 0 || (mask.back() >> (bits % 8)) == 0;
    };
    std::span<const uint8_t> mask, kinds;
    if (!takeMask(common, mask))
        return false;
    const size_t changed = BitsSet(mask);
    if (!takeMask(changed, kinds))
        return false;
    const size_t whole = BitsSet(kinds);
    const size_t small = changed - whole;
    if (rest.size() < (small + 1) / 2 || rest.size() - (small + 1) / 2 != whole + (length - common))
        return false;
    const std::span<const uint8_t> halves = rest.first((small + 1) / 2);
    if (small % 2 != 0 && (halves.back() >> 4) != 0)
        return false; // the half byte after the last step
    const uint8_t* given = rest.data() + halves.size();
    frame.resize(static_cast<size_t>(length));
    size_t at = 0, step = 0;
    for (size_t k = 0; k < mask.size(); ++k)
        for (unsigned bits = mask[k]; bits != 0; bits &= bits - 1, ++at) {
            const size_t i = 8 * k + static_cast<size_t>(std::countr_zero(bits));
            if ((kinds[at / 8] >> (at % 8)) & 1) {
                frame[i] = *given++;
            } else {
                frame[i] = Stepped(frame[i], (halves[step / 2] >> (4 * (step % 2))) & 0x0F);
                ++step;
            }
        }
    std::copy(given, rest.data() + rest.size(), frame.begin() + static_cast<std::ptrdiff_t>(common));
    return true;
}

bool AppendSmallest(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    // The runs first: their walk tells the size of the other two forms.
    const size_t start = out.size();
    const TRunsWalk walk = AppendRuns(base, frame, out);
    const size_t runs = out.size() - start;
    const TStepsShape steps{frame.size(), std::min(base.size(), frame.size()), walk.Changed, walk.Whole};
    // A byte saved is not worth writing the frame a second time.
    if (runs <= walk.Masked && runs <= steps.Size() + 1)
        return false;
    out.resize(start);
    if (steps.Size() <= walk.Masked) {
        WriteSteps(base, frame, steps, out);
        return true;
    }
    AppendMasked(base, frame, out);
    return false;
}

TSmallestBounds SmallestBounds(std::span<const uint8_t> base, std::span<const uint8_t> frame)
{
    const size_t common = std::min(base.size(), frame.size());
    size_t changed = 0, i = 0;
    for (; i + 8 <= common; i += 8)
        changed += DifferingCount(frame.data() + i, base.data() + i);
    for (; i < common; ++i)
        changed += frame[i] != base[i] ? 1 : 0;
    const size_t outside = VarintSize(frame.size()) + (frame.size() - common);
    // The runs give every byte that differs, after a pair of counts; the
    // steps at least half a byte each, after the masks; the masked delta
    // (which AppendSmallest never exceeds) every byte after the mask.
    const size_t runs = 2 + changed;
    const size_t steps = MaskSize(common) + MaskSize(changed) + (changed + 1) / 2;
    return {outside + std::min(runs, steps), outside + 2 + MaskSize(common) + changed};
}

void AppendDelta(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    const size_t start = out.size();
    const size_t masked = AppendRuns(base, frame, out).Masked;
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
