#pragma once
// Where a meter's CRC-closed answer ends. The meters of this folder send no
// length field: the frame ends where the running CRC-16/MODBUS closes, and
// where zero bytes follow that close, where the answer's layout says.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace quarn {

// The length of the frame at the start of Answer, CRC included, or 0 when no
// CRC closes. A CRC whose high byte is 00h closes the running CRC one byte
// before the frame ends, and zero bytes after a frame keep it closed
// (FindRTUFrameEnds): the frame is the first close, or one byte longer when
// that byte is zero and the frame's payload (the frame without its CRC) is
// then one of Payloads, taken in their order. Further zero bytes are
// padding.
size_t MeterFrameLength(std::span<const uint8_t> answer, std::initializer_list<size_t> payloads);

} // namespace quarn
