#pragma once
// The two framings of the Modbus master. Everything that differs between
// them (what stands before the unit id, what follows the PDU, how the frame
// is found in an answer) lives in one table of rules, so the request
// builders and the answer checks are written once.
//
// RTU:        unit id, PDU, CRC-16/MODBUS low byte first.
// Modbus TCP: MBAP header (transaction id low byte first, protocol id 0,
//             length of unit id + PDU high byte first), unit id, PDU.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

// RTU on serial lines and, per device and channel, over sockets; Modbus TCP
// on sockets otherwise.
enum TModbusFraming { mfrRTU, mfrTCP };

constexpr size_t kMBAPHeaderSize = 6; // transaction id, protocol id, length

// Where the frame (unit id, function code, rest of the PDU) lies inside a
// received answer, or why none could be found.
enum TModbusFrameFault {
    mffNone,
    mffCRC,           // RTU: no CRC-closed frame
    mffTransactionId, // TCP: the answer is not the one asked for
    mffTooShort,      // TCP: less than a header, unit id, function and one byte
    mffMBAPLength,    // TCP: the MBAP length does not fit the answer
};

struct TModbusFrameLocation {
    TModbusFrameFault Fault = mffNone;
    size_t Offset = 0; // first byte of the frame (the unit id)
    size_t Length = 0; // unit id + PDU, without header and CRC
    // RTU only: the 0x00 bytes right after the CRC-closed end. A CRC whose
    // high byte is 0x00 closes the running CRC one byte early, a CRC of
    // 0x0000 two bytes early (and zero data bytes before such a CRC earlier
    // still), so the frame may be up to this many bytes longer than Length
    // (see ModbusCRC.h); every such length closes the CRC as well.
    size_t ZeroBytesAfter = 0;
};

struct TModbusFramingRules {
    size_t HeaderSize;  // bytes before the unit id
    size_t TrailerSize; // bytes after the PDU
    // Writes the header for a frame of UnitAndPduSize bytes.
    void (*WriteHeader)(std::span<uint8_t> header, uint16_t transactionId, size_t unitAndPduSize);
    // Writes the trailer over the whole frame built so far.
    void (*WriteTrailer)(std::span<uint8_t> adu);
    TModbusFrameLocation (*LocateFrame)(std::span<const uint8_t> answer, uint16_t transactionId);
};

const TModbusFramingRules& ModbusFramingRules(TModbusFraming framing);

// A whole request: header, unit id, PDU, trailer.
std::vector<uint8_t> BuildModbusFrame(TModbusFraming framing, uint16_t transactionId, uint8_t unitId,
                                      std::span<const uint8_t> pdu);
// The same written into Frame; returns its size. Raises Exception when
// Frame has no room for it.
size_t WriteModbusFrame(TModbusFraming framing, uint16_t transactionId, uint8_t unitId,
                        std::span<const uint8_t> pdu, std::span<uint8_t> frame);

// The transaction id of a Modbus TCP frame, read low byte first as it was
// written. Only a buffer that holds a whole MBAP header has one.
bool ModbusTCPTransactionId(std::span<const uint8_t> answer, uint16_t& transactionId);

// The size of the first Modbus TCP frame of a buffer (header + MBAP length),
// so that frames arriving together can be split; 0 when the buffer does not
// hold a whole header or the whole frame.
size_t ModbusTCPFrameSize(std::span<const uint8_t> buffer);

// The Modbus TCP frames of a buffer that may hold several (a server that
// answers two requests at once), each cut off by its MBAP length. A last
// frame whose declared length runs past the buffer is the rest as it came;
// bytes after a frame too few for a header are the end of that frame, and
// a buffer too short for a header holds no frame. Every frame holds a whole
// MBAP header and lies inside Buffer.
std::vector<std::span<const uint8_t>> SplitModbusTCPFrames(std::span<const uint8_t> buffer);
// The same one frame at a time, without a list: the first frame of Rest,
// which keeps what follows it; empty once Rest holds no header.
std::span<const uint8_t> TakeModbusTCPFrame(std::span<const uint8_t>& rest);

// The next Modbus TCP transaction id of the process: one counter for every
// device and channel, 0xFFFF never issued (0xFFFE is followed by 0).
uint16_t NextModbusTransactionId();

} // namespace quarn
