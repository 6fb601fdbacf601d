#pragma once
// Registers as a server holds them (values, sent high byte first) and what
// they mean in each byte order: 10.0f (0x41200000) in each 32-bit order,
// 1.0 (0x3FF0000000000000) in each 64-bit order, -2 in two orders and
// 0x1234 as 16 bits. Written from the meaning of the order names, not from
// the code under test.
#include "drivers/modbus/ModbusFormat.h"
#include "drivers/modbus/ModbusSpace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::test {

struct TByteOrderCase {
    enum TKind { kFloat, kDouble, kInt, kInt64, kWord };
    TModbusFormat Format;
    TKind Kind;
    std::vector<uint16_t> Registers;
    double Value;
};

inline const std::vector<TByteOrderCase>& ByteOrderCases()
{
    using C = TByteOrderCase;
    static const std::vector<TByteOrderCase> cases = {
        {mf_3210, C::kFloat, {0x4120, 0x0000}, 10.0},
        {mf_1032, C::kFloat, {0x0000, 0x4120}, 10.0},
        {mf_2301, C::kFloat, {0x2041, 0x0000}, 10.0},
        {mf_0123, C::kFloat, {0x0000, 0x2041}, 10.0},
        {mf_76543210, C::kDouble, {0x3FF0, 0, 0, 0}, 1.0},
        {mf_67452301, C::kDouble, {0xF03F, 0, 0, 0}, 1.0},
        {mf_54761032, C::kDouble, {0, 0x3FF0, 0, 0}, 1.0},
        {mf_45670123, C::kDouble, {0, 0xF03F, 0, 0}, 1.0},
        {mf_32107654, C::kDouble, {0, 0, 0x3FF0, 0}, 1.0},
        {mf_23016745, C::kDouble, {0, 0, 0xF03F, 0}, 1.0},
        {mf_10325476, C::kDouble, {0, 0, 0, 0x3FF0}, 1.0},
        {mf_01234567, C::kDouble, {0, 0, 0, 0xF03F}, 1.0},
        {mf_1032, C::kInt, {0xFFFE, 0xFFFF}, -2},
        {mf_3210, C::kInt, {0xFFFF, 0xFFFE}, -2},
        {mf_32107654, C::kInt64, {0xFFFF, 0xFFFE, 0xFFFF, 0xFFFF}, -2},
        {mf_10, C::kWord, {0x1234}, 0x1234},
        {mf_01, C::kWord, {0x1234}, 0x3412},
    };
    return cases;
}

// Every case's registers one after the other.
inline std::vector<uint16_t> ByteOrderRegisters()
{
    std::vector<uint16_t> registers;
    for (const TByteOrderCase& c : ByteOrderCases())
        registers.insert(registers.end(), c.Registers.begin(), c.Registers.end());
    return registers;
}

// Decodes every case from an image that holds ByteOrderRegisters from Addr.
inline void ExpectByteOrdersDecode(const TModbusSpace& image, uint16_t addr, TModbusSpaceType space)
{
    for (const TByteOrderCase& c : ByteOrderCases()) {
        const std::string name = ModbusFormatText(c.Format);
        switch (c.Kind) {
        case TByteOrderCase::kFloat: EXPECT_EQ(image.FloatFromSpace(addr, space, c.Format), c.Value) << name; break;
        case TByteOrderCase::kDouble: EXPECT_EQ(image.DoubleFromSpace(addr, space, c.Format), c.Value) << name; break;
        case TByteOrderCase::kInt: EXPECT_EQ(image.IntFromSpace(addr, space, c.Format), c.Value) << name; break;
        case TByteOrderCase::kInt64: EXPECT_EQ(image.Int64FromSpace(addr, space, c.Format), c.Value) << name; break;
        case TByteOrderCase::kWord: EXPECT_EQ(image.WordFromSpace(addr, space, c.Format), c.Value) << name; break;
        }
        addr = static_cast<uint16_t>(addr + c.Registers.size());
    }
}

} // namespace quarn::test
