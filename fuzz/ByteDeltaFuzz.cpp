// Frames kept as their change from the frame before: any base and any
// bytes taken as a delta are refused or applied without reading past
// either, and any two frames come back exactly through their delta. The
// first byte is the base's length, the next bytes the base, the rest the
// other frame and the delta alike.
#include "foundation/ByteDelta.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

    std::vector<uint8_t> delta;
    AppendDelta(base, rest, delta);
    std::vector<uint8_t> frame = base;
    if (!ApplyDelta(frame, delta) || !std::equal(frame.begin(), frame.end(), rest.begin(), rest.end()))
        __builtin_trap();
    return 0;
}
