// TWAKEDevice on the polling thread: the answer step with its retries, the
// read and write steps, the write intake, the ready check and the echo that
// probes the other channel.
#include "drivers/field/wake/WAKEDevice.h"

#include "drivers/field/wake/WAKEFrame.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "platform/Clock.h"
#include "platform/TextEncoding.h"
#include "platform/com/HResult.h"

#include <algorithm>

namespace quarn {

namespace {

// With now 5000, last 4200 and period 1000 only 800 ms have passed, so it is not due. A last time
// of 0 makes a block due as soon as the tick count reaches the period, which WriteDone uses to
// force a read.
bool PeriodPassed(uint64_t now, uint64_t last, uint32_t period) { return now - last >= period; }

} // namespace

uint8_t TWAKEDevice::Address() const
{
    try {
        // The cast keeps the low eight bits, so 300 becomes 44. A value that cannot be converted
        // falls back to FID.
        return static_cast<uint8_t>(IDTag()->Value().AsUInt64());
    } catch (const std::exception&) {
        return FID;
    }
}

TWAKEDevice::TWriteState& TWAKEDevice::WriteState(const TWAKEBlock& block)
{
    // The state is keyed by the block's address and created on first use, so callers need not
    // register a block.
    return FWrites[&block];
}

std::vector<TTag*>& TWAKEDevice::WrittenTags(const TWAKEBlock& block) { return WriteState(block).Tags; }

void TWAKEDevice::EnableWrite(TWAKEBlock& block, TTag& tag)
{
    TWriteState& state = WriteState(block);
    // Only an idle block starts a new write with a fresh phase and retry count. Tags that arrive
    // while the block is enabled join the write in progress and share its result.
    if (!block.Enable()) {
        state.Tags.clear();
        // With a refresh block the device's current record is read first, and the write is built
        // from it in ProcessAnswer.
        state.Phase = RefreshBlock(block) ? wpRefresh : wpSend;
        block.SetTryCounter(0);
        block.SetFail(false);
    }
    block.SetEnable(true);
    block.SetLastPollTime(0);
    if (std::find(state.Tags.begin(), state.Tags.end(), &tag) == state.Tags.end())
        state.Tags.push_back(&tag);
}

// ---- requests ----

bool TWAKEDevice::SendBlockRequest(TChannelTask& task, TWAKEBlock& request, TWAKEBlock& dataBlock, int index)
{
    // Empty data and no data differ: an empty vector is a valid request with N = 0, while nullopt
    // means the request cannot be built.
    std::optional<std::vector<uint8_t>> data;
    switch (request.Cmd()) {
    case kWakeCmdEcho:
        data = WakeEchoData();
        break;
    case kWakeCmdInfo:
    case kWakeCmdWord:
        data.emplace();
        break;
    default:
        data = RequestData(request);
        break;
    }
    const auto frame = data ? WakeRequest(Address(), request.Cmd(), *data) : std::nullopt;
    if (!frame) {
        // Disabling the block keeps ProcessRead from trying the same impossible request on each
        // pass.
        request.SetEnable(false);
        return false;
    }
    const std::vector<uint8_t> stuffed = WakeStuff(*frame);
    task.SetSendBuff(stuffed.data(), static_cast<uint32_t>(stuffed.size()));
    // The queued block is dataBlock, not request. For a refresh the two differ: the record's
    // command goes out, but the answer comes back under the write block.
    QueueRequest(task, dataBlock, index);
    return true;
}

void TWAKEDevice::SendWrite(TChannelTask& task, TWAKEBlock& block, int index)
{
    const auto frame =
        WakeRequest(Address(), block.Cmd(), std::span<const uint8_t>(block.WriteBuff(), block.WriteBuffSize()));
    // WakeRequest gives nothing when the buffer holds more than 255 bytes, so the write ends here
    // with a failure for its tags.
    if (!frame) {
        WriteFailed(block, OPC_QUALITY_DEVICE_FAILURE);
        return;
    }
    const std::vector<uint8_t> stuffed = WakeStuff(*frame);
    task.SetSendBuff(stuffed.data(), static_cast<uint32_t>(stuffed.size()));
    QueueRequest(task, block, index);
}

// ---- the answer step ----

void TWAKEDevice::ProcessAnswer()
{
    auto* block = static_cast<TWAKEBlock*>(TakeAnswerBlock());
    if (!block)
        return;
    TChannelTask& task = *Task();
    // In the refresh phase the queued write block stands for its record, so the answer is checked
    // and decoded against the record's block and command.
    const bool refresh = block->Writeable() && WriteState(*block).Phase == wpRefresh;
    TWAKEBlock* answered = refresh ? RefreshBlock(*block) : block;
    // Stays in force for an empty answer and for a failed frame check; an answer that is sound but
    // cannot be decoded gets its code from ParseAnswer or the handler below.
    uint16_t code = OPC_QUALITY_COMM_FAILURE;
    if (task.RecSize() > 0 && answered) {
        CountReceivedPacket();
        std::vector<uint8_t> frame;
        const TWakeCheck check = WakeCheckAnswer(task.RecBuff(), Address(), answered->Cmd(), frame);
        if (check != wcOk) {
            LogMessage(WakeCheckText(check));
        } else if (block->Writeable() && !refresh) {
            // A write is confirmed by a frame that passes the checks; its data is not decoded.
            code = OPC_QUALITY_GOOD;
        } else {
            try {
                // An exception while decoding counts as a bad answer and goes through the same
                // retries, instead of leaving the polling step.
                code = ParseAnswer(frame, *answered);
            } catch (const std::exception&) {
                code = OPC_QUALITY_DEVICE_FAILURE;
            }
        }
        if (code != OPC_QUALITY_GOOD)
            CountBadPacket();
    }
    if (code == OPC_QUALITY_GOOD) {
        block->SetFail(false);
        // Set only for blocks polled once, which ProcessRead then skips.
        block->SetPolledOnce(block->PollOnce());
        if (refresh) {
            ReadTaken(*answered, code);
            // The write that follows gets its own full set of retries. The block stays enabled, so
            // ProcessWrite finds it in phase wpSend and sends it.
            block->SetTryCounter(0);
            if (BuildWrite(*block))
                WriteState(*block).Phase = wpSend;
            else
                WriteFailed(*block, OPC_QUALITY_DEVICE_FAILURE);
        } else if (block->Writeable()) {
            WriteDone(*block);
        } else {
            ReadTaken(*block, code);
        }
        SetChannelConnected(CurrChannel(), true);
        ++FReadIndex;
        CountGoodPacket();
        return;
    }
    // A block disabled while its request was out is neither retried nor failed.
    if (!block->Enable())
        return;
    // Starting from 0 with a TryCount of 3, the counter allows three repeats, four sendings in
    // all. A block already marked as failed gets no repeats.
    if (block->TryCounter() < block->TryCount() && !block->Fail()) {
        block->SetTryCounter(block->TryCounter() + 1);
        QueueRequest(task, *block, CurrChannel()); // the same bytes again
        return;
    }
    if (block->Writeable()) {
        WriteFailed(*block, code);
        return;
    }
    // The index moves on first, so a block that does not answer cannot hold up the ones after it.
    ++FReadIndex;
    FailRequest(block, code);
}

void TWAKEDevice::ReadTaken(TWAKEBlock& block, uint16_t code)
{
    // Quality is set before the tags are reported, so that the report carries it. Runs for refresh
    // reads as well, which therefore restart the record's poll period.
    SetBlockTagsQuality(code, &block);
    ReportTags(block.Tags());
    block.SetQuality(code);
    block.SetLastPollTime(TickCount64());
    block.SetTryCounter(0);
    SetConnectedTag(true);
}

void TWAKEDevice::WriteDone(TWAKEBlock& block)
{
    TWriteState& state = WriteState(block);
    block.SetEnable(false);
    state.Phase = wpIdle;
    if (!state.Tags.empty()) {
        TTag* first = state.Tags.front();
        const auto* bound = dynamic_cast<const TParamTag*>(first);
        TBlock* read = bound && bound->Param() ? bound->Param()->ReadBlock() : nullptr;
        // The first tag decides for the whole block: either all tags take their written values at
        // once, or the read block is made due and the device's own values follow.
        if (first->OnlyForWrite() || !PollAfterWrite() || !read) {
            for (TTag* tag : state.Tags) {
                tag->SetValue(tag->WriteValue());
                tag->UpdateOnChange();
            }
        } else {
            read->SetLastPollTime(0);
        }
    }
    // The results need the tag list, so it is cleared last.
    for (TTag* tag : state.Tags)
        SetWriteResult(tag, S_OK);
    state.Tags.clear();
}

void TWAKEDevice::WriteFailed(TWAKEBlock& block, uint16_t quality)
{
    TWriteState& state = WriteState(block);
    // Two sets of tags are meant: those of this write get the failed result, while every tag of
    // the block gets the quality.
    for (TTag* tag : state.Tags)
        SetWriteResult(tag, E_FAIL);
    for (int i = 0; i < block.Tags().Count(); ++i)
        block.Tags().GetItem(i)->SetQuality(quality);
    ReportTags(block.Tags());
    block.SetEnable(false);
    state.Phase = wpIdle;
    state.Tags.clear();
}

// A write that can no longer go out (the line is lost, polling is off)
// ends now rather than being sent later to a client that was told it failed.
void TWAKEDevice::DropWrites(uint16_t quality)
{
    for (TBlock* block : WriteBlocks())
        if (block->Enable())
            WriteFailed(*static_cast<TWAKEBlock*>(block), quality);
}

void TWAKEDevice::SetBlocksFail(TBlock* block, uint16_t quality)
{
    // The base handles the call without a block alone; a given block also has its tags marked and
    // reported.
    TDevice::SetBlocksFail(block, quality);
    if (!block)
        return;
    SetBlockTagsQuality(quality, block);
    ReportTags(block->Tags());
}

// ---- decoding of the commands every WAKE device knows ----

uint16_t TWAKEDevice::ParseAnswer(std::span<const uint8_t> frame, TWAKEBlock& block)
{
    const std::span<const uint8_t> data = WakeData(frame);
    Variant value;
    switch (block.Cmd()) {
    case kWakeCmdEcho:
        // An echo carries no tag value, so passing the frame checks is enough.
        return OPC_QUALITY_GOOD;
    case kWakeCmdInfo: {
        // Without a zero byte the text runs to the end of the data.
        const auto end = std::find(data.begin(), data.end(), uint8_t{0});
        value = Variant(AnsiToUtf8(std::string(data.begin(), end)));
        break;
    }
    case kWakeCmdWord:
        if (data.size() < 2)
            return OPC_QUALITY_DEVICE_FAILURE;
        // Low byte first: 34h 12h gives 1234h.
        value = Variant(static_cast<unsigned short>(data[0] | data[1] << 8));
        break;
    default:
        return OPC_QUALITY_DEVICE_FAILURE;
    }
    for (int i = 0; i < block.Tags().Count(); ++i) {
        block.Tags().GetItem(i)->SetValue(value);
        block.Tags().GetItem(i)->SetQuality(OPC_QUALITY_GOOD);
    }
    return OPC_QUALITY_GOOD;
}

// ---- read and write steps ----

void TWAKEDevice::ProcessRead()
{
    if (ReadBlocks().Count() == 0 || !EnableTagValue())
        return;
    // A finished or shrunken list costs one step: the index returns to 0 and polling resumes at
    // the next call.
    if (FReadIndex < 0 || FReadIndex >= ReadBlocks().Count()) {
        FReadIndex = 0;
        return;
    }
    const uint64_t now = TickCount64();
    const int channel = CurrChannel();
    for (; FReadIndex < ReadBlocks().Count(); ++FReadIndex) {
        auto* block = static_cast<TWAKEBlock*>(ReadBlocks().GetItem(FReadIndex));
        if (!block->Enable() || (block->PollOnce() && block->PolledOnce()))
            continue;
        // A failed block must wait out its retry delay and then also pass the period test below,
        // so the longer of the two applies.
        if (block->Fail() && now - block->LastPollTime() < block->TryDelay())
            continue;
        if (!PeriodPassed(now, block->LastPollTime(), block->GetPeriod(channel)))
            continue;
        // The index stays on the block that was sent; ProcessAnswer advances it once the answer is
        // settled.
        if (SendBlockRequest(*Task(), *block, *block, channel))
            return;
    }
    FReadIndex = 0;
}

void TWAKEDevice::ProcessWrite()
{
    if (!EnableTagValue()) {
        DropWrites(OPC_QUALITY_UNCERTAIN);
        return;
    }
    // Every write task was ended elsewhere (a step that failed): the blocks
    // it left must not go out later.
    if (WriteTasksCount() == 0)
        ForgetWrites();
    if (FWriteIndex < 0 || FWriteIndex >= WriteBlocks().Count())
        FWriteIndex = 0;
    for (; FWriteIndex < WriteBlocks().Count(); ++FWriteIndex) {
        auto* block = static_cast<TWAKEBlock*>(WriteBlocks().GetItem(FWriteIndex));
        if (!block->Enable())
            continue;
        if (WriteState(*block).Phase == wpRefresh) {
            TWAKEBlock* record = RefreshBlock(*block);
            if (!record || !SendBlockRequest(*Task(), *record, *block, CurrChannel()))
                WriteFailed(*block, OPC_QUALITY_DEVICE_FAILURE);
        } else {
            SendWrite(*Task(), *block, CurrChannel());
        }
        // One request at a time: the loop leaves when the task is active or holds data, and
        // otherwise goes on to the next enabled block.
        if (Task()->Active() || Task()->Data())
            return;
    }
    FWriteIndex = 0;
}

void TWAKEDevice::TakeWriteTask()
{
    if (HasWriteBlocks()) {
        // Under the lock no task arrives meanwhile: one that leaves the queue
        // now while blocks are out was cancelled by its client.
        TDeviceLockGuard lock;
        const int pending = WriteTasksCount();
        TDevice::TakeWriteTask();
        if (WriteTasksCount() < pending)
            ForgetWrites();
    } else {
        TDevice::TakeWriteTask();
    }
    if (WriteTags().Count() > 0)
        PrepareWrites();
}

void TWAKEDevice::StepFailed()
{
    // The blocks must not outlive the write tasks that the failed step ended.
    TDevice::StepFailed();
    ForgetWrites();
}

// Sets no write results, unlike WriteFailed: the tasks behind these blocks are already gone.
void TWAKEDevice::ForgetWrites()
{
    for (TBlock* block : WriteBlocks()) {
        if (!block->Enable())
            continue;
        block->SetEnable(false);
        TWriteState& state = WriteState(*static_cast<TWAKEBlock*>(block));
        state.Phase = wpIdle;
        state.Tags.clear();
    }
}

void TWAKEDevice::PrepareWrites()
{
    // Refuses the taken tags and empties the list, so the next TakeWriteTask starts clean.
    for (int i = 0; i < WriteTags().Count(); ++i)
        SetWriteResult(WriteTags().GetItem(i), E_FAIL);
    WriteTags().Clear();
}

// ---- the ready check and the probe ----

bool TWAKEDevice::CheckReady()
{
    if (CheckChannelReady())
        return true;
    // Pending writes fail now instead of waiting for the line to return.
    DropWrites(OPC_QUALITY_NOT_CONNECTED);
    return false;
}

TDevice::TProbeChoice TWAKEDevice::ChooseProbe(int)
{
    return {FEchoBlock, kProbePeriod, FTryDelay};
}

TDevice::TProbeVerdict TWAKEDevice::JudgeProbeAnswer(TChannelTask& probe, int)
{
    // Silence is not counted as a bad packet; only bytes that fail the checks are.
    if (probe.RecSize() > 0) {
        CountReceivedPacket();
        std::vector<uint8_t> frame;
        if (WakeCheckAnswer(probe.RecBuff(), Address(), kWakeCmdEcho, frame) == wcOk) {
            FEchoBlock->SetLastPollTime(TickCount64());
            return pvAnswered;
        }
        CountBadPacket();
    }
    return FEchoBlock->TryCounter() < FTryCount ? pvFailed : pvUndecided;
}

bool TWAKEDevice::SendProbe(TChannelTask& probe, TBlock&, int other)
{
    // The request goes into the probe's own task on the other channel, with the echo block as both
    // request and answer block.
    SendBlockRequest(probe, *FEchoBlock, *FEchoBlock, other);
    return true;
}

} // namespace quarn
