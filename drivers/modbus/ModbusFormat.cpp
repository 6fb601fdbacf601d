/*
 * Turns format numbers into byte order texts through one table, whose text lengths also give the
 * register counts.
 */
#include "drivers/modbus/ModbusFormat.h"

#include <iterator>
#include <string_view>

namespace quarn {

namespace {

// Indexed by the value of TModbusFormat, so the order must follow the enum: entry 4 is "1032".
constexpr std::string_view kFormatTexts[] = {
    "", "01", "10", "0123", "1032", "2301", "3210", "01234567", "10325476",
    "23016745", "32107654", "45670123", "54761032", "67452301", "76543210",
};

std::string_view FormatText(TModbusFormat format)
{
    // A number of 15 or more gives an empty text instead of a read past the table.
    return format < std::size(kFormatTexts) ? kFormatTexts[format] : std::string_view();
}

} // namespace

std::string ModbusFormatText(TModbusFormat format)
{
    return std::string(FormatText(format));
}

int ModbusFormatRegisters(TModbusFormat format)
{
    // Two digits are one register: "1032" gives 4 / 2 = 2.
    return static_cast<int>(FormatText(format).size() / 2);
}

std::string_view ModbusByteOrder(TModbusFormat format, int registers)
{
    switch (registers) {
    case 1: return format == mf_01 ? "01" : "10";
    case 2: return ModbusFormatRegisters(format) == 2 ? FormatText(format) : "1032";
    default: return ModbusFormatRegisters(format) == 4 ? FormatText(format) : "10325476";
    }
}

} // namespace quarn
