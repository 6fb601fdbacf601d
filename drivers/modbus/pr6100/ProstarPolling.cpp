// TProstarPR6100: parameter writes, the write step and the answer step.
#include "drivers/modbus/pr6100/ProstarDevice.h"

#include "drivers/modbus/ModbusAnswer.h"
#include "drivers/modbus/ModbusRequest.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "platform/com/HResult.h"

namespace quarn {

namespace {

// Marks the blocks that carry a motor command. Parameter writes get no such name, and the answer
// and failure steps tell the two apart by it.
const char* const kControlBlock = "Control";
// Read answers carry the registers from this byte of the frame on.
constexpr size_t kDataOffset = 4;

int ControlBlocks(TBlocksList& blocks)
{
    int count = 0;
    for (const TBlock* block : blocks)
        count += block->Name() == kControlBlock;
    return count;
}

} // namespace

// Takes the queued tags out under the device lock, then builds one write block per tag without
// holding it. The queue is cleared within the same lock, so a tag queued later waits for the next
// call instead of being wiped unseen.
void TProstarPR6100::BuildWriteBlocks()
{
    std::vector<TModbusRegister*> written;
    {
        TDeviceLockGuard lock;
        for (int i = 0; i < WriteTags().Count(); ++i) {
            TTag* tag = WriteTags().GetItem(i);
            auto* param = dynamic_cast<TModbusRegister*>(tag);
            if (!param) {
                SetWriteResult(tag, E_FAIL);
                continue;
            }
            written.push_back(param);
        }
        WriteTags().Clear();
    }
    for (TModbusRegister* tag : written) {
        uint16_t word = 0;
        // A missing or unconvertible value fails this tag alone; the loop goes on with the others.
        try {
            const Variant value = tag->WriteValue();
            if (value.IsNull() || value.IsEmpty())
                throw Exception("нет значения для записи");
            word = static_cast<uint16_t>(value.AsInteger());
            // A bit field changes only its own bits; the rest comes from the word held in the
            // register space, not from a fresh read. With bits 4 to 6, value 5 and current word
            // 0x1203, the mask is 0x0070, the shifted value 0x0050 and the result 0x1253.
            if (tag->EnableBits()) {
                uint16_t mask = 0;
                for (int bit = tag->FirstBit(); bit <= tag->LastBit() && bit < 16; ++bit)
                    mask = static_cast<uint16_t>(mask | 1u << bit);
                const uint16_t shifted = tag->FirstBit() < 16 ? static_cast<uint16_t>(word << tag->FirstBit()) : 0;
                const uint16_t current = ModbusSpace().WordFromSpace(tag->Addr(), msRHR, mf_10);
                word = static_cast<uint16_t>((current & ~mask) | (shifted & mask));
            }
        } catch (const std::exception& e) {
            SetWriteResult(tag, E_FAIL);
            AddAppLog("Запись в тег \"" + std::string(tag->FullName()) + "\" невозможна: " + e.what());
            continue;
        }
        // The parameter's register and the next one, written as zero.
        uint8_t data[4] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0, 0};
        // This format sends the low byte first: 0x1234 goes out as 34 12. The zero word needs no
        // swap.
        if (tag->DataFormat() == mf_01)
            std::swap(data[0], data[1]);
        auto block = std::make_unique<TModbusBlock>();
        block->SetTemporary(true);
        block->SetEnable(true);
        block->SetWriteable(true);
        block->SetQuality(OPC_QUALITY_UNCERTAIN);
        block->SetRange(tag->WriteAddr(), 2);
        block->SetCmd(kModbusWriteMultipleRegisters);
        block->SetTryCount(FTryCount);
        block->SetTryDelay(FTryDelay);
        block->SetWriteBuff(data, sizeof data);
        block->Tags().Add(tag);
        WriteBlocks().Add(block.release());
    }
    // Without a read-back, ProcessAnswer copies the written words into the register space itself.
    if (!PollAfterWrite())
        return;
    for (TModbusRegister* tag : written) {
        if (tag->OnlyForWrite())
            continue;
        auto block = std::make_unique<TModbusBlock>();
        block->SetTemporary(true);
        block->SetEnable(true);
        block->SetQuality(OPC_QUALITY_UNCERTAIN);
        // Reads at Addr(), which can differ from the WriteAddr() used above, and only the
        // parameter's own register.
        block->SetRange(tag->Addr(), 1);
        block->SetCmd(kModbusReadHoldingRegisters);
        block->SetTryCount(FTryCount);
        block->SetTryDelay(FTryDelay);
        block->Tags().Add(tag);
        ReadBlocks().Add(block.release());
    }
}

// Sends the first queued block only. The block stays in the list while its answer is awaited, and
// ProcessAnswer removes it after success.
void TProstarPR6100::ProcessWrite()
{
    if (!EnableTagValue() || WriteBlocks().Count() == 0)
        return;
    SendWriteRequest(*static_cast<TModbusBlock*>(WriteBlocks().GetItem(0)));
}

