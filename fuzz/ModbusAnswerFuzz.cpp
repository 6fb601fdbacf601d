// Answers of Modbus devices as they come off a line or a socket.
//
// Input: one byte of settings (bit 0 Modbus TCP, bits 1-3 the function of
// the request, bit 4 the transaction id taken from the answer so that the
// checks past it are reached), the requested count (2 bytes, high first),
// the unit id, then the answer. The same answer also comes off a Modbus
// TCP line into the request pool, which hands its frames to the requests
// waiting for them.
#include "drivers/modbus/ModbusAnswer.h"
#include "drivers/modbus/ModbusCRC.h"
#include "drivers/modbus/ModbusSpace.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "fuzz/IdleLine.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace {

using namespace quarn;

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// Three requests wait on the line, one of them with the answer's own id;
// the first request's exchange brings the answer back.
void RouteThroughPool(std::span<const uint8_t> answer, uint16_t ownId)
{
    // Time stands still: no request grows too old while the fuzzer runs.
    static ManualClock clock;
    static ScopedProcessClock clockScope(clock);
    static fuzz::TIdleLine line(ctEthernet);
    TModbusTask owners[3];
    const uint16_t ids[3] = {static_cast<uint16_t>(ownId + 1), ownId, static_cast<uint16_t>(ownId ^ 0x8000)};
    TModbusTasksPool pool;
    for (int i = 0; i < 3; ++i) {
        const uint8_t request[12] = {static_cast<uint8_t>(ids[i]), static_cast<uint8_t>(ids[i] >> 8), 0, 0, 0, 6};
        owners[i].SetSendBuff(request, sizeof(request));
        owners[i].SetTCP(true);
        owners[i].SetTCPID(ids[i]);
        owners[i].SetActive(true);
        pool.AddTask(owners[i], &line);
    }
    {
        TTasksQueue& queue = line.ReadQueue();
        auto lock = queue.Lock();
        TChannelTask* copy = queue.GetItem(0);
        copy->SetSendTime(TickCount64());
        queue.Complete(copy, copy->Submission(), answer);
    }
    pool.ProcessTasks();
    for (const TModbusTask& owner : owners) {
        if (owner.Active()) {
            if (owner.RecSize() != 0)
                __builtin_trap();
            continue;
        }
        // A frame handed over is a whole header and more, with the owner's id, cut from the answer.
        const auto got = owner.RecBuff();
        if (got.size() < kMBAPHeaderSize || (got[0] | got[1] << 8) != owner.TCPID() ||
            std::search(answer.begin(), answer.end(), got.begin(), got.end()) == answer.end())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    static const uint8_t kFunctions[] = {1, 2, 3, 4, 5, 6, 15, 16};
    static TModbusSpace image;

    const std::span<const uint8_t> answer(data + 4, size - 4);
    TModbusAnswerExpectation expected;
    expected.Framing = (data[0] & 0x01) ? mfrTCP : mfrRTU;
    expected.Function = kFunctions[(data[0] >> 1) & 0x07];
    expected.Count = static_cast<uint16_t>(data[1] << 8 | data[2]);
    expected.UnitId = data[3];
    if ((data[0] & 0x10) && answer.size() >= 2)
        expected.TransactionId = static_cast<uint16_t>(answer[0] | answer[1] << 8);

    const size_t end = FindRTUFrameEnd(answer);
    if (end != 0 && (end < kMinRTUFrameSize || end > answer.size() || !CheckCRC16(answer.first(end)) ||
                     answer[end - 1] == 0))
        __builtin_trap();
    // Every length of the run closes the CRC, and nothing but zeros lies past its first.
    const TRTUFrameEnds ends = FindRTUFrameEnds(answer);
    if (ends.Found()) {
        if (ends.First < kMinRTUFrameSize || ends.First > ends.Last || ends.Last > answer.size())
            __builtin_trap();
        for (size_t length = ends.First; length <= ends.Last; ++length)
            if (!CheckCRC16(answer.first(length)) || (length > ends.First && answer[length - 1] != 0))
                __builtin_trap();
    } else if (ends.Last != 0) {
        __builtin_trap();
    }

    std::span<const uint8_t> rest = answer;
    while (const size_t frame = ModbusTCPFrameSize(rest)) {
        if (frame < kMBAPHeaderSize || frame > rest.size())
            __builtin_trap();
        rest = rest.subspan(frame);
    }
    // The frames follow one another from the first byte and each holds a header.
    const uint8_t* next = answer.data();
    for (const std::span<const uint8_t> frame : SplitModbusTCPFrames(answer)) {
        if (frame.data() != next || frame.size() < kMBAPHeaderSize || !Inside(frame, answer))
            __builtin_trap();
        next += frame.size();
    }
    if (answer.data() + answer.size() - next >= static_cast<ptrdiff_t>(kMBAPHeaderSize))
        __builtin_trap();
    // Once there is a frame, the frames take every byte: a short tail stays with the last.
    if (next != answer.data() && next != answer.data() + answer.size())
        __builtin_trap();
    RouteThroughPool(answer, expected.TransactionId);

    const TModbusAnswer checked = CheckModbusAnswer(answer, expected);
    if (!Inside(checked.Frame, answer) || !Inside(checked.Data, answer))
        __builtin_trap();
    ModbusAnswerFailureText(checked);
    if (checked.Result == marGood && checked.Data.size() > 0) {
        // As the answer step stores it: from an address the count puts
        // anywhere, the top of the image included.
        const auto space = static_cast<TModbusSpaceType>(expected.Function - 1);
        const auto addr = static_cast<uint16_t>(expected.Count * 0x0101u);
        image.BuffToSpace(addr, expected.Count, space, checked.Data);
        image.QualityToSpace(addr, expected.Count, space, 192);
        image.QualityFromSpace(addr, expected.Count, space);
        image.StringFromSpace(addr, expected.Count, mstUnicode, mf_10, space);
        image.DoubleFromSpace(addr, space, mf_76543210);
    }
    return 0;
}
