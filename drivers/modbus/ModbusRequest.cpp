/*
 * Builds the requests a Modbus master sends. Each builder checks the function code, lays out the
 * function, start and count or value, and hands the result to the framing layer, which wraps it
 * for the chosen transport. Reads have a fixed length and are built in an array held by value,
 * which the vector variant merely copies; writes grow a vector, since the multiple writes append
 * their data. A wrong function code or short data raises before anything is framed.
 */
#include "drivers/modbus/ModbusRequest.h"

#include "platform/Exception.h"

#include <string>

namespace quarn {

namespace {

// Function code, start and a 16-bit count or value: the fixed part of every
// request the master sends.
std::array<uint8_t, 5> PduHeadBytes(uint8_t function, uint16_t start, uint16_t countOrValue)
{
    // Each 16-bit number is split high byte first: start 300 (0x012C) becomes 01 2C.
    return {function, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start & 0xFF),
            static_cast<uint8_t>(countOrValue >> 8), static_cast<uint8_t>(countOrValue & 0xFF)};
}

std::vector<uint8_t> PduHead(uint8_t function, uint16_t start, uint16_t countOrValue)
{
    const std::array<uint8_t, 5> head = PduHeadBytes(function, start, countOrValue);
    return {head.begin(), head.end()};
}

std::span<const uint8_t> TakeData(std::span<const uint8_t> data, size_t size, uint8_t function)
{
    // Surplus bytes are ignored. The result is a view into the caller's buffer, so it must not
    // outlive it.
    if (data.size() < size)
        throw Exception("Modbus function " + std::to_string(function) + " needs " + std::to_string(size) +
                        " data bytes, " + std::to_string(data.size()) + " given");
    return data.first(size);
}

} // namespace

bool IsModbusReadFunction(uint8_t function)
{
    // The range test relies on the four read codes being consecutive.
    return function >= kModbusReadCoils && function <= kModbusReadInputRegisters;
}

bool IsModbusWriteFunction(uint8_t function)
{
    return function == kModbusWriteSingleCoil || function == kModbusWriteSingleRegister ||
           function == kModbusWriteMultipleCoils || function == kModbusWriteMultipleRegisters;
}

std::vector<uint8_t> ModbusReadRequest(TModbusFraming framing, uint16_t transactionId, uint8_t unitId,
                                       uint8_t function, uint16_t start, uint16_t count)
{
    const TModbusReadFrame frame = ModbusReadFrame(framing, transactionId, unitId, function, start, count);
    // The view points into the local frame, so the bytes are copied out before it goes.
    const std::span<const uint8_t> bytes = frame.View();
    return {bytes.begin(), bytes.end()};
}

TModbusReadFrame ModbusReadFrame(TModbusFraming framing, uint16_t transactionId, uint8_t unitId, uint8_t function,
                                 uint16_t start, uint16_t count)
{
    if (!IsModbusReadFunction(function))
        throw Exception("Not a Modbus read function: " + std::to_string(function));
    TModbusReadFrame frame;
    // The framings differ in length, so Size records how much of Bytes is in use.
    frame.Size = WriteModbusFrame(framing, transactionId, unitId, PduHeadBytes(function, start, count), frame.Bytes);
    return frame;
}

std::vector<uint8_t> ModbusWriteRequest(TModbusFraming framing, uint16_t transactionId, uint8_t unitId,
                                        uint8_t function, uint16_t start, uint16_t count,
                                        std::span<const uint8_t> data)
{
    std::vector<uint8_t> pdu;
    switch (function) {
    case kModbusWriteSingleCoil: {
        // Only bit 0 counts, so a byte of 0x02 switches the coil off. Count is not used for the
        // two single writes.
        const bool set = TakeData(data, 1, function)[0] & 0x01;
        pdu = PduHead(function, start, set ? 0xFF00 : 0x0000);
        break;
    }
    case kModbusWriteSingleRegister: {
        const auto value = TakeData(data, 2, function);
        // The two bytes are joined only to be split again by PduHead: 12 34 becomes 0x1234 and
        // leaves as 12 34.
        pdu = PduHead(function, start, static_cast<uint16_t>(value[0] << 8 | value[1]));
        break;
    }
    case kModbusWriteMultipleCoils:
    case kModbusWriteMultipleRegisters: {
        // Coils are rounded up to whole bytes: 10 coils take (10 + 7) / 8 = 2 bytes, 10 registers
        // take 20.
        const size_t byteCount =
            function == kModbusWriteMultipleCoils ? (size_t{count} + 7) / 8 : size_t{count} * 2;
        // Tested before the cast to one byte: 127 registers make 254 bytes and pass, while 128
        // make 256, which the cast would turn into 0.
        if (byteCount > 0xFF)
            throw Exception("Too many values for one Modbus write: " + std::to_string(count));
        const auto values = TakeData(data, byteCount, function);
        pdu = PduHead(function, start, count);
        pdu.push_back(static_cast<uint8_t>(byteCount));
        pdu.insert(pdu.end(), values.begin(), values.end());
        break;
    }
    default:
        throw Exception("Not a Modbus write function: " + std::to_string(function));
    }
    return BuildModbusFrame(framing, transactionId, unitId, pdu);
}

} // namespace quarn