// Takes one finished request through its checks: silence, frame location, unit, exception,
// function and size. Only an answer that passes them all reaches the register space; a failed one
// leaves through EndFailedRequest.
void TProstarPR6100::ProcessAnswer()
{
    TModbusBlock* block = TakeFinishedRequest();
    if (!block)
        return;
    TModbusTask& task = RequestTask();
    if (task.RecSize() == 0) { // silence keeps its quality 8, but through every try the line is lost
        EndFailedRequest(*block, OPC_QUALITY_NOT_CONNECTED, true);
        return;
    }
    CountReceivedPacket();
    const std::span<const uint8_t> answer = task.RecBuff();
    const TModbusFraming framing = FramingFor(CurrChannel());
    TModbusFrameLocation location = ModbusFramingRules(framing).LocateFrame(answer, LastTransactionId(CurrChannel()));
    // The converter's header counts exactly what follows it: more bytes than
    // it declares make the answer as wrong as fewer.
    if (framing == mfrTCP && location.Fault == mffNone && location.Length != answer.size() - kMBAPHeaderSize)
        location.Fault = mffMBAPLength;
    TModbusAnswer checked;
    uint16_t quality = OPC_QUALITY_COMM_FAILURE;
    std::string text;
    std::span<const uint8_t> data;
    if (location.Fault != mffNone) {
        checked.Result = location.Fault == mffCRC           ? marCRC
                         : location.Fault == mffTooShort    ? marTooShort
                         : location.Fault == mffMBAPLength  ? marMBAPLength
                                                            : marTransactionId;
        text = ModbusAnswerPlainText(checked);
    } else {
        const bool read = IsModbusReadFunction(block->Cmd());
        // A read of one register needs 4 + 2 = 6 bytes; a write answer needs only its unit and
        // function bytes.
        const size_t needed = read ? kDataOffset + size_t{block->Count()} * 2 : 2;
        size_t length = location.Length;
        // A CRC with zero bytes closes early: the zeros after it may still be the frame's.
        if (length < needed)
            length = std::min(needed, length + location.ZeroBytesAfter);
        const std::span<const uint8_t> frame = answer.subspan(location.Offset, length);
        // Stands for answers that arrived but are wrong: another unit, an exception or another
        // function. The size checks below set a communication failure instead.
        quality = OPC_QUALITY_DEVICE_FAILURE;
        if (frame.size() < 2) {
            quality = OPC_QUALITY_COMM_FAILURE;
            text = "Слишком маленький пакет с данными!";
        } else if (frame[0] != UnitId()) {
            checked.Result = marUnitId;
            text = ModbusAnswerPlainText(checked);
        } else if (frame[1] & 0x80) {
            // The exception code follows the function byte and is taken as 0 if cut off. Raising
            // the counter to its limit marks the tries as used up, because the converter did
            // answer and refused. No text is set, so this step logs nothing.
            block->SetModbusError(frame.size() > 2 ? frame[2] : 0);
            block->SetTryCounter(block->TryCount());
        } else if (frame[1] != block->Cmd()) {
            checked.Result = marFunction;
            text = ModbusAnswerPlainText(checked);
        } else if (frame.size() < needed) {
            quality = OPC_QUALITY_COMM_FAILURE;
            text = "Размер данных в ответе не соответствует запросу!";
        } else {
            if (read)
                data = frame.subspan(kDataOffset, size_t{block->Count()} * 2);
            quality = OPC_QUALITY_GOOD;
        }
    }
    if (quality != OPC_QUALITY_GOOD) {
        if (!text.empty())
            LogMessage(text);
        CountBadPacket();
        EndFailedRequest(*block, quality);
        return;
    }

    const bool control = block->Name() == kControlBlock && block->Writeable();
    if (IsModbusReadFunction(block->Cmd())) {
        // The cast relies on the space enumerators matching the read function codes less one:
        // function 3 gives 2.
        const auto space = static_cast<TModbusSpaceType>(block->Cmd() - 1);
        ModbusSpace().BuffToSpace(block->StartReg(), block->Count(), space, data);
        ModbusSpace().QualityToSpace(block->StartReg(), block->Count(), space, OPC_QUALITY_GOOD);
        block->SetLastPollTime(TickCount64());
    } else if (!PollAfterWrite()) {
        // For a parameter write the count includes the zero word, so the next register's copy
        // becomes zero as well.
        ModbusSpace().BuffToSpace(block->StartReg(), block->Count(), msRHR,
                                  std::span<const uint8_t>(block->WriteBuff(), block->WriteBuffSize()));
    }
    block->SetTryCounter(0);
    block->SetModbusError(0);
    CountGoodPacket();
    block->SetQuality(OPC_QUALITY_GOOD);
    DecodeTags(block);
    if (control && block->WriteBuffSize() >= 4) {
        const uint8_t* sent = block->WriteBuff();
        // Bytes 00 12 13 88 give command 18, which is run, and 5000 / 100 = 50 Hz. They come from
        // the block that was sent, so they show what was accepted even if other values have been
        // requested since.
        FAcceptedStart = (sent[0] << 8 | sent[1]) == kRunCommand;
        FAcceptedFreq = static_cast<float>((sent[2] << 8 | sent[3]) / 100.0);
        if (FControlsPending > 0)
            --FControlsPending;
    }
    if (block->Temporary() && block->Writeable())
        SetBlockWriteResult(block, S_OK);
    EndSuccessfulRequest(*block);
    // Removal comes last because the steps above, including the write result, still use the block.
    if (block->Temporary())
        RemoveBlock(*block);
}

// RetryOrFail can drop the block from its list, so the block must not be used after it. Comparing
// the number of control blocks before and after shows whether a command was given up; while it is
// still queued for another try, the count stays the same and the control tags are left alone.
void TProstarPR6100::EndFailedRequest(TModbusBlock& block, uint16_t quality, bool unanswered)
{
    const int before = ControlBlocks(WriteBlocks());
    RetryOrFail(block, quality, unanswered);
    if (ControlBlocks(WriteBlocks()) < before) {
        if (FControlsPending > 0)
            --FControlsPending;
        RestoreControl("преобразователь не принял команду управления");
    }
}

} // namespace quarn
