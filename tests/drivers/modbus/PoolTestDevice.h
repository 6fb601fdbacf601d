#pragma once
// A Modbus master device as small as the pool tests need: it reads one
// range through the request pool, the way the Modbus device's read step
// and answer step do, and keeps what it read in a data image.
#include "drivers/modbus/ModbusAnswer.h"
#include "drivers/modbus/ModbusSpace.h"
#include "drivers/modbus/ModbusTasksPool.h"

#include <cstdint>
#include <vector>

namespace quarn {
class TChannel;
}

namespace quarn::test {

class TPoolTestDevice {
public:
    TPoolTestDevice(TModbusTasksPool& pool, TChannel& channel, TModbusFraming framing, uint8_t unitId);

    // Hands a read of Count bits or registers from Start to the pool (a
    // Modbus TCP read with a new transaction id).
    void Read(uint8_t function, uint16_t start, uint16_t count);
    // The answer step of a pass: nothing while the request is pending; once
    // it has ended, the answer is checked and good data go into the image.
    void AnswerStep();

    bool Pending() const { return FPending; }
    // The last request ended with an answer, and what its check said.
    bool Answered() const { return FAnswered; }
    TModbusAnswerResult Result() const { return FResult; }
    uint16_t TransactionId() const { return FExpected.TransactionId; }
    const TModbusSpace& Image() const { return FImage; }

private:
    TModbusTasksPool& FPool;
    TChannel& FChannel;
    TModbusFraming FFraming;
    uint8_t FUnitId;
    TModbusTask FTask;
    TModbusAnswerExpectation FExpected;
    uint16_t FStart = 0;
    bool FPending = false;
    bool FAnswered = false;
    TModbusAnswerResult FResult = marGood;
    TModbusSpace FImage;
};

// Passes of the polling thread: the pool, then each device's answer step,
// 1 ms apart, until no device has a request pending or TimeoutMs passed.
// True when every request ended.
bool RunPollingPasses(TModbusTasksPool& pool, const std::vector<TPoolTestDevice*>& devices, int timeoutMs = 5000);

} // namespace quarn::test
