/*
 * Drives one read at a time through the request pool. Read fills the device's single task and
 * queues it, RunPollingPasses lets the pool work, and AnswerStep picks up the ended task and
 * checks it against FExpected and FStart, which remember the request in between. A new Read
 * therefore has to wait until Pending is false.
 */
#include "tests/drivers/modbus/PoolTestDevice.h"

#include "drivers/modbus/ModbusRequest.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quarn::test {

TPoolTestDevice::TPoolTestDevice(TModbusTasksPool& pool, TChannel& channel, TModbusFraming framing, uint8_t unitId)
    : FPool(pool), FChannel(channel), FFraming(framing), FUnitId(unitId)
{
    FTask.SetMaxRecSize(512);
}

void TPoolTestDevice::Read(uint8_t function, uint16_t start, uint16_t count)
{
    const uint16_t id = FFraming == mfrTCP ? NextModbusTransactionId() : 0;
    const std::vector<uint8_t> request = ModbusReadRequest(FFraming, id, FUnitId, function, start, count);
    FExpected = {FFraming, id, FUnitId, function, count};
    FStart = start;
    FTask.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    // AnswerStep takes a size above zero as an answer, so the size of an earlier one must not
    // remain.
    FTask.SetRecSize(0);
    FTask.SetWriteable(false);
    FTask.SetTCP(FFraming == mfrTCP);
    FTask.SetTCPID(id);
    FTask.SetActive(true);
    FPending = true;
    FAnswered = false;
    FPool.AddTask(FTask, &FChannel);
}

void TPoolTestDevice::AnswerStep()
{
    if (!FPending || FTask.Active())
        return;
    FPending = false;
    FAnswered = FTask.RecSize() > 0;
    if (!FAnswered)
        return;
    const TModbusAnswer checked = CheckModbusAnswer(FTask.RecBuff(), FExpected);
    FResult = checked.Result;
    // The space type is the function less one: function 3 fills space type 2. A refused answer
    // leaves the image as it was.
    if (FResult == marGood)
        FImage.BuffToSpace(FStart, FExpected.Count, static_cast<TModbusSpaceType>(FExpected.Function - 1),
                           checked.Data);
}

bool RunPollingPasses(TModbusTasksPool& pool, const std::vector<TPoolTestDevice*>& devices, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto pending = [&] {
        return std::any_of(devices.begin(), devices.end(), [](const TPoolTestDevice* d) { return d->Pending(); });
    };
    while (pending() && std::chrono::steady_clock::now() < deadline) {
        pool.ProcessTasks();
        for (TPoolTestDevice* device : devices)
            device->AnswerStep();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked again after the loop, so a request that ended in the last pass counts even when the
    // deadline has passed.
    return !pending();
}

} // namespace quarn::test
