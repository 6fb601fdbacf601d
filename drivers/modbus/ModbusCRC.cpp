#include "drivers/modbus/ModbusCRC.h"

#include "platform/Exception.h"

#include <algorithm>
#include <array>

namespace quarn {

namespace {

// The usual pair of tables: one step of the CRC over a whole byte splits
// into the byte that leaves (high table) and the one that stays (low table).
struct TCRCTables {
    std::array<uint8_t, 256> High{};
    std::array<uint8_t, 256> Low{};
};

constexpr TCRCTables MakeTables()
{
    TCRCTables tables;
    for (unsigned index = 0; index < 256; ++index) {
        unsigned crc = index;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        tables.Low[index] = static_cast<uint8_t>(crc & 0xFF);
        tables.High[index] = static_cast<uint8_t>(crc >> 8);
    }
    return tables;
}

constexpr TCRCTables kTables = MakeTables();

// The running CRC kept as its two bytes, as the tables expect.
struct TRunningCRC {
    uint8_t Low = 0xFF;
    uint8_t High = 0xFF;

    void Add(uint8_t byte)
    {
        const uint8_t index = Low ^ byte;
        Low = High ^ kTables.Low[index];
        High = kTables.High[index];
    }
    bool IsZero() const { return Low == 0 && High == 0; }
    uint16_t Value() const { return static_cast<uint16_t>(High << 8 | Low); }
};

// The last position, Shortest bytes in or more, after which the running CRC
// is 0 and the byte just taken is not 0x00; 0 when there is none.
size_t LastClose(std::span<const uint8_t> buffer, size_t shortest)
{
    TRunningCRC crc;
    size_t close = 0;
    for (size_t position = 1; position <= buffer.size(); ++position) {
        const uint8_t byte = buffer[position - 1];
        crc.Add(byte);
        if (crc.IsZero() && byte != 0 && position >= shortest)
            close = position;
    }
    return close;
}

} // namespace

uint16_t ModbusCRC16(std::span<const uint8_t> data)
{
    TRunningCRC crc;
    for (uint8_t byte : data)
        crc.Add(byte);
    return crc.Value();
}

size_t AppendCRC16(std::span<uint8_t> buffer, size_t length)
{
    if (length > buffer.size() || buffer.size() - length < 2)
        throw Exception("No room for the CRC after " + std::to_string(length) + " bytes");
    const uint16_t crc = ModbusCRC16(buffer.first(length));
    buffer[length] = static_cast<uint8_t>(crc & 0xFF);
    buffer[length + 1] = static_cast<uint8_t>(crc >> 8);
    return length + 2;
}

bool CheckCRC16(std::span<const uint8_t> frame)
{
    if (frame.size() < 3)
        return false;
    const size_t body = frame.size() - 2;
    const uint16_t crc = ModbusCRC16(frame.first(body));
    return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

size_t FindRTUFrameEnd(std::span<const uint8_t> buffer) { return LastClose(buffer, kMinRTUFrameSize); }

TRTUFrameEnds FindRTUFrameEnds(std::span<const uint8_t> buffer)
{
    // The shortest frame whose CRC ends in 0x00 closes one byte before
    // kMinRTUFrameSize and reaches it over that zero; "FF FF" (the CRC of
    // nothing) closes earlier still.
    const size_t close = LastClose(buffer, kMinRTUFrameSize - 1);
    if (close == 0)
        return {};
    size_t last = close;
    while (last < buffer.size() && buffer[last] == 0)
        ++last;
    const size_t first = std::max(close, kMinRTUFrameSize);
    if (first > last)
        return {};
    return {first, last};
}

} // namespace quarn
