/*
 * Converts byte order, single bits and packed BCD in raw buffers. The multi-byte BCD routines
 * build on the one-byte pair, treating each byte as a base-100 digit, lowest first, and apply the
 * optional reversal before decoding or after encoding. Nothing checks sizes, so the caller must
 * supply enough bytes.
 */
#include "foundation/ByteRoutines.h"

#include <algorithm>

namespace quarn {

uint16_t SwapWord(uint16_t value) { return static_cast<uint16_t>(value << 8 | value >> 8); }

// Count is in words, so twice as many bytes are touched.
void SwapBufferWords(void* buffer, uint16_t count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint16_t i = 0; i < count; ++i)
        std::swap(bytes[i * 2], bytes[i * 2 + 1]);
}

void ReverseBytes(void* buffer, int count)
{
    if (count < 2)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::reverse(bytes, bytes + count);
}

bool GetBufferBit(int byteIndex, int bit, const void* buffer)
{
    return (static_cast<const uint8_t*>(buffer)[byteIndex] >> bit & 1) != 0;
}

void SetBufferBit(bool value, int byteIndex, int bit, void* buffer)
{
    auto& byte = static_cast<uint8_t*>(buffer)[byteIndex];
    const auto mask = static_cast<uint8_t>(1u << bit);
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// 0x47 gives 4 * 10 + 7 = 47; a nibble above 9 is still counted, so 0x1F gives 25.
uint8_t BCDToByte(uint8_t value) { return static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F)); }

// Valid for 0 to 99 only: 100 would give 0xA0, which is not BCD.
uint8_t ByteToBCD(uint8_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

void BCDToBinBuffer(void* buffer, int count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < count; ++i)
        bytes[i] = BCDToByte(bytes[i]);
}

void BinToBCDBuffer(void* buffer, int count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < count; ++i)
        bytes[i] = ByteToBCD(bytes[i]);
}

uint16_t BCDToWord(const uint8_t* buf, bool reverse)
{
    uint8_t b[2] = {buf[0], buf[1]};
    if (reverse)
        std::swap(b[0], b[1]);
    // Bytes 0x34, 0x12 give 12 * 100 + 34 = 1234.
    return static_cast<uint16_t>(BCDToByte(b[1]) * 100 + BCDToByte(b[0]));
}

void WordToBCD(uint16_t value, uint8_t* buf, bool reverse)
{
    buf[0] = ByteToBCD(static_cast<uint8_t>(value % 100));
    // The second remainder drops digits above 9999: 12345 is stored as 0x45, 0x23.
    buf[1] = ByteToBCD(static_cast<uint8_t>(value / 100 % 100));
    if (reverse)
        std::swap(buf[0], buf[1]);
}

uint32_t BCDToLongWord(const uint8_t* buf, bool reverse)
{
    uint8_t b[4] = {buf[0], buf[1], buf[2], buf[3]};
    if (reverse)
        std::reverse(b, b + 4);
    uint32_t value = 0;
    // From the highest pair down: 0x78, 0x56, 0x34, 0x12 give 12345678.
    for (int i = 3; i >= 0; --i)
        value = value * 100 + BCDToByte(b[i]);
    return value;
}

void LongWordToBCD(uint32_t value, uint8_t* buf, bool reverse)
{
    // Four pairs hold up to 99999999; higher digits are lost.
    for (int i = 0; i < 4; ++i) {
        buf[i] = ByteToBCD(static_cast<uint8_t>(value % 100));
        value /= 100;
    }
    if (reverse)
        std::reverse(buf, buf + 4);
}

} // namespace quarn
