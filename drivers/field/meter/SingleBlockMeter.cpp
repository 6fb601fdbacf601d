/*
 * Runs the request cycle of a meter that is polled with a single block. ProcessRead sends the
 * request when the block is due; ProcessAnswer passes the reply to the meter's Decode and either
 * publishes the values, repeats the request or fails the block. The task's Data pointer links the
 * two: it holds the block while a request is outstanding and is null otherwise. Decode reports
 * through StoreValue and MarkNotDelivered, and UpdateValueTags must run after it to publish the
 * result.
 */
#include "drivers/field/meter/SingleBlockMeter.h"

#include "drivers/field/FieldBlockTags.h"
#include "drivers/field/FieldSettings.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"

#include <algorithm>

namespace quarn {

namespace {

// True at exactly ms as well: since 1000, ms 500 and now 1500 gives true.
bool Elapsed(uint64_t since, uint64_t ms, uint64_t now) { return now - since >= ms; }

} // namespace

TSingleBlockMeter::TSingleBlockMeter() { SetMaxReceiveSize(kMaxAnswerSize); }

void TSingleBlockMeter::Init()
{
    TDevice::Init();
    // The tag list comes from the pure virtual ValueTags, which a base constructor could not call
    // on the derived meter, so the tags are built here.
    CreateValueTags();
    ReadBlocks().Add(new TBlock);
    TStatisticsTags choice;
    choice.Enable = false;
    choice.IDType = VT_UI2;
    CreateStatisticsTags(choice);
    CreateBlockTags();
}

void TSingleBlockMeter::CreateValueTags()
{
    // Init, Assign and LoadSettings each come through here, so the old groups go first.
    RemoveAllGroups();
    auto* group = new TGroup;
    group->SetName("AI");
    Groups().Add(group);
    for (const TValueTag& value : ValueTags()) {
        auto* tag = new TSimpleTag;
        tag->SetName(value.Name);
        tag->SetDescription(value.Description);
        tag->SetGroup(group);
        tag->SetvType(value.Type);
        tag->SetReadOnly(true);
        tag->SetOwner(this);
        // The zero is converted to the tag's own type, and all three values start equal, so a
        // fresh tag shows no pending change.
        const Variant zero = Variant(0).ChangeType(value.Type);
        tag->SetValue(zero);
        tag->SetOldValue(zero);
        tag->SetWriteValue(zero);
        AddTag(tag);
    }
}

void TSingleBlockMeter::CreateBlockTags()
{
    RemoveBlocksGroup();
    auto* group = new TGroup;
    group->SetName("Блок опроса");
    group->SetParent(SystemGroup());
    SystemGroups().Add(group);
    SetBlocksGroup(group);
    // With EnableOPC off the group exists but stays empty. The count is tested first because
    // ReadBlock() dereferences item 0.
    if (ReadBlocks().Count() > 0 && ReadBlock().EnableOPC())
        AddFieldBlockTags(*this, BlocksTags(), *group, ReadBlock(), false);
}

std::unique_ptr<TTag> TSingleBlockMeter::CreateTag() const { return std::make_unique<TSimpleTag>(); }

void TSingleBlockMeter::Assign(const TDevice& source)
{
    TDevice::Assign(source);
    const auto* meter = dynamic_cast<const TSingleBlockMeter*>(&source);
    if (!meter)
        return;
    FID = meter->FID;
    if (meter->ReadBlocks().Count() > 0)
        ReadBlock().Assign(meter->ReadBlock());
    // This follows the copy of the block, whose EnableOPC decides whether there are block tags.
    CreateBlockTags();
    CreateValueTags();
    for (int i = 0; i < Tags().Count() && i < meter->Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        // Tags are paired by position. Each is put back into this device's own "AI" group after
        // the copy, so it cannot end up in a group of the source.
        TGroup* group = tag->Group();
        tag->Assign(*meter->Tags().GetItem(i));
        tag->SetGroup(group);
    }
}

void TSingleBlockMeter::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", static_cast<int>(FID));
    SaveFieldBlocksAndTags(ReadBlocks(), Tags(), node);
}

