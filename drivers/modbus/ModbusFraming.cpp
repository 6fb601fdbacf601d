/*
 * Builds request frames and finds the frame inside an answer, for both framings, through a table
 * of function pointers. Writing goes header, unit id, PDU, trailer, with the trailer last because
 * the RTU checksum covers what stands before it. On the way back the table's locate function
 * reports the frame's offset and length or a fault. Separate helpers cut a buffer of several TCP
 * frames apart, and one atomic counter issues the transaction ids.
 */
#include "drivers/modbus/ModbusFraming.h"

#include "drivers/modbus/ModbusCRC.h"
#include "platform/Exception.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace quarn {

namespace {

constexpr size_t kCRCSize = 2;
// Header, unit id, function code and one more byte: the shortest Modbus TCP
// answer the checks look into.
constexpr size_t kMinTCPAnswerSize = kMBAPHeaderSize + 3;

// Does not check the size: the caller makes sure that both bytes lie inside.
uint16_t ReadBigEndian(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Written low byte first, unlike every other field: answers are matched by
// reading it back the same way, so any server that echoes the bytes matches.
uint16_t ReadTransactionId(std::span<const uint8_t> bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Empty, so that both framings can be called through the same table.
void WriteRTUHeader(std::span<uint8_t>, uint16_t, size_t) {}

void WriteRTUTrailer(std::span<uint8_t> adu)
{
    // The CRC is taken over all but the last two bytes, which receive it, so the unit id and PDU
    // must be in place by now.
    AppendCRC16(adu, adu.size() - kCRCSize);
}

TModbusFrameLocation LocateRTUFrame(std::span<const uint8_t> answer, uint16_t)
{
    TModbusFrameLocation location;
    const size_t end = FindRTUFrameEnd(answer);
    if (end == 0) {
        location.Fault = mffCRC;
        return location;
    }
    // The end found includes the CRC, the length does not: an end at 9 gives a length of 7.
    location.Length = end - kCRCSize;
    for (size_t next = end; next < answer.size() && answer[next] == 0x00; ++next)
        ++location.ZeroBytesAfter;
    return location;
}

void WriteTCPHeader(std::span<uint8_t> header, uint16_t transactionId, size_t unitAndPduSize)
{
    header[0] = static_cast<uint8_t>(transactionId & 0xFF);
    header[1] = static_cast<uint8_t>(transactionId >> 8);
    header[2] = 0;
    header[3] = 0;
    header[4] = static_cast<uint8_t>(unitAndPduSize >> 8);
    header[5] = static_cast<uint8_t>(unitAndPduSize & 0xFF);
}

void WriteTCPTrailer(std::span<uint8_t>) {}

TModbusFrameLocation LocateTCPFrame(std::span<const uint8_t> answer, uint16_t transactionId)
{
    TModbusFrameLocation location;
    // The id is compared before the minimum size, so a short answer with another id is reported as
    // a wrong id, not as too short.
    if (answer.size() < 2 || ReadTransactionId(answer) != transactionId) {
        location.Fault = mffTransactionId;
        return location;
    }
    if (answer.size() < kMinTCPAnswerSize) {
        location.Fault = mffTooShort;
        return location;
    }
    // At least 9 bytes are here, so the subtraction below cannot wrap. An answer of 11 bytes
    // allows lengths 2 to 5; a smaller one than 5 leaves trailing bytes outside the frame.
    const size_t length = ReadBigEndian(answer, 4);
    // The declared frame must lie inside the answer and hold at least the
    // unit id and the function code that the checks read.
    if (length > answer.size() - kMBAPHeaderSize || length < 2) {
        location.Fault = mffMBAPLength;
        return location;
    }
    location.Offset = kMBAPHeaderSize;
    location.Length = length;
    return location;
}

// ModbusFramingRules picks by position: RTU first, TCP second.
constexpr TModbusFramingRules kRules[] = {
    {0, kCRCSize, WriteRTUHeader, WriteRTUTrailer, LocateRTUFrame},
    {kMBAPHeaderSize, 0, WriteTCPHeader, WriteTCPTrailer, LocateTCPFrame},
};

std::atomic<uint16_t> gNextTransactionId{0};

} // namespace

const TModbusFramingRules& ModbusFramingRules(TModbusFraming framing)
{
    return kRules[framing == mfrTCP ? 1 : 0];
}

std::vector<uint8_t> BuildModbusFrame(TModbusFraming framing, uint16_t transactionId, uint8_t unitId,
                                      std::span<const uint8_t> pdu)
{
    const TModbusFramingRules& rules = ModbusFramingRules(framing);
    std::vector<uint8_t> adu(rules.HeaderSize + 1 + pdu.size() + rules.TrailerSize);
    WriteModbusFrame(framing, transactionId, unitId, pdu, adu);
    return adu;
}

size_t WriteModbusFrame(TModbusFraming framing, uint16_t transactionId, uint8_t unitId,
                        std::span<const uint8_t> pdu, std::span<uint8_t> frame)
{
    const TModbusFramingRules& rules = ModbusFramingRules(framing);
    // A PDU of 5 bytes takes 0 + 1 + 5 + 2 = 8 bytes in RTU and 6 + 1 + 5 + 0 = 12 in TCP.
    const size_t size = rules.HeaderSize + 1 + pdu.size() + rules.TrailerSize;
    // Checked before the first write, so a frame that is too small is left untouched.
    if (frame.size() < size)
        throw Exception("A Modbus frame of " + std::to_string(size) + " bytes does not fit " +
                        std::to_string(frame.size()));
    const std::span<uint8_t> bytes = frame.first(size);
    rules.WriteHeader(bytes.first(rules.HeaderSize), transactionId, 1 + pdu.size());
    bytes[rules.HeaderSize] = unitId;
    std::copy(pdu.begin(), pdu.end(), bytes.begin() + static_cast<ptrdiff_t>(rules.HeaderSize + 1));
    rules.WriteTrailer(bytes);
    return size;
}

bool ModbusTCPTransactionId(std::span<const uint8_t> answer, uint16_t& transactionId)
{
    if (answer.size() < kMBAPHeaderSize)
        return false;
    transactionId = ReadTransactionId(answer);
    return true;
}

size_t ModbusTCPFrameSize(std::span<const uint8_t> buffer)
{
    if (buffer.size() < kMBAPHeaderSize)
        return 0;
    const size_t size = kMBAPHeaderSize + ReadBigEndian(buffer, 4);
    return size <= buffer.size() ? size : 0;
}

std::span<const uint8_t> TakeModbusTCPFrame(std::span<const uint8_t>& rest)
{
    if (rest.size() < kMBAPHeaderSize)
        return {};
    // Two frames of 11 bytes followed by 3 stray ones: the first call takes 11 and leaves 14, the
    // second finds 3 bytes over, too few for a header, and takes all 14.
    size_t size = ModbusTCPFrameSize(rest);
    if (size == 0)
        size = rest.size(); // cut short: its owner's checks will say so
    // Bytes after it too few for another header stay with it, so that
    // a device that wants its header to count everything can tell.
    if (rest.size() - size < kMBAPHeaderSize)
        size = rest.size();
    const std::span<const uint8_t> frame = rest.first(size);
    rest = rest.subspan(size);
    return frame;
}

std::vector<std::span<const uint8_t>> SplitModbusTCPFrames(std::span<const uint8_t> buffer)
{
    std::vector<std::span<const uint8_t>> frames;
    while (!buffer.empty()) {
        const std::span<const uint8_t> frame = TakeModbusTCPFrame(buffer);
        // Each frame taken holds at least a header, so the buffer shrinks every round; an empty
        // one means the buffer was too short for a header.
        if (frame.empty())
            break;
        frames.push_back(frame);
    }
    return frames;
}

uint16_t NextModbusTransactionId()
{
    uint16_t id = gNextTransactionId.load(std::memory_order_relaxed);
    // A failed exchange reloads the id with the counter's current value, so the successor is
    // worked out afresh and no two threads get the same step. Relaxed order is enough, as no other
    // data is published through the counter.
    while (!gNextTransactionId.compare_exchange_weak(id, id >= 0xFFFE ? 0 : static_cast<uint16_t>(id + 1),
                                                     std::memory_order_relaxed)) {
    }
    return id;
}

} // namespace quarn
