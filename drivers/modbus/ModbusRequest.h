#pragma once
// The requests of the Modbus master, in either framing. Addresses, counts
// and register values travel high byte first.
#include "drivers/modbus/ModbusFraming.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

// Function codes the master sends.
constexpr uint8_t kModbusReadCoils = 1;
constexpr uint8_t kModbusReadDiscreteInputs = 2;
constexpr uint8_t kModbusReadHoldingRegisters = 3;
constexpr uint8_t kModbusReadInputRegisters = 4;
constexpr uint8_t kModbusWriteSingleCoil = 5;
constexpr uint8_t kModbusWriteSingleRegister = 6;
constexpr uint8_t kModbusWriteMultipleCoils = 15;
constexpr uint8_t kModbusWriteMultipleRegisters = 16;

bool IsModbusReadFunction(uint8_t function);
bool IsModbusWriteFunction(uint8_t function);

// A read of Count bits or registers from Start (functions 1 to 4). The
// transaction id matters only for Modbus TCP. The count is sent as given:
// a device refuses one it cannot serve.
std::vector<uint8_t> ModbusReadRequest(TModbusFraming framing, uint16_t transactionId, uint8_t unitId,
                                       uint8_t function, uint16_t start, uint16_t count);

// The same request held by value: a device sends one per block and answer,
// and a read request is never longer than this.
struct TModbusReadFrame {
    std::array<uint8_t, kMBAPHeaderSize + 6> Bytes{};
    size_t Size = 0;
    std::span<const uint8_t> View() const { return std::span(Bytes).first(Size); }
};
TModbusReadFrame ModbusReadFrame(TModbusFraming framing, uint16_t transactionId, uint8_t unitId, uint8_t function,
                                 uint16_t start, uint16_t count);

// A write (functions 5, 6, 15, 16) of the data as a block's write buffer
// holds it:
//   5:  the coil is set when bit 0 of Data[0] is, sent as FF 00, else 00 00;
//   6:  Data[0..1], the register in wire order;
//   15: Count coils packed eight per byte, the first in bit 0 of Data[0];
//   16: Count registers, two bytes each, in wire order.
// Raises Exception for another function, for Data shorter than that, and
// for a count whose byte count does not fit its one-byte field.
std::vector<uint8_t> ModbusWriteRequest(TModbusFraming framing, uint16_t transactionId, uint8_t unitId,
                                        uint8_t function, uint16_t start, uint16_t count,
                                        std::span<const uint8_t> data);

} // namespace quarn
