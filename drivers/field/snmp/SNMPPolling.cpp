// TSNMPDevice: the blocks, the read, write and answer steps, the probe of
// the other channel and the reading of replies into the tags.
#include "drivers/field/snmp/SNMPDevice.h"

#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "engine/channels/SNMPTask.h"
#include "platform/Clock.h"

#include <algorithm>
#include <vector>

namespace quarn {

namespace {

// A reply counts as an answer when the agent said anything at all.
bool Answered(const TSNMPRec& reply) { return !reply.MIBs.empty() || reply.ErrorStatus != 0; }

} // namespace

// ---- blocks ----

std::unique_ptr<TSNMPBlock> TSNMPDevice::NewBlock(bool writeable) const
{
    auto block = std::make_unique<TSNMPBlock>();
    block->SetWriteable(writeable);
    block->SetTryCount(FTryCount);
    block->SetTryDelay(FTryDelay);
    return block;
}

void TSNMPDevice::BuildReadBlocks()
{
    const size_t limit = static_cast<size_t>(std::max(1, FMaxBlockSize));
    std::vector<TTag*> left;
    for (int i = 0; i < Tags().Count(); ++i)
        if (!Tags().GetItem(i)->OnlyForWrite())
            left.push_back(Tags().GetItem(i));
    while (!left.empty()) {
        std::unique_ptr<TSNMPBlock> block = NewBlock(false);
        const uint32_t period = left.front()->GetPeriod(kMainChannel);
        const uint32_t reservePeriod = left.front()->GetPeriod(kReserveChannel);
        block->SetPeriod(kMainChannel, period);
        block->SetPeriod(kReserveChannel, reservePeriod);
        std::vector<TTag*> rest;
        for (TTag* tag : left) {
            if (static_cast<size_t>(block->Tags().Count()) < limit && tag->GetPeriod(kMainChannel) == period &&
                tag->GetPeriod(kReserveChannel) == reservePeriod)
                block->Tags().Add(tag);
            else
                rest.push_back(tag);
        }
        left.swap(rest);
        block->Prepare();
        ReadBlocks().Add(block.release());
    }
}

void TSNMPDevice::BuildWriteBlocks()
{
    if (WriteTags().Count() == 0)
        return;
    std::vector<TTag*> tags;
    for (int i = 0; i < WriteTags().Count(); ++i)
        tags.push_back(WriteTags().GetItem(i));
    WriteTags().Clear();
    const size_t limit = static_cast<size_t>(std::max(1, FMaxBlockSize));
    for (size_t first = 0; first < tags.size(); first += limit) {
        std::unique_ptr<TSNMPBlock> block = NewBlock(true);
        block->SetTemporary(true);
        for (size_t i = first; i < tags.size() && i < first + limit; ++i)
            block->Tags().Add(tags[i]);
        std::vector<TTag*> refused;
        block->Prepare(&refused);
        // A value that does not fit its type is never sent.
        for (TTag* tag : refused)
            SetWriteResult(tag, E_FAIL);
        if (block->Tags().Count() > 0)
            WriteBlocks().Add(block.release());
    }
}

void TSNMPDevice::BuildCheckBlock()
{
    FCheckBlock.reset();
    if (Tags().Count() == 0)
        return;
    FCheckBlock = NewBlock(false);
    FCheckBlock->Tags().Add(Tags().GetItem(0));
    FCheckBlock->Prepare();
}

void TSNMPDevice::TakeWriteTask()
{
    TDevice::TakeWriteTask();
    BuildWriteBlocks();
}

// ---- the steps ----

bool TSNMPDevice::CheckReady() { return CheckChannelReady(); }

void TSNMPDevice::Send(TSNMPBlock& block)
{
    TSNMPTask& task = RequestTask();
    block.Reply().Clear();
    task.SetSNMPBlock(&block);
    task.SetWriteable(block.Writeable());
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(CurrChannel()));
    task.SetActive(true);
    if (!QueueTask(task, CurrChannel())) {
        task.SetActive(false);
        task.SetSNMPBlock(nullptr);
        return;
    }
    CountSentPacket();
}

