#pragma once
// The checks that an answer of a Modbus device passes before its data are
// used, in the order the answer step applies them, and the texts it logs.
#include "drivers/modbus/ModbusFraming.h"

#include <cstdint>
#include <span>
#include <string>

namespace quarn {

enum TModbusAnswerResult {
    marGood,
    marCRC,           // RTU: no CRC-closed frame
    marTransactionId, // TCP: not the transaction asked for (or under 2 bytes)
    marTooShort,      // TCP: under 9 bytes
    marMBAPLength,    // TCP: the MBAP length does not fit the answer
    marUnitId,        // another device answered
    marException,     // the device answered with an exception code
    marFunction,      // the function code is not the one asked for
    marByteCount,     // the data do not fit the request (logged by nobody)
};

// What the answer must match: the request that was sent.
struct TModbusAnswerExpectation {
    TModbusFraming Framing = mfrRTU;
    uint16_t TransactionId = 0; // Modbus TCP only
    uint8_t UnitId = 0;
    uint8_t Function = 0;
    uint16_t Count = 0; // bits or registers of a read (functions 1 to 4)
    // Functions 3 and 4: the answer may carry any whole number of registers
    // (devices that answer one point with a packet of its own size); the
    // byte count must still be even and fit the frame.
    bool AnyRegisterCount = false;
};

struct TModbusAnswer {
    TModbusAnswerResult Result = marGood;
    uint8_t ExceptionCode = 0;        // marException only
    std::span<const uint8_t> Frame;   // unit id to the end of the PDU
    std::span<const uint8_t> Data;    // functions 1 to 4: the data bytes
};

// Framing first (RTU: the CRC-closed frame from byte 0; TCP: transaction
// id, size, MBAP length), then unit id, exception, function code, and for
// reads the byte count against the requested count. Write answers need only
// the unit id and the function code. Never reads outside Answer; the spans
// of the result point into it.
TModbusAnswer CheckModbusAnswer(std::span<const uint8_t> answer, const TModbusAnswerExpectation& expected);

// The device log text of a failed check; empty for marGood and for
// marByteCount, which is counted but not logged.
std::string ModbusAnswerFailureText(const TModbusAnswer& answer);

// The same texts as the point-sized and converter devices log them: no
// text for exceptions and byte counts, no closing marks.
std::string ModbusAnswerPlainText(const TModbusAnswer& answer);

// "ILLEGAL DATA ADDRESS (2)" and the like; the bare number for codes
// without a name.
std::string ModbusExceptionText(uint8_t code);

} // namespace quarn
