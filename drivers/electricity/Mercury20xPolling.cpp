// TMercury20x on the polling thread: the ready check, the probe of the
// other channel, the write intake, the read and write steps, the answer
// step with its repeats, and the system-tag commands.
#include "drivers/electricity/Mercury20x.h"

#include "drivers/electricity/Mercury20xFrame.h"
#include "drivers/modbus/ModbusCRC.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"

namespace quarn {

namespace {

constexpr size_t kProbeMinSize = 7; // address, command echo and CRC

uint32_t BigEndian32(std::span<const uint8_t> bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

} // namespace

// ---- requests ----

void TMercury20x::SendReadRequest(TChannelTask& task, TMerc200Block& block, int index)
{
    uint8_t subCmd = 0;
    if (block.Tags().Count() > 0)
        if (const auto* tag = dynamic_cast<const TMerc200Tag*>(block.Tags().GetItem(0)); tag && tag->Param())
            subCmd = tag->Param()->SubCmd();
    const std::vector<uint8_t> request = Merc200ReadRequest(Address(), block.Cmd(), subCmd);
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    QueueRequest(task, block, index);
}

void TMercury20x::SendWriteRequest(TMerc200Block& block)
{
    std::vector<TMerc200WriteItem> items;
    const TMerc200Param* firstParam = nullptr;
    for (int i = 0; i < block.WriteTags().Count(); ++i) {
        auto* tag = dynamic_cast<TMerc200Tag*>(block.WriteTags().GetItem(i));
        if (!tag || !tag->Param())
            continue;
        if (!firstParam)
            firstParam = tag->Param();
        items.push_back({&tag->Param()->Row(), tag->WriteValue()});
    }
    std::span<const uint8_t> stored;
    if (firstParam && firstParam->ReadBlock())
        stored = firstParam->ReadBlock()->DataBuff();
    std::vector<uint8_t> request;
    std::string fault;
    TMerc200Compose composed = mwNothing;
    // Before its read block has answered, such a write would send zeros for
    // the fields it keeps (the other zones of the day, the other holidays).
    const bool unread = firstParam && firstParam->ReadBlock() && stored.empty() &&
                        Merc200WriteKeepsReadFields(firstParam->WriteCmd());
    if (firstParam && !unread)
        composed = Merc200WriteRequest(Address(), firstParam->WriteCmd(), stored, items, request, fault);
    // A value that cannot be sent, or a command that sends nothing: the client gets E_FAIL.
    if (composed != mwRequest) {
        EndWriteBlock(block, E_FAIL);
        return;
    }
    // The latch reset is a command: it acts once.
    if (firstParam->WriteCmd() == 0x0C)
        block.WriteTags().GetItem(0)->SetWriteValue(Variant(false));
    block.SetTryCounter(0);
    Task()->SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    QueueRequest(*Task(), block, CurrChannel());
}

// ---- the probe ----

bool TMercury20x::ProbeAnswerGood(std::span<const uint8_t> answer) const
{
    // The address is read only from a frame long enough to hold it.
    return answer.size() >= kProbeMinSize && CheckCRC16(answer) && BigEndian32(answer) == Address();
}

// ---- writes ----

void TMercury20x::DropWriteBlocks()
{
    for (TBlock* block : WriteBlocks()) {
        block->SetEnable(false);
        static_cast<TMerc200Block*>(block)->WriteTags().Clear();
    }
}

void TMercury20x::TakeWriteTask()
{
    // Nothing is sent while polling is off: no client may wait for it.
    if (!EnableTagValue()) {
        if (WriteTasksCount() > 0 || WriteTags().Count() > 0 || HasWriteBlocks())
            FailAllWrites();
        return;
    }
    const bool inProgress = WriteTags().Count() > 0 || HasWriteBlocks();
    if (inProgress && WriteTasksCount() > 0) {
        // While a write is in progress the intake only ends its task when the
        // client cancelled it; its remaining blocks must not go out then.
        TDeviceLockGuard lock;
        const int pending = WriteTasksCount();
        TDevice::TakeWriteTask();
        if (WriteTasksCount() < pending) {
            DropWriteBlocks();
            return;
        }
    } else if (!inProgress) {
        TDevice::TakeWriteTask();
    }
    if (WriteTags().Count() == 0 || HasWriteBlocks())
        return;
    TMerc200Block* chosen = nullptr;
    for (int i = 0; i < WriteTags().Count() && !chosen; ++i) {
        const auto* tag = dynamic_cast<const TMerc200Tag*>(WriteTags().GetItem(i));
        if (tag && tag->Param())
            chosen = tag->Param()->WriteBlock();
    }
    if (chosen) {
        chosen->WriteTags().Clear();
        chosen->SetEnable(true);
    }
    for (int i = 0; i < WriteTags().Count();) {
        auto* tag = dynamic_cast<TMerc200Tag*>(WriteTags().GetItem(i));
        TMerc200Block* block = tag && tag->Param() ? tag->Param()->WriteBlock() : nullptr;
        if (!block) {
            WriteTags().Delete(i); // stays E_FAIL
        } else if (block == chosen) {
            chosen->WriteTags().Add(tag);
            WriteTags().Delete(i);
        } else {
            ++i;
        }
    }
}

void TMercury20x::EndWriteBlock(TMerc200Block& block, HRESULT result)
{
    if (block.Enable())
        SetBlockWriteResult(&block, result);
    block.SetEnable(false);
    block.WriteTags().Clear();
}

// ---- reads ----

// ---- answers ----

void TMercury20x::LogAnswerError(const std::string& text) const
{
    AddAppLog("Канал: " + ActiveChannelName() + "; Устройство: " + Name() + ", " + text);
}

uint16_t TMercury20x::ParseReadAnswer(TMerc200Block& block, std::span<const uint8_t> frame)
{
    block.SetDataBuff(frame);
    if (!Merc200AnswerLengthFits(block.Cmd(), frame.size()))
        return OPC_QUALITY_DEVICE_FAILURE;
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TMerc200Tag*>(block.Tags().GetItem(i));
        if (!tag || !tag->Param())
            continue;
        Variant value;
        const bool readOnly = tag->AccessType() == atRead || tag->OnlyForRead();
        if (!Merc200DecodeValue(tag->Param()->Row(), frame, tag->vType(), readOnly, value))
            continue;
        try {
            tag->SetValue(value);
        } catch (const std::exception&) {
            tag->SetValue(Variant::Null()); // the tag's type cannot hold it
        }
    }
    return OPC_QUALITY_GOOD;
}

uint16_t TMercury20x::ParseWriteAnswer(TMerc200Block& block)
{
    if (block.Tags().Count() > 0)
        if (const auto* tag = dynamic_cast<const TMerc200Tag*>(block.Tags().GetItem(0)); tag && tag->Param())
            if (TMerc200Block* read = tag->Param()->ReadBlock())
                read->SetLastPollTime(0); // read back at the next read step
    return OPC_QUALITY_GOOD;
}

void TMercury20x::ProcessAnswer()
{
    auto* block = static_cast<TMerc200Block*>(TakeAnswerBlock());
    if (!block)
        return;
    TChannelTask& task = *Task();

    uint16_t quality = OPC_QUALITY_COMM_FAILURE;
    if (task.RecSize() > 0) {
        CountReceivedPacket();
        const TMerc200Answer answer = Merc200CheckAnswer(task.RecBuff(), Address(), block->Cmd());
        if (answer.Result != mcOk) {
            LogAnswerError(Merc200CheckText(answer.Result));
            CountBadPacket();
        } else {
            CountGoodPacket();
            quality = block->Writeable() ? ParseWriteAnswer(*block) : ParseReadAnswer(*block, answer.Frame);
        }
    }
    const bool ok = quality == OPC_QUALITY_GOOD;
    if (ok) {
        block->SetQuality(OPC_QUALITY_GOOD);
        block->SetLastPollTime(TickCount64());
        block->SetTryCounter(0);
        if (!block->Writeable()) {
            SetBlockTagsQuality(OPC_QUALITY_GOOD, block);
            ReportTags(block->Tags());
        }
        SetConnectedTag(true);
        SetChannelConnected(CurrChannel(), true);
        if (block->Writeable()) {
            ++FWriteIndex;
            EndWriteBlock(*block, S_OK);
        } else {
            ++FBlockIndex;
        }
        block->SetFail(false);
        block->SetPolledOnce(block->PollOnce());
        return;
    }
    if (block->TryCounter() < FTryCount) {
        block->SetTryCounter(block->TryCounter() + 1);
        QueueRequest(task, *block, CurrChannel()); // the same bytes again
        return;
    }
    if (block->Writeable()) {
        ++FWriteIndex;
        EndWriteBlock(*block, E_FAIL);
    } else {
        ++FBlockIndex;
    }
    if (LineLost(quality))
        return;
    SetBlocksFail(block, quality);
}

// ---- qualities ----

void TMercury20x::SetBlocksFail(TBlock* block, uint16_t quality)
{
    if (!block) {
        for (TBlock* each : ReadBlocks())
            SetBlocksFail(each, quality);
        return;
    }
    if (block->Writeable())
        return;
    TDevice::SetBlocksFail(block, quality);
    SetBlockTagsQuality(quality, block);
    ReportTags(block->Tags());
}

// ---- system tags ----

void TMercury20x::ProcessSystemTag(TTag& tag)
{
    if (&tag == FIDTag) {
        AcceptSettingWrite(tag);
        return;
    }
    TPolledMeter::ProcessSystemTag(tag);
}

} // namespace quarn
