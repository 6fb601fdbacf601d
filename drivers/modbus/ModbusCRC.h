#pragma once
// CRC-16/MODBUS and the search for the end of a CRC-closed frame. Shared by
// every driver whose frames end in this CRC (Modbus RTU, the meters, the
// counters).
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn {

// The shortest frame worth a CRC: an address, one byte of payload and the
// two CRC bytes. Anything shorter is noise (a lone "FF FF" closes the CRC).
constexpr size_t kMinRTUFrameSize = 4;

// Reflected polynomial 0xA001, initial value 0xFFFF, no final XOR. The wire
// carries the result low byte first.
uint16_t ModbusCRC16(std::span<const uint8_t> data);

// Writes the CRC of the first Length bytes of Buffer into the two bytes after
// them, low byte first, and returns Length + 2. Raises Exception when Buffer
// has no room for them.
size_t AppendCRC16(std::span<uint8_t> buffer, size_t length);

// True when Frame holds at least 3 bytes and its last two, low byte first,
// are the CRC of the bytes before them.
bool CheckCRC16(std::span<const uint8_t> frame);

// The length of the CRC-closed frame at the start of a received buffer, CRC
// included: the last position at least kMinRTUFrameSize bytes in after which
// the running CRC is 0 and the byte just taken is not 0x00 (so zero padding
// after a frame never moves its end). 0 when there is none.
//
// A frame whose CRC high byte is 0x00 closes one byte early under this rule,
// one whose CRC is 0x0000 two bytes early; the caller, who knows the frame's
// layout, may take the 0x00 bytes at the returned end into the frame (see
// CheckModbusAnswer).
size_t FindRTUFrameEnd(std::span<const uint8_t> buffer);

// Every length the CRC-closed frame at the start of a received buffer may
// have, CRC included. A CRC whose high byte is 0x00 closes the running CRC
// one byte early (a CRC of 0x0000 two bytes early), and zero bytes after a
// frame keep it closed: each length from First to Last closes the CRC, and
// only the frame's own layout (a length field, the size its request asks
// for) tells which one is the frame. None when no CRC closes at
// kMinRTUFrameSize bytes or later.
struct TRTUFrameEnds {
    size_t First = 0;
    size_t Last = 0;

    bool Found() const { return First != 0; }
    bool Holds(size_t length) const { return Found() && length >= First && length <= Last; }
};
TRTUFrameEnds FindRTUFrameEnds(std::span<const uint8_t> buffer);

} // namespace quarn
