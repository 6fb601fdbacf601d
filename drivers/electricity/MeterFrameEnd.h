#pragma once
// Where a meter's CRC-closed answer ends. The meters of this folder send no
// length field: the frame ends where the running CRC-16/MODBUS closes.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn {

// The length of the frame at the start of Answer, CRC included, or 0 when no
// CRC closes. A CRC whose high byte (or both bytes) is 00h closes the running
// CRC early; such zero bytes belong to the frame when the CRC holds over them.
size_t MeterFrameLength(std::span<const uint8_t> answer);

} // namespace quarn
