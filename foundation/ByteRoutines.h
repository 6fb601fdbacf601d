#pragma once
// Byte, word, bit and packed-BCD handling for the field protocols; all in
// place on the caller's buffer.
#include <cstdint>

namespace quarn {

uint16_t SwapWord(uint16_t value);
void SwapBufferWords(void* buffer, uint16_t count);
// Reverses the order of Count bytes; nothing for Count < 2.
void ReverseBytes(void* buffer, int count);
inline void ReverseByteOrder(void* buffer, int count) { ReverseBytes(buffer, count); }

// Bit 0 is the least significant bit of the byte.
bool GetBufferBit(int byteIndex, int bit, const void* buffer);
void SetBufferBit(bool value, int byteIndex, int bit, void* buffer);

// Packed BCD, tens in the high nibble; no validity test.
uint8_t BCDToByte(uint8_t value);
uint8_t ByteToBCD(uint8_t value);
void BCDToBinBuffer(void* buffer, int count);
void BinToBCDBuffer(void* buffer, int count);
// Two bytes, the first holding the two low digits (swapped first when Reverse).
uint16_t BCDToWord(const uint8_t* buf, bool reverse);
void WordToBCD(uint16_t value, uint8_t* buf, bool reverse);
// Four bytes, byte i holding the digits of weight 100^i (reversed first when Reverse).
uint32_t BCDToLongWord(const uint8_t* buf, bool reverse);
void LongWordToBCD(uint32_t value, uint8_t* buf, bool reverse);

} // namespace quarn
