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

TMerc200Block* BlockOf(const TChannelTask& task)
{
    return static_cast<TMerc200Block*>(static_cast<TBlock*>(task.Data()));
}

bool IsLineLoss(uint16_t quality)
{
    constexpr uint16_t kLineLost = OPC_QUALITY_NOT_CONNECTED | OPC_QUALITY_SENSOR_FAILURE;
    return (quality & kLineLost) == kLineLost;
}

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

void TMercury20x::QueueRequest(TChannelTask& task, TMerc200Block& block, int index)
{
    task.SetData(static_cast<TBlock*>(&block));
    task.SetWriteable(block.Writeable());
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(index));
    task.SetActive(true);
    CountSentPacket();
    if (!QueueTask(task, index))
        task.SetActive(false);
}

// ---- the ready check and the probe ----

bool TMercury20x::CheckReady()
{
    if (CheckChannelReady())
        return true;
    // The write in progress has failed with its task: none of it may go out later.
    DropWriteBlocks();
    return false;
}

void TMercury20x::CheckReserveChannel()
{
    const int other = StandbyChannelToProbe();
    if (other < 0)
        return;
    TChannelTask& probe = *CheckTask();
    if (probe.Data()) {
        probe.SetData(nullptr);
        const std::span<const uint8_t> answer = probe.RecBuff();
        // The address is read only from a frame long enough to hold it.
        const bool answered =
            answer.size() >= kProbeMinSize && CheckCRC16(answer) && BigEndian32(answer) == Address();
        SetChannelConnected(other, answered);
        if (!answered)
            SetSecondChannelFail(true);
        return;
    }
    const uint64_t now = TickCount64();
    const uint64_t since = now - SecondChannelTime();
    if (since < kProbePeriod || (SecondChannelFail() && since < FTryDelay))
        return;
    SetSecondChannelTime(now);
    SetSecondChannelFail(false);
    SendReadRequest(probe, *static_cast<TMerc200Block*>(ReadBlocks().GetItem(0)), other);
}

// ---- writes ----

void TMercury20x::DropWriteBlocks()
{
    for (TBlock* block : WriteBlocks()) {
        block->SetEnable(false);
        static_cast<TMerc200Block*>(block)->WriteTags().Clear();
    }
}

void TMercury20x::StepFailed()
{
    TDevice::StepFailed();
    DropWriteBlocks();
}

void TMercury20x::FailAllWrites()
{
    DropWriteBlocks();
    ClearWriteState();
    FailWriteTasks();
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

void TMercury20x::ProcessWrite()
{
    if (WriteBlocks().Count() == 0 || !EnableTagValue())
        return;
    while (FWriteBlockIndex < WriteBlocks().Count()) {
        auto* block = static_cast<TMerc200Block*>(WriteBlocks().GetItem(FWriteBlockIndex));
        if (block->Enable()) {
            SendWriteRequest(*block);
            return;
        }
        ++FWriteBlockIndex;
    }
    FWriteBlockIndex = 0;
}

void TMercury20x::EndWriteBlock(TMerc200Block& block, HRESULT result)
{
    if (block.Enable())
        SetBlockWriteResult(&block, result);
    block.SetEnable(false);
    block.WriteTags().Clear();
}

// ---- reads ----

void TMercury20x::ProcessRead()
{
    if (ReadBlocks().Count() == 0 || !EnableTagValue())
        return;
    const uint64_t now = TickCount64();
    const int channel = CurrChannel();
    for (;;) {
        if (FBlockIndex >= ReadBlocks().Count()) {
            FBlockIndex = 0;
            return;
        }
        auto* block = static_cast<TMerc200Block*>(ReadBlocks().GetItem(FBlockIndex));
        if (!block->Enable() || (block->PolledOnce() && block->PollOnce())) {
            ++FBlockIndex;
            continue;
        }
        if (block->Fail()) {
            if (now - block->LastPollTime() < block->TryDelay()) {
                ++FBlockIndex;
                continue;
            }
            block->SetFail(false);
        }
        if (now - block->LastPollTime() >= block->GetPeriod(channel)) {
            SendReadRequest(*Task(), *block, channel);
            return;
        }
        ++FBlockIndex;
    }
}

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
    TChannelTask& task = *Task();
    TMerc200Block* block = BlockOf(task);
    if (!block || task.Active())
        return;
    task.SetData(nullptr);
    if (!EnableTagValue())
        return;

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
            SetTagsQuality(OPC_QUALITY_GOOD, block);
            ApplyFailValues(block);
        }
        SetConnectedTag(true);
        SetChannelConnected(CurrChannel(), true);
        if (block->Writeable()) {
            ++FWriteBlockIndex;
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
        ++FWriteBlockIndex;
        EndWriteBlock(*block, E_FAIL);
    } else {
        ++FBlockIndex;
    }
    if (IsLineLoss(quality)) {
        SetChannelConnected(CurrChannel(), false);
        if (ChanelSwitch() != csManual && (ChannelConnected(kMainChannel) || ChannelConnected(kReserveChannel))) {
            SetChangeChannel(true);
            return;
        }
        SetConnectedTag(false);
    }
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
    SetTagsQuality(quality, block);
    ApplyFailValues(block);
}

void TMercury20x::SetTagsQuality(uint16_t quality, TBlock* block)
{
    if (!block) {
        for (int i = 0; i < Tags().Count(); ++i)
            Tags().GetItem(i)->SetQuality(quality);
        return;
    }
    for (int i = 0; i < block->Tags().Count(); ++i) {
        TTag* tag = block->Tags().GetItem(i);
        tag->SetQuality(quality == OPC_QUALITY_GOOD && tag->Value().IsNull() ? OPC_QUALITY_UNCERTAIN : quality);
    }
}

void TMercury20x::ApplyFailValues(TBlock* block)
{
    const TTagsList& tags = block ? block->Tags() : Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        tag->SetFailValue();
        tag->UpdateOnChange();
    }
}

// ---- system tags ----

void TMercury20x::DisablePolling()
{
    for (TBlock* block : ReadBlocks()) {
        if (block->Temporary())
            continue;
        block->SetQuality(OPC_QUALITY_UNCERTAIN);
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
    }
    SetTagsQuality(OPC_QUALITY_UNCERTAIN, nullptr);
    ApplyFailValues(nullptr);
    SetConnectedTag(false);
    SetChannelConnected(kMainChannel, false);
    SetChannelConnected(kReserveChannel, false);
}

void TMercury20x::ProcessSystemTag(TTag& tag)
{
    if (&tag == FIDTag) {
        if (tag.CommandSettled())
            return;
        const Variant written = TakeSystemTagWrite(tag);
        tag.SetValue(written);
        tag.UpdateEventProc(written);
        return;
    }
    if (&tag == EnableTag()) {
        const bool settled = tag.CommandSettled();
        TDevice::ProcessSystemTag(tag);
        if (!settled && !EnableTagValue() && Connected())
            DisablePolling();
        return;
    }
    TDevice::ProcessSystemTag(tag);
}

} // namespace quarn
