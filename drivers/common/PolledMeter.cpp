#include "drivers/common/PolledMeter.h"

#include "engine/TagQuality.h"
#include "platform/Clock.h"

namespace quarn {

void TPolledMeter::StepFailed()
{
    TDevice::StepFailed();
    DropWriteBlocks(); // its task has failed: the write must not go out after the rest
}

bool TPolledMeter::CheckReady()
{
    if (CheckChannelReady())
        return true;
    // The write in progress has failed with its task: none of it may go out later.
    DropWriteBlocks();
    return false;
}

TDevice::TProbeChoice TPolledMeter::ChooseProbe(int)
{
    return {ReadBlocks().GetItem(0), ProbePeriod(), FTryDelay};
}

TDevice::TProbeVerdict TPolledMeter::JudgeProbeAnswer(TChannelTask& probe, int)
{
    return ProbeAnswerGood(probe.RecBuff()) ? pvAnswered : pvFailed;
}

bool TPolledMeter::SendProbe(TChannelTask& probe, TBlock& block, int other)
{
    if (!ReadAllowed())
        return false;
    SendBlock(probe, block, other);
    return true;
}

void TPolledMeter::ProcessWrite()
{
    if (WriteBlocks().Count() == 0 || !EnableTagValue())
        return;
    while (FWriteIndex < WriteBlocks().Count()) {
        TBlock* block = WriteBlocks().GetItem(FWriteIndex);
        if (block->Enable()) {
            SendWrite(*block);
            return;
        }
        ++FWriteIndex;
    }
    FWriteIndex = 0;
}

void TPolledMeter::FailAllWrites()
{
    DropWriteBlocks();
    ClearWriteState();
    FailWriteTasks();
}

void TPolledMeter::ProcessRead()
{
    if (ReadBlocks().Count() == 0 || !EnableTagValue() || !ReadAllowed())
        return;
    const uint64_t now = TickCount64();
    const int channel = CurrChannel();
    for (;;) {
        if (FBlockIndex >= ReadBlocks().Count()) {
            FBlockIndex = 0;
            return;
        }
        TBlock* block = ReadBlocks().GetItem(FBlockIndex);
        if (!block->Enable() || (block->PolledOnce() && block->PollOnce())) {
            ++FBlockIndex;
            continue;
        }
        if (block->Fail()) {
            if (now - block->LastPollTime() < FailDelay(*block)) {
                ++FBlockIndex;
                continue;
            }
            block->SetFail(false);
        }
        if (now - block->LastPollTime() >= block->GetPeriod(channel)) {
            SendBlock(*Task(), *block, channel);
            return;
        }
        ++FBlockIndex;
    }
}

bool TPolledMeter::LineLost(uint16_t quality)
{
    if (!IsLineLoss(quality))
        return false;
    if (HandOverLostLine())
        return true;
    SetConnectedTag(false);
    return false;
}

void TPolledMeter::SetTagsQuality(uint16_t quality, TBlock* block)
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

void TPolledMeter::UpdateTags(TBlock* block)
{
    const TTagsList& tags = block ? block->Tags() : Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        tag->SetFailValue();
        tag->UpdateOnChange();
    }
}

} // namespace quarn