void TSingleBlockMeter::LoadSettings(TXmlNode node)
{
    CreateValueTags();
    TDevice::LoadSettings(node);
    FID = static_cast<uint16_t>(GetRangedAttribute(node, "id", 1, 0, 0xFFFF));
    LoadFieldBlocksAndTags(ReadBlocks(), Tags(), node);
    // Comes last because it depends on the EnableOPC flag of the loaded block.
    CreateBlockTags();
}

void TSingleBlockMeter::Start(bool manual)
{
    TDevice::Start(manual);
    ResetStatistics();
    // Address() reads this tag before FID, so it must hold the configured number before the first
    // request.
    SetCommandTagValue(IDTag(), Variant(FID));
}

void TSingleBlockMeter::ProcessSystemTags()
{
    TDevice::ProcessSystemTags();
    ProcessBlockTags();
}

void TSingleBlockMeter::UpdateTagsNames()
{
    RenameFieldBlockTags(*this, BlocksTags());
    TDevice::UpdateTagsNames();
}

void TSingleBlockMeter::ProcessBlockTags()
{
    for (int i = 0; i < BlocksTags().Count(); ++i) {
        TTag* tag = BlocksTags().GetItem(i);
        try {
            // Taken before the tag is applied, so that only the change from enabled to disabled
            // triggers the reset, not each pass with the block off.
            const bool wasEnabled = ReadBlock().Enable();
            ApplyFieldBlockTag(*tag, ReadBlock());
            if (tag->Name() == "Enable" && wasEnabled && !ReadBlock().Enable()) {
                // ProcessRead takes 0 as never polled, so a block enabled again does not wait out
                // its old period.
                ReadBlock().SetLastPollTime(0);
                SetBlockTagsQuality(OPC_QUALITY_UNCERTAIN, nullptr);
                UpdateValueTags();
            }
            tag->SetQuality(OPC_QUALITY_GOOD);
            tag->UpdateOnChange();
        } catch (const std::exception&) {
            // The refused value is replaced by the current one, and the loop goes on with the next
            // tag.
            tag->SetWriteValue(tag->Value());
            AddAppLog("Не удалось обновить тег блока - " + std::string(tag->FullName()));
        }
    }
}

void TSingleBlockMeter::TakeWriteTask()
{
    // The meter is never written: a write that reaches it ends with E_FAIL.
    TDevice::TakeWriteTask();
    WriteTags().Clear();
}

uint16_t TSingleBlockMeter::Address() const
{
    try {
        // FID is the fallback both when there is no tag and when its value does not convert to an
        // integer.
        return IDTag() ? static_cast<uint16_t>(IDTag()->Value().AsInteger()) : FID;
    } catch (const std::exception&) {
        return FID;
    }
}

void TSingleBlockMeter::StoreValue(TTag& tag, const Variant& value)
{
    tag.SetValue(value);
    tag.SetQuality(OPC_QUALITY_GOOD);
}

void TSingleBlockMeter::MarkNotDelivered(TTag& tag)
{
    tag.SetQuality(OPC_QUALITY_DEVICE_FAILURE);
    FNotDelivered.push_back(&tag);
}

void TSingleBlockMeter::UpdateValueTags()
{
    bool good = false;
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        // Tags the answer did not deliver are passed over here, which leaves their last value in
        // place beside the bad quality.
        if (std::find(FNotDelivered.begin(), FNotDelivered.end(), tag) == FNotDelivered.end())
            tag->SetFailValue();
        // All bits of the good mask must be set: 192 passes, while 12 & 192 is 0 and fails. One
        // good tag is enough to report the meter as connected.
        if ((tag->Quality() & OPC_QUALITY_GOOD) == OPC_QUALITY_GOOD)
            good = true;
        tag->UpdateOnChange();
    }
    SetConnectedTag(good);
}

bool TSingleBlockMeter::CheckReady() { return CheckChannelReady(); }