void TSNMPDevice::ProcessRead()
{
    if (ReadBlocks().Count() == 0 || !EnableTagValue())
        return;
    const uint64_t now = TickCount64();
    for (; FBlockIndex < ReadBlocks().Count(); ++FBlockIndex) {
        TSNMPBlock& block = *ReadBlock(FBlockIndex);
        if (!block.Enable() || block.PolledOnce())
            continue;
        if (block.Fail() && now - block.LastPollTime() < block.TryDelay())
            continue;
        if (block.LastPollTime() != 0 && now - block.LastPollTime() < block.GetPeriod(CurrChannel()))
            continue;
        Send(block);
        return; // the answer step moves on
    }
    FBlockIndex = 0;
}

void TSNMPDevice::ProcessWrite()
{
    for (; FWriteIndex < WriteBlocks().Count(); ++FWriteIndex) {
        auto& block = static_cast<TSNMPBlock&>(*WriteBlocks().GetItem(FWriteIndex));
        if (!block.Enable())
            continue;
        Send(block);
        return; // the answer step removes the block
    }
    FWriteIndex = 0;
}

void TSNMPDevice::ProcessAnswer()
{
    TSNMPTask& task = RequestTask();
    if (!task.SNMPBlock() || task.Active())
        return;
    auto& block = static_cast<TSNMPBlock&>(*task.SNMPBlock());
    task.SetSNMPBlock(nullptr);
    if (Answered(block.Reply()))
        TakeAnswer(block);
    else if (block.Enable())
        RetryOrFail(block);
}

void TSNMPDevice::TakeAnswer(TSNMPBlock& block)
{
    if (block.Enable()) {
        block.SetQuality(OPC_QUALITY_GOOD);
        block.SetLastPollTime(TickCount64());
        block.SetTryCounter(0);
        ApplyBlockResults(&block);
    }
    if (block.Temporary()) {
        // An error status means the agent refused the set: nothing was written.
        if (block.Writeable())
            SetBlockWriteResult(&block, block.Reply().ErrorStatus == 0 ? S_OK : E_FAIL);
        RemoveTemporary(block);
    } else {
        block.SetFail(false);
        block.SetPolledOnce(block.PollOnce());
    }
    SetChannelConnected(CurrChannel(), true);
    ++FBlockIndex;
}

void TSNMPDevice::RetryOrFail(TSNMPBlock& block)
{
    if (block.TryCounter() < block.TryCount() && !block.Fail()) {
        block.SetTryCounter(block.TryCounter() + 1);
        Send(block);
        return;
    }
    ++FBlockIndex;
    // Every failure after the tries is a lost line here.
    if (HandOverLostLine())
        return;
    if (block.Temporary()) {
        if (block.Writeable())
            SetBlockWriteResult(&block, E_FAIL);
        RemoveTemporary(block);
        return;
    }
    SetBlocksFail(AllTagsBad() ? &block : nullptr, OPC_QUALITY_COMM_FAILURE);
}

void TSNMPDevice::RemoveTemporary(TSNMPBlock& block)
{
    TBlocksList& list = block.Writeable() ? WriteBlocks() : ReadBlocks();
    list.Remove(&block);
}

void TSNMPDevice::SetBlocksFail(TBlock* block, uint16_t quality)
{
    TDevice::SetBlocksFail(block, quality);
    if (block)
        ApplyBlockResults(static_cast<TSNMPBlock*>(block));
}

// ---- when the next step is due ----

uint64_t TSNMPDevice::NextStepTime(uint64_t now)
{
    // What the next pass acts on without waiting: writes, a switch of
    // channel, polling off (every pass fails the new writes then), an answer
    // already in hand.
    if (!Task() || !CheckTask() || WriteTasksCount() > 0 || WriteTags().Count() > 0 || HasWriteBlocks() ||
        ChangeChannel() || PollingOff())
        return kNextPass;
    const TSNMPTask& request = RequestTask();
    const TSNMPTask& probe = ProbeTask();
    if ((request.SNMPBlock() && !request.Active()) || (probe.SNMPBlock() && !probe.Active()))
        return kNextPass;
    uint64_t next = kNoStepDue;
    // A line that comes or goes wakes the device.
    const TChannel* main = GetChannel(kMainChannel);
    const TChannel* reserve = GetChannel(kReserveChannel);
    if (main && (main->Connected() || (reserve && reserve->Connected())) && EnableTagValue()) {
        if (!probe.Active())
            next = std::min(next, ProbeDue(now));
        if (!request.Active())
            next = std::min(next, ReadDue(now));
    }
    // Every request moves a statistics counter: its report waits for the
    // next regular pass unless a request is due before.
    if (SystemTagsPending() && next > now)
        return kNextPass;
    return next;
}

