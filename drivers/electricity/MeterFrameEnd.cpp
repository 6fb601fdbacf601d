#include "drivers/electricity/MeterFrameEnd.h"

#include "drivers/modbus/ModbusCRC.h"

namespace quarn {

size_t MeterFrameLength(std::span<const uint8_t> answer)
{
    size_t length = FindRTUFrameEnd(answer);
    if (length == 0)
        return 0;
    while (length < answer.size() && answer[length] == 0x00 && CheckCRC16(answer.first(length + 1)))
        ++length;
    return length;
}

} // namespace quarn
