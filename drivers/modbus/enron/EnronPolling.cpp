// TEnronDevice: read and write requests in points (or Modicon registers)
// and the answer step.
#include "drivers/modbus/enron/EnronDevice.h"

#include "drivers/modbus/ModbusAnswer.h"
#include "drivers/modbus/ModbusRequest.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/TagQuality.h"
#include "platform/Clock.h"
#include "platform/com/HResult.h"

namespace quarn {

namespace {

bool IsBitFunction(uint8_t function) { return function == kModbusReadCoils || function == kModbusReadDiscreteInputs; }

// Only these functions carry registers in blocks of points; coils, discrete inputs and single
// writes count one item each.
bool UsesPointSize(uint8_t function)
{
    return function == kModbusReadHoldingRegisters || function == kModbusReadInputRegisters ||
           function == kModbusWriteMultipleRegisters;
}

void PutWord(std::vector<uint8_t>& pdu, uint32_t value)
{
    // High byte first, as Modbus requires: 0x1234 becomes 12 34. Higher bits are dropped.
    pdu.push_back(static_cast<uint8_t>(value >> 8));
    pdu.push_back(static_cast<uint8_t>(value));
}

} // namespace

// ---- requests ----

void TEnronDevice::SendReadRequest(TModbusTask& task, TModbusBlock& block, int index)
{
    const auto* enron = dynamic_cast<const TEnronBlock*>(&block);
    const uint16_t size = enron ? enron->PointSize() : 1;
    uint16_t address = block.StartReg();
    uint32_t quantity = block.Count();
    // Modicon mode lowers the address by one and asks for registers: 3 points of size 2 from 7001
    // go out as address 7000, quantity 6. Otherwise the request is 7001, quantity 3. The address
    // itself is not multiplied by the size.
    if (FModicon) {
        address = static_cast<uint16_t>(address - 1);
        if (UsesPointSize(block.Cmd()))
            quantity *= size;
    }
    SendRead(task, block, index, address, static_cast<uint16_t>(quantity));
}

void TEnronDevice::ProcessWrite()
{
    if (!EnableTagValue() || WriteBlocks().Count() == 0)
        return;
    // Only the head of the queue is sent. It stays queued until its echo is taken or it fails,
    // which keeps the writes in order.
    auto* block = dynamic_cast<TEnronBlock*>(WriteBlocks().GetItem(0));
    if (!block) {
        WriteBlocks().Delete(0);
        return;
    }
    const uint32_t count = block->Count();
    const std::span<const uint8_t> data(block->WriteBuff(), block->WriteBuffSize());
    std::vector<uint8_t> pdu{block->Cmd()};
    PutWord(pdu, FModicon ? block->StartReg() - 1u : block->StartReg());
    size_t byteCount = 0;
    switch (block->Cmd()) {
    // The byte count stays 0 here, so an empty buffer passes the size check below and writes the
    // coil as off.
    case kModbusWriteSingleCoil: PutWord(pdu, !data.empty() && (data[0] & 1) ? 0xFF00 : 0x0000); break;
    case kModbusWriteSingleRegister:
        byteCount = 2;
        // A shorter buffer adds nothing to the request, and the size check below then rejects the
        // block.
        if (data.size() >= 2)
            pdu.insert(pdu.end(), data.begin(), data.begin() + 2);
        break;
    case kModbusWriteMultipleCoils:
        // Coils are packed eight to a byte and rounded up: 10 coils take 2 bytes.
        byteCount = (count + 7) / 8;
        PutWord(pdu, count);
        pdu.push_back(static_cast<uint8_t>(byteCount));
        break;
    case kModbusWriteMultipleRegisters: {
        // For 3 points of size 2 this gives 6 registers and 12 bytes. The quantity field says 6 in
        // Modicon mode and 3 otherwise, while the byte count is 12 in both.
        const uint32_t registers = count * block->PointSize();
        byteCount = size_t{registers} * 2;
        PutWord(pdu, FModicon ? registers : count);
        pdu.push_back(static_cast<uint8_t>(byteCount));
        break;
    }
    // An impossible size sends an unknown function into the rejection below.
    default: byteCount = SIZE_MAX; break;
    }
    // A block the protocol cannot carry is never sent in part.
    if (byteCount > 0xFF || data.size() < byteCount) {
        SetBlockWriteResult(block, E_FAIL);
        RemoveBlock(*block);
        return;
    }
    if (block->Cmd() == kModbusWriteMultipleCoils || block->Cmd() == kModbusWriteMultipleRegisters)
        pdu.insert(pdu.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(byteCount));

    const int channel = CurrChannel();
    const TModbusFraming framing = FramingFor(channel);
    // Only the TCP framing carries a transaction id; the other framings leave it at 0.
    const uint16_t id = framing == mfrTCP ? NewTransactionId(channel) : 0;
    const std::vector<uint8_t> request = BuildModbusFrame(framing, id, UnitId(), pdu);
    TModbusTask& task = RequestTask();
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    task.SetTCP(framing == mfrTCP);
    task.SetTCPID(id);
    block->SetFail(false);
    Resend(task, *block);
}

// ---- the answer step ----

void TEnronDevice::ProcessAnswer()
{
    // Null when there is no finished request to handle, or when its block is not of this type.
    auto* block = dynamic_cast<TEnronBlock*>(TakeFinishedRequest());
    if (!block)
        return;
    TModbusTask& task = RequestTask();
    // Silence is a communication failure, but it counts neither as a received nor as a bad packet.
    if (task.RecSize() == 0) {
        RetryOrFail(*block, OPC_QUALITY_COMM_FAILURE);
        return;
    }
    CountReceivedPacket();
    TModbusAnswerExpectation expected;
    expected.Framing = FramingFor(CurrChannel());
    expected.TransactionId = LastTransactionId(CurrChannel());
    expected.UnitId = UnitId();
    expected.Function = block->Cmd();
    expected.Count = block->Count();
    // A point may hold several registers, so the answer's length need not follow from the count;
    // TakeReadData checks it against the range instead.
    expected.AnyRegisterCount = true;
    const TModbusAnswer answer = CheckModbusAnswer(task.RecBuff(), expected);

    uint16_t quality = OPC_QUALITY_COMM_FAILURE;
    switch (answer.Result) {
    case marGood:
        // The comma expression makes a write echo count as taken in every case, while a read may
        // still be refused by TakeReadData.
        if (IsModbusReadFunction(block->Cmd()) ? TakeReadData(*block, answer.Data) : (TakeWriteEcho(*block), true))
            return;
        break; // data that do not fit the block: a bad packet, not logged
    case marException:
        block->SetModbusError(answer.ExceptionCode);
        // Puts the try counter at its limit: the device has answered and declined, which is unlike
        // a lost packet.
        block->SetTryCounter(block->TryCount());
        quality = OPC_QUALITY_DEVICE_FAILURE;
        break;
    case marUnitId:
    case marFunction:
        // The answer came from another unit or function, so an exception code kept from before no
        // longer applies.
        block->SetModbusError(0);
        quality = OPC_QUALITY_DEVICE_FAILURE;
        break;
    default: break;
    }
    if (const std::string text = ModbusAnswerPlainText(answer); !text.empty())
        LogMessage(text);
    CountBadPacket();
    RetryOrFail(*block, quality);
}

bool TEnronDevice::TakeReadData(TEnronBlock& block, std::span<const uint8_t> data)
{
    const uint16_t image = ImageAddress(block.StartReg());
    // Relies on the space types being numbered in the order of read functions 1 to 4; reordering
    // that enum would send data to the wrong space.
    const TModbusSpaceType space = static_cast<TModbusSpaceType>(block.Cmd() - 1);
    uint32_t count = block.Count();
    if (!IsBitFunction(block.Cmd())) {
        // As many registers as the answer gives, but never past the block's range.
        count = static_cast<uint32_t>(data.size() / 2);
        const TEnronSpace* range = FindSpace(block.StartReg());
        // Registers from the block's start to the end of its range: start 7008, end 7010 and size
        // 2 leave room for 6. A start outside every range leaves 0, so the answer is refused.
        const uint32_t room = range ? (uint32_t{range->EndReg()} - block.StartReg() + 1) * range->FPointSize : 0;
        if (count == 0 || count > room)
            return false;
    }
    // Data and quality enter the image before DecodeTags, which reads the tag values from there.
    ModbusSpace().BuffToSpace(image, static_cast<uint16_t>(count), space, data);
    ModbusSpace().QualityToSpace(image, static_cast<uint16_t>(count), space, OPC_QUALITY_GOOD);
    block.SetTryCounter(0);
    block.SetModbusError(0);
    block.SetLastPollTime(TickCount64());
    CountGoodPacket();
    block.SetQuality(OPC_QUALITY_GOOD);
    DecodeTags(&block);
    EndSuccessfulRequest(block);
    // Comes last, as the block must not be used once it is removed.
    if (block.Temporary())
        RemoveBlock(block);
    return true;
}

uint32_t TEnronDevice::EchoRegisters(const TEnronBlock& block) const
{
    // A single register write carries one register even where the point size is larger.
    return block.Cmd() == kModbusWriteSingleRegister ? 1u : uint32_t{block.Count()} * block.PointSize();
}

void TEnronDevice::TakeWriteEcho(TEnronBlock& block)
{
    const std::span<const uint8_t> data(block.WriteBuff(), block.WriteBuffSize());
    // With no poll to follow, the written data go into the image themselves, so the tags show the
    // new value. Otherwise the image waits for the next read.
    if (!PollAfterWrite()) {
        const uint16_t image = ImageAddress(block.StartReg());
        if (block.Cmd() == kModbusWriteSingleCoil || block.Cmd() == kModbusWriteMultipleCoils)
            ModbusSpace().BuffToSpace(image, block.Count(), msRC, data);
        else // only what the block holds, whatever the point
            ModbusSpace().BuffToSpace(image, static_cast<uint16_t>(EchoRegisters(block)), msRHR, data);
    }
    block.SetTryCounter(0);
    block.SetModbusError(0);
    CountGoodPacket();
    block.SetQuality(OPC_QUALITY_GOOD);
    DecodeTags(&block);
    // The result is reported while the block still exists; RemoveBlock has to stay the final step.
    SetBlockWriteResult(&block, S_OK);
    EndSuccessfulRequest(block);
    RemoveBlock(block);
}

} // namespace quarn
