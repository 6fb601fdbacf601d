#pragma once
// The address spaces of a Modbus device, the byte orders of the values kept
// in its registers and the encodings of its strings. All three are stored
// as numbers in tag settings and CSV files.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

enum TModbusSpaceType : uint8_t {
    msRC = 0,  // coils
    msRDI = 1, // discrete inputs
    msRHR = 2, // holding registers
    msRIR = 3, // input registers
};

// The digits of a name list, for each byte position in the registers (the
// first register's first byte first), which byte of the value sits there,
// 0 being the least significant: "3210" is a big-endian 32-bit value, "01" a
// 16-bit value with its low byte first.
enum TModbusFormat : uint8_t {
    mf_None = 0,
    mf_01 = 1,
    mf_10 = 2,
    mf_0123 = 3,
    mf_1032 = 4, // the stored default
    mf_2301 = 5,
    mf_3210 = 6,
    mf_01234567 = 7,
    mf_10325476 = 8,
    mf_23016745 = 9,
    mf_32107654 = 10,
    mf_45670123 = 11,
    mf_54761032 = 12,
    mf_67452301 = 13,
    mf_76543210 = 14,
};

enum TModbusStringType : uint8_t {
    mstASCII = 0,   // one byte per character in the ANSI code page
    mstUnicode = 1, // UTF-16 code units, low byte first
};

// "1032" and the like; empty for mf_None and for numbers that name no format.
std::string ModbusFormatText(TModbusFormat format);

// The registers of the value width a format selects: 1, 2 or 4; 0 for
// mf_None and for numbers that name no format.
int ModbusFormatRegisters(TModbusFormat format);

// The byte order used for a value of Registers registers (1, 2 or 4) in the
// given format: the format itself when it has that width, else the width's
// fallback: "01" for mf_01 and "10" for every other format at 16 bits,
// "1032" at 32 bits, "10325476" at 64 bits.
std::string_view ModbusByteOrder(TModbusFormat format, int registers);

} // namespace quarn
