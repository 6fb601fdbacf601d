#include "drivers/electricity/MeterFrameEnd.h"

#include "drivers/modbus/ModbusCRC.h"

namespace quarn {

namespace {
constexpr size_t kCRCSize = 2;
} // namespace

size_t MeterFrameLength(std::span<const uint8_t> answer, std::initializer_list<size_t> payloads)
{
    const TRTUFrameEnds ends = FindRTUFrameEnds(answer);
    if (!ends.Found())
        return 0;
    // A CRC of 0000h would close two bytes early: one answer in 65536, left
    // to the retry rather than taking padding for data.
    for (size_t payload : payloads) {
        const size_t length = payload + kCRCSize;
        if (length == ends.First || (length == ends.First + 1 && ends.Holds(length)))
            return length;
    }
    return ends.First;
}

} // namespace quarn
