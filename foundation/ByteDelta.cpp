#include "foundation/ByteDelta.h"

#include <algorithm>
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

void AppendDelta(std::span<const uint8_t> base, std::span<const uint8_t> frame, std::vector<uint8_t>& out)
{
    const size_t length = frame.size();
    const size_t common = std::min(base.size(), length);
    const auto equalAt = [&](size_t i) { return i < common && frame[i] == base[i]; };
    AppendVarint(out, length);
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
        }
        AppendVarint(out, kept);
        AppendVarint(out, end - first);
        out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(first),
                   frame.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
}

bool ApplyDelta(std::vector<uint8_t>& frame, std::span<const uint8_t> delta)
{
    size_t pos = 0;
    uint64_t length = 0;
    // A frame longer than its base by more than the delta's bytes cannot be.
    if (!ReadVarint(delta, pos, length) || length > frame.size() + delta.size())
        return false;
    frame.resize(static_cast<size_t>(length));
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

} // namespace quarn