void TSingleBlockMeter::SendRequest(TChannelTask& task, int channel)
{
    const std::vector<uint8_t> request = Request();
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    // Data is set before queueing and taken back if the queue refuses the task. ProcessRead then
    // sees null and does not count a packet that never went out.
    task.SetData(&ReadBlock());
    task.SetWriteable(false);
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(channel));
    if (!QueueTask(task, channel))
        task.SetData(nullptr);
}

void TSingleBlockMeter::ProcessRead()
{
    if (ReadBlocks().Count() == 0)
        return;
    TBlock& block = ReadBlock();
    const uint64_t now = TickCount64();
    // A failed block must wait out TryDelay and, below, its period too, so the longer one decides.
    // With a delay of 10000 and a last poll at 50000, nothing is sent at 55000.
    if (!block.Enable() || (block.Fail() && !Elapsed(block.LastPollTime(), block.TryDelay(), now)))
        return;
    if (block.LastPollTime() != 0 && !Elapsed(block.LastPollTime(), block.GetPeriod(CurrChannel()), now))
        return;
    SendRequest(*Task(), CurrChannel());
    if (Task()->Data())
        CountSentPacket();
}

void TSingleBlockMeter::ProcessAnswer()
{
    TChannelTask& task = *Task();
    if (!task.Data() || task.Active())
        return;
    TBlock& block = *static_cast<TBlock*>(task.Data());
    // Cleared at once so that one answer is handled only once; the repeat below sets it again.
    task.SetData(nullptr);
    FNotDelivered.clear();
    bool accepted = false;
    // Stands when nothing was received, or when Decode refuses the answer without naming a
    // quality.
    uint16_t quality = OPC_QUALITY_COMM_FAILURE;
    if (task.RecSize() > 0) {
        CountReceivedPacket();
        try {
            accepted = Decode(task.RecBuff(), quality);
        } catch (const std::exception&) {
            // An answer that makes Decode throw counts as refused and goes through the same
            // repeats.
            accepted = false;
        }
    }
    if (accepted) {
        block.SetTryCounter(0);
        block.SetLastPollTime(TickCount64());
        block.SetFail(false);
        CountGoodPacket();
        UpdateValueTags();
        // Cleared only after UpdateValueTags has used it. Marks left behind would shield those
        // tags from SetFailValue when the block is disabled later.
        FNotDelivered.clear();
        SetChannelConnected(CurrChannel(), true);
        return;
    }
    // With TryCount 3 and a counter at 0, the request goes out once and is repeated three times
    // before the block fails. A block that has already failed gets no repeats. The tags turn bad
    // only if there is no other channel to change to.
    if (block.TryCounter() >= block.TryCount() || block.Fail()) {
        FailRequest(&block, quality);
        if (!ChangeChannel()) {
            SetBlockTagsQuality(quality, nullptr);
            UpdateValueTags();
        }
        return;
    }
    // A block disabled while its request was out is not repeated. A repeat reuses the send buffer
    // already in the task; Request is not called again.
    if (block.Enable()) {
        block.SetTryCounter(block.TryCounter() + 1);
        task.SetData(&block);
        task.SetRecSize(0);
        if (QueueTask(task, CurrChannel()))
            CountSentPacket();
        else
            task.SetData(nullptr);
    }
}

TDevice::TProbeChoice TSingleBlockMeter::ChooseProbe(int other)
{
    TBlock& block = ReadBlock();
    if (!block.Enable())
        return {};
    return {&block, block.GetPeriod(other), block.TryDelay()};
}

TDevice::TProbeVerdict TSingleBlockMeter::JudgeProbeAnswer(TChannelTask& probe, int)
{
    // Only the frame is checked and no value is stored, so a probe on the other channel cannot
    // disturb the tags.
    return probe.RecSize() > 0 && CheckFrame(probe.RecBuff()) ? pvAnswered : pvFailed;
}

bool TSingleBlockMeter::SendProbe(TChannelTask& probe, TBlock&, int other)
{
    SendRequest(probe, other);
    return true;
}

} // namespace quarn