uint64_t TSNMPDevice::ReadDue(uint64_t now) const
{
    // As ProcessRead decides: a block never read is due at once, the others
    // a period after their last answer, a failed one not before its try delay.
    const int channel = CurrChannel();
    uint64_t next = kNoStepDue;
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        const TSNMPBlock& block = *ReadBlock(i);
        if (!block.Enable() || block.PolledOnce())
            continue;
        const uint64_t last = block.LastPollTime();
        uint64_t due = block.Fail() ? last + block.TryDelay() : 0;
        if (last != 0)
            due = std::max<uint64_t>(due, last + block.GetPeriod(channel));
        if (due <= now)
            return now;
        next = std::min(next, due);
    }
    return next;
}

uint64_t TSNMPDevice::ProbeDue(uint64_t now) const
{
    // As the probe decides: while the other channel exists, a try delay
    // after the last probe.
    const int other = CurrChannel() == kMainChannel ? kReserveChannel : kMainChannel;
    if (!FCheckBlock || !GetChannel(other))
        return kNoStepDue;
    return std::max(now, SecondChannelTime() + FTryDelay);
}

// ---- the probe of the other channel ----

TDevice::TProbeChoice TSNMPDevice::ChooseProbe(int)
{
    return {FCheckBlock.get(), FTryDelay, 0};
}

TDevice::TProbeVerdict TSNMPDevice::JudgeProbeAnswer(TChannelTask&, int)
{
    return Answered(FCheckBlock->Reply()) ? pvAnswered : pvFailed;
}

bool TSNMPDevice::SendProbe(TChannelTask&, TBlock&, int other)
{
    TSNMPTask& task = ProbeTask();
    FCheckBlock->Reply().Clear();
    task.SetSNMPBlock(FCheckBlock.get());
    task.SetWriteable(false);
    task.SetRecSize(0);
    task.SetActive(true);
    if (!QueueTask(task, other)) {
        task.SetActive(false);
        task.SetSNMPBlock(nullptr);
    }
    return true;
}

// ---- replies into tags ----

void TSNMPDevice::ApplyTags(TSNMPBlock& block, bool fromReply)
{
    block.ReadReply(fromReply);
    ReportTags(block.Tags());
}

void TSNMPDevice::ApplyBlockResults(TSNMPBlock* block)
{
    if (block) {
        ApplyTags(*block, true);
    } else {
        for (int i = 0; i < ReadBlocks().Count(); ++i)
            ApplyTags(*ReadBlock(i), false);
    }
    UpdateConnected();
}

void TSNMPDevice::UpdateConnected()
{
    bool connected = !AllTagsBad();
    for (const TBlock* block : ReadBlocks()) {
        if (block->Temporary() || block->PolledOnce())
            continue;
        if (AllTagsBad() && IsGoodQuality(block->Quality())) {
            connected = true;
            break;
        }
        if (!AllTagsBad() && IsBadQuality(block->Quality()) && IsLineLoss(block->Quality())) {
            connected = false;
            break;
        }
    }
    if (!connected) {
        // Values read once are read again when the line is back.
        for (int i = 0; i < ReadBlocks().Count(); ++i) {
            TSNMPBlock& polled = *ReadBlock(i);
            if (!polled.PolledOnce())
                continue;
            polled.SetQuality(OPC_QUALITY_COMM_FAILURE);
            polled.SetLastPollTime(0);
            polled.SetPolledOnce(false);
            ApplyTags(polled, false);
        }
    }
    SetConnectedTag(connected);
}

} // namespace quarn
