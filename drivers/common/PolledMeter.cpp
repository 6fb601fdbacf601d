/*
 * Runs the polling loop of a meter that is read and written block by block. ProcessRead and
 * ProcessWrite each walk their block list from a stored index and send at most one block per call,
 * leaving the framing to SendBlock and SendWrite of the derived class. A failed step or an
 * unusable channel drops the write blocks through DropWriteBlocks. The table behind both lists
 * comes from RebuildTable, which runs at Init, on loading and after Stop, so a block pointer must
 * not be kept across these calls.
 */
#include "drivers/common/PolledMeter.h"

#include "engine/Group.h"
#include "engine/TagQuality.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"

namespace quarn {

TPolledMeter::TPolledMeter(uint32_t tryDelay) : FTryDelay(tryDelay)
{
    MutablePermissions().Include(ENABLE_EDIT_DEVICE);
    MutablePermissions().Include(ENABLE_ADD_TAGSGROUP);
    MutablePermissions().Include(ENABLE_POLL_SWITCH);
    MutablePermissions().Include(CHANGE_TAGS_GROUP_SETTINGS);
}

void TPolledMeter::Init()
{
    TDevice::Init();
    TStatisticsTags choice;
    choice.ID = false; // the address is 32 bits here
    CreateStatisticsTags(choice);
    FIDTag = AddSystemTag("ID", VT_UI4, Variant(0u), true, IDDescription());
    RebuildTable();
}

void TPolledMeter::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TDevice::Assign(source);
    const auto* meter = dynamic_cast<const TPolledMeter*>(&source);
    // A source of another device type hands over only what the base copies.
    if (!meter)
        return;
    FID = meter->FID;
    FTryDelay = meter->FTryDelay;
    FTryCount = meter->FTryCount;
    CopyUserTags(*meter);
}

void TPolledMeter::SaveMeterSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", FID);
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "trycount", FTryCount);
}

void TPolledMeter::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    RebuildTable(); // the blocks went with the old settings
    Groups().LoadSettings(node.child("groups"), false);
    // A file without these attributes gives ID 1, a try delay of 1000 and 3 tries.
    FID = GetUInt32Attribute(node, "id", 1);
    FTryDelay = GetUInt32Attribute(node, "trydelay", kStoredTryDelay);
    FTryCount = GetUInt32Attribute(node, "trycount", 3);
    LoadUserTags(node);
}

void TPolledMeter::Stop()
{
    TDevice::Stop();
    RebuildTable();
}

uint64_t TPolledMeter::AddressFromIDTag() const
{
    if (!FIDTag)
        return FID;
    try {
        return FIDTag->Value().AsUInt64();
    } catch (const std::exception&) {
        return FID;
    }
}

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
    // The index stays on a block that was sent, so the next call sends the same block again unless
    // it has been switched off meanwhile. With block 0 off and block 1 on, the walk stops at 1;
    // once both are off it runs past the end and starts over from 0.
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
        // The end of the table ends the call, so a table with nothing due cannot keep the loop
        // turning.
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
            // Clearing the mark does not send the block by itself, as the period test below still
            // applies. With a fail delay of 1000 and a period of 5000, the mark goes after 1000
            // but the request waits until 5000 after the last poll.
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
    // False covers two cases: the quality is no line loss, or the line is lost and no other
    // channel takes over. Only the second one touches the "Connected" tag.
    if (!IsLineLoss(quality))
        return false;
    if (HandOverLostLine())
        return true;
    SetConnectedTag(false);
    return false;
}

} // namespace quarn
