#pragma once
// Frames for the tests, built from the protocol description and not from
// the code under test: a bit-by-bit CRC-16/MODBUS and the two framings.
#include <cstdint>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

inline uint16_t ReferenceCRC16(const TBytes& bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Body followed by its CRC, low byte first.
inline TBytes RTUFrame(TBytes body)
{
    const uint16_t crc = ReferenceCRC16(body);
    body.push_back(static_cast<uint8_t>(crc & 0xFF));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

// MBAP header (transaction id low byte first, protocol 0, length high byte
// first) followed by the body (unit id and PDU).
inline TBytes TCPFrame(uint16_t transactionId, const TBytes& body)
{
    TBytes frame = {static_cast<uint8_t>(transactionId & 0xFF), static_cast<uint8_t>(transactionId >> 8), 0, 0,
                    static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size() & 0xFF)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Body followed by its CRC, with the byte at Position of Body chosen (from
// its value on) so that the CRC's high byte is 00h and its low byte is not:
// such a frame closes the running CRC one byte before its end.
inline TBytes RTUFrameEndingIn00(TBytes body, size_t position)
{
    for (int step = 0; step < 256; ++step, ++body[position]) {
        const uint16_t crc = ReferenceCRC16(body);
        if ((crc >> 8) == 0 && (crc & 0xFF) != 0)
            return RTUFrame(body);
    }
    return {}; // none: the caller's ASSERT tells
}

inline TBytes Concat(TBytes first, const TBytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace quarn::test
