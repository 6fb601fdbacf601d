/*
 * Runs the polling cycle of a DCON module. ProcessRead or ProcessWrite puts a framed command into
 * the device's task with the block as its data; ProcessAnswer takes the block back, checks the
 * answer and hands the result to Outcome, which accepts it, repeats the request or gives the block
 * up. The task's data pointer thus also marks a request whose answer is still to be judged.
 * CreateModule must have built the groups, tags and blocks before settings are loaded or copied
 * onto them.
 */
#include "drivers/field/dcon/DCONDevice.h"

#include "drivers/field/FieldBlockTags.h"
#include "drivers/field/FieldSettings.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>

namespace quarn {

namespace {

// A period that ends exactly now counts as over: since 1000, ms 500 and now 1500 give true.
bool Elapsed(uint64_t since, uint64_t ms, uint64_t now) { return now - since >= ms; }

} // namespace

void TDCONBlock::Assign(const TBlock& source)
{
    TBlock::Assign(source);
    // A source of another block class leaves the command as it is.
    if (const auto* block = dynamic_cast<const TDCONBlock*>(&source))
        FCmd = block->FCmd;
}

// The kind is kept by reference, so it must outlive the device. Assign also compares its address
// to tell whether two devices are of the same kind.
TDCONDevice::TDCONDevice(const TDCONModuleKind& kind) : FKind(kind), FVariant(kind.DefaultVariant)
{
    SetDeviceType(kind.Type);
    SetMaxReceiveSize(kMaxAnswerSize);
}

void TDCONDevice::Init()
{
    TDevice::Init();
    CreateModule();
    TStatisticsTags choice;
    choice.EnableDescription = "Команда управляющая опросом";
    CreateStatisticsTags(choice);
    // Comes after CreateModule because it looks for the read blocks made there.
    CreateBlockTags();
}

// For "$012" the sum is 36 + 48 + 49 + 50 = 183, which gives "B7". The cast to an unsigned byte
// keeps characters above 7Fh from being added as negative numbers.
std::string TDCONDevice::CalcDCONCRC(std::string_view command)
{
    unsigned sum = 0;
    for (char c : command)
        sum += static_cast<uint8_t>(c);
    char text[3];
    std::snprintf(text, sizeof text, "%02X", sum & 0xFFu);
    return text;
}

bool TDCONDevice::CheckDCONCRC(std::string_view answer)
{
    if (answer.size() < 4)
        return false;
    // The last three characters, two checksum digits and the line end, are split off by position.
    // In "!0182" plus carriage return the body "!01" sums to 33 + 48 + 49 = 130 = 82h, which
    // matches.
    const std::string_view body = answer.substr(0, answer.size() - 3);
    return answer.substr(answer.size() - 3, 2) == CalcDCONCRC(body);
}

std::vector<uint8_t> TDCONDevice::FrameCommand(std::string_view command)
{
    std::string frame(command);
    frame += CalcDCONCRC(command);
    frame += '\r';
    return {frame.begin(), frame.end()};
}

std::string TDCONDevice::AnswerText(std::span<const uint8_t> bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        if (b == 0)
            break;
        text += static_cast<char>(b);
    }
    return text;
}

std::unique_ptr<TTag> TDCONDevice::CreateTag() const { return std::make_unique<TSimpleTag>(); }

void TDCONDevice::Assign(const TDevice& source)
{
    TDevice::Assign(source);
    const auto* device = dynamic_cast<const TDCONDevice*>(&source);
    if (!device)
        return;
    FID = device->FID;
    FDataFormat = device->FDataFormat;
    // The variant's range belongs to the kind, so it is copied between devices of the same kind
    // and otherwise left alone.
    if (&device->FKind == &FKind)
        FVariant = device->FVariant;
    // The variant may change which tags and blocks exist, so they are made afresh before the loops
    // below pair them by position.
    RebuildModule();
    for (int i = 0; i < ReadBlocks().Count() && i < device->ReadBlocks().Count(); ++i)
        ReadBlocks().GetItem(i)->Assign(*device->ReadBlocks().GetItem(i));
    for (int i = 0; i < Tags().Count() && i < device->Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        TGroup* group = tag->Group();
        const std::string name(tag->Name());
        tag->Assign(*device->Tags().GetItem(i));
        // The tag must stay in this device's group, whatever Assign took from the source tag.
        tag->SetGroup(group);
        if (tag->Name().empty())
            tag->SetName(name);
    }
    CreateBlockTags();
}

// The blocks group goes first, because its data points at read blocks that are cleared further
// down. The block tags are not made again here: Assign and LoadSettings call CreateBlockTags once
// the blocks have their final settings.
void TDCONDevice::RebuildModule()
{
    RemoveBlocksGroup();
    RemoveAllGroups();
    ReadBlocks().Clear();
    WriteBlocks().Clear();
    CreateModule();
}

void TDCONDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", static_cast<int>(FID));
    if (FKind.StoresFormat)
        SetNodeAttribute(node, "format", static_cast<int>(FDataFormat));
    if (FKind.HasVariant)
        SetNodeAttribute(node, "moduletype", static_cast<int>(FVariant));
    SaveFieldBlocksAndTags(ReadBlocks(), Tags(), node);
}

void TDCONDevice::LoadSettings(TXmlNode node)
{
    // Variant and format are read ahead of the rest because RebuildModule builds the module from
    // them, and the stored tags and blocks can be loaded only onto the rebuilt ones.
    if (FKind.HasVariant)
        FVariant = static_cast<uint8_t>(
            GetRangedAttribute(node, "moduletype", FKind.DefaultVariant, FKind.FirstVariant, FKind.LastVariant));
    if (FKind.StoresFormat)
        FDataFormat = static_cast<TDCONFormat>(GetRangedAttribute(node, "format", dconReal, dconReal, dconHex));
    RebuildModule();
    TDevice::LoadSettings(node);
    FID = static_cast<uint8_t>(GetRangedAttribute(node, "id", 1, 0, 255));
    LoadFieldBlocksAndTags(ReadBlocks(), Tags(), node);
    // Last, so that the block tags start with the loaded periods and try counts.
    CreateBlockTags();
}

void TDCONDevice::Start(bool manual)
{
    TDevice::Start(manual);
    FBlockIndex = 0;
    ResetStatistics();
    // Address builds commands from this tag and not from FID, so the configured address has to be
    // put there at each start.
    SetCommandTagValue(IDTag(), Variant(FID));
}

void TDCONDevice::ProcessSystemTags()
{
    TDevice::ProcessSystemTags();
    ProcessBlockTags();
}

void TDCONDevice::UpdateTagsNames()
{
    RenameFieldBlockTags(*this, BlocksTags());
    TDevice::UpdateTagsNames();
}

// Without a block the base class does all the work; with one, the user tags read by that block get
// the quality too.
void TDCONDevice::SetBlocksFail(TBlock* block, uint16_t quality)
{
    TDevice::SetBlocksFail(block, quality);
    if (block)
        SetBlockQuality(static_cast<TDCONBlock*>(block), quality);
}

void TDCONDevice::MakeWriteBlocks() { WriteTags().Clear(); }

void TDCONDevice::SetBlockQuality(TDCONBlock*, uint16_t quality) { SetBlockTagsQuality(quality, nullptr); }

void TDCONDevice::CreateBlockTags()
{
    TGroup* group = MakeBlocksGroup("Блок опроса");
    if (ReadBlocks().Count() > 0 && ReadBlock(0)->EnableOPC())
        AddBlockTags(group, ReadBlock(0));
}

void TDCONDevice::TakeWriteTask()
{
    TDevice::TakeWriteTask();
    if (WriteTags().Count() > 0)
        MakeWriteBlocks();
}

// An ID of 26 gives "1A". Just the low byte is used, a value that does not convert falls back to
// FID, and without an ID tag the result is "00".
std::string TDCONDevice::Address() const
{
    unsigned id = 0;
    if (IDTag()) {
        try {
            id = static_cast<unsigned>(IDTag()->Value().AsInteger());
        } catch (const std::exception&) {
            id = FID;
        }
    }
    char text[3];
    std::snprintf(text, sizeof text, "%02X", id & 0xFFu);
    return text;
}

TGroup* TDCONDevice::AddUserGroup(const std::string& name)
{
    auto* group = new TGroup;
    group->SetName(name);
    Groups().Add(group);
    return group;
}

TSimpleTag* TDCONDevice::AddUserTag(TGroup* group, const std::string& name, VARTYPE type, bool readOnly,
                                    TTagAccessType access, const std::string& description)
{
    auto* tag = new TSimpleTag;
    tag->SetName(name);
    tag->SetGroup(group);
    tag->SetvType(type);
    tag->SetReadOnly(readOnly);
    tag->SetAccessType(access);
    tag->SetDescription(description);
    tag->SetOwner(this);
    // Value, old value and write value start as the same zero in the tag's own type, so a new tag
    // shows no difference between them.
    const Variant zero = type == VT_BOOL ? Variant(false) : Variant(0).ChangeType(type);
    tag->SetValue(zero);
    tag->SetOldValue(zero);
    tag->SetWriteValue(zero);
    AddTag(tag);
    return tag;
}

TDCONBlock* TDCONDevice::AddReadBlock(const std::string& name, uint16_t cmd)
{
    auto* block = new TDCONBlock;
    block->SetName(name);
    block->SetCmd(cmd);
    ReadBlocks().Add(block);
    return block;
}

TDCONBlock* TDCONDevice::AddWriteBlock(uint16_t cmd, const std::vector<TTag*>& tags)
{
    auto* block = new TDCONBlock;
    block->SetCmd(cmd);
    // Temporary makes Outcome drop the block once it has succeeded or run out of tries; Writeable
    // tells DropTemporary to report the result and take it out of WriteBlocks.
    block->SetTemporary(true);
    block->SetWriteable(true);
    for (TTag* tag : tags)
        block->Tags().Add(tag);
    WriteBlocks().Add(block);
    return block;
}

void TDCONDevice::SetFailValues()
{
    bool good = false;
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        // A value the answer did not deliver keeps its old value.
        if (std::find(FNotDelivered.begin(), FNotDelivered.end(), tag) == FNotDelivered.end())
            tag->SetFailValue();
        // Both top quality bits must be set: 216 still counts as good, 64 does not. One good user
        // tag is enough for "Connected".
        if ((tag->Quality() & OPC_QUALITY_GOOD) == OPC_QUALITY_GOOD)
            good = true;
        tag->UpdateOnChange();
    }
    SetConnectedTag(good);
}

// True means rejected. The bad packet is already counted here, so the caller has just to return
// false.
bool TDCONDevice::RejectFirstChar(const std::string& answer, char expected, uint16_t& quality)
{
    if (!answer.empty() && answer[0] == expected)
        return false;
    quality = OPC_QUALITY_DEVICE_FAILURE;
    CountBadPacket();
    return true;
}

std::string TDCONDevice::AnswerData(const std::string& answer)
{
    if (answer.size() < 4)
        return {};
    // For ">+1.5" with two checksum digits and a carriage return, 8 characters in all, this takes
    // 4 from position 1: "+1.5".
    return answer.substr(1, answer.size() - 4);
}

void TDCONDevice::MarkNotDelivered(TTag& tag)
{
    tag.SetQuality(OPC_QUALITY_DEVICE_FAILURE);
    // The tag is remembered because Outcome later sets the whole block to good and must then mark
    // this one again.
    FNotDelivered.push_back(&tag);
}

void TDCONDevice::StoreValue(TTag& tag, const Variant& value)
{
    tag.SetValue(value);
    tag.SetQuality(OPC_QUALITY_GOOD);
}

// ---- the polling steps ----

bool TDCONDevice::CheckReady() { return CheckChannelReady(); }

void TDCONDevice::SendBlock(TChannelTask& task, TDCONBlock& block, int channel, bool write)
{
    const std::vector<uint8_t> frame = FrameCommand(write ? GetWriteCommand(block) : GetReadCommand(block));
    task.SetSendBuff(frame.data(), static_cast<uint32_t>(frame.size()));
    task.SetData(&block);
    task.SetWriteable(write);
    // Clears the size of the previous answer, which ProcessAnswer would otherwise take for the
    // answer to this request.
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(channel));
    // A refused task gets its data cleared, and callers test that pointer to decide whether a
    // packet was sent.
    if (!QueueTask(task, channel))
        task.SetData(nullptr);
}

void TDCONDevice::ProcessRead()
{
    if (!EnableTagValue() || ReadBlocks().Count() == 0)
        return;
    const uint64_t now = TickCount64();
    while (true) {
        if (FBlockIndex >= ReadBlocks().Count()) {
            FBlockIndex = 0;
            return;
        }
        TDCONBlock& block = *ReadBlock(FBlockIndex);
        // With Period 1000, TryDelay 5000 and LastPollTime 2000, a failed block is due at 3000 but
        // waits until 7000. LastPollTime 0 stands for not yet polled and makes a block due at
        // once.
        const bool waiting = block.Fail() && !Elapsed(block.LastPollTime(), block.TryDelay(), now);
        const bool due = block.LastPollTime() == 0 || Elapsed(block.LastPollTime(), block.GetPeriod(CurrChannel()), now);
        if (!block.Enable() || waiting || !due) {
            ++FBlockIndex;
            continue;
        }
        // The index stays on this block; Outcome moves it on, so a request the queue refused is
        // tried again on the next pass.
        SendBlock(*Task(), block, CurrChannel(), false);
        if (Task()->Data())
            CountSentPacket();
        return;
    }
}

void TDCONDevice::ProcessWrite()
{
    if (WriteBlocks().Count() == 0)
        return;
    // The first block is sent; when Outcome drops it, the next one moves to the front.
    SendBlock(*Task(), *static_cast<TDCONBlock*>(WriteBlocks().GetItem(0)), CurrChannel(), true);
    if (Task()->Data())
        CountSentPacket();
}

void TDCONDevice::ProcessAnswer()
{
    TChannelTask& task = *Task();
    if (!task.Data() || task.Active())
        return;
    auto& block = *static_cast<TDCONBlock*>(task.Data());
    // Released before the answer is judged, because Resend may claim the task again for the same
    // block.
    task.SetData(nullptr);
    bool accepted = false;
    // This quality stands when nothing came, or when the parser refuses an answer without setting
    // another.
    uint16_t quality = OPC_QUALITY_NOT_CONNECTED;
    FNotDelivered.clear();
    if (task.RecSize() > 0) {
        CountReceivedPacket();
        const std::string answer = AnswerText(task.RecBuff());
        if (!CheckDCONCRC(answer)) {
            AddAppLog("Несовпадение контрольной суммы!");
            quality = OPC_QUALITY_COMM_FAILURE;
            CountBadPacket();
        } else {
            // A parser that throws counts as a refusal, with the quality it had set by then.
            try {
                accepted = ParseAnswer(block, answer, quality);
            } catch (const std::exception&) {
                accepted = false;
            }
        }
    }
    Outcome(block, accepted, quality, task.RecSize() == 0);
}

// The write result is reported while the block is still in its list. Outcome does not touch the
// block after this call.
void TDCONDevice::DropTemporary(TDCONBlock& block, HRESULT result)
{
    if (block.Writeable()) {
        SetBlockWriteResult(&block, result);
        WriteBlocks().Remove(&block);
    } else {
        ReadBlocks().Remove(&block);
    }
}

// Repeats the frame still held in the task instead of building a new one, so an address changed
// meanwhile takes effect with the next SendBlock. The try is spent even if the queue refuses the
// task.
void TDCONDevice::Resend(TDCONBlock& block)
{
    TChannelTask& task = *Task();
    block.SetTryCounter(block.TryCounter() + 1);
    task.SetData(&block);
    task.SetRecSize(0);
    if (QueueTask(task, CurrChannel()))
        CountSentPacket();
    else
        task.SetData(nullptr);
}

void TDCONDevice::Outcome(TDCONBlock& block, bool accepted, uint16_t quality, bool unanswered)
{
    if (accepted) {
        block.SetTryCounter(0);
        block.SetLastPollTime(TickCount64());
        block.SetFail(false);
        CountGoodPacket();
        if (block.Temporary()) {
            DropTemporary(block, S_OK);
        } else {
            block.SetQuality(OPC_QUALITY_GOOD);
            SetBlockQuality(&block, OPC_QUALITY_GOOD);
        }
        // SetBlockQuality has just marked the block's tags good, so undelivered values are set
        // back first; SetFailValues reads the qualities and must run after this.
        for (TTag* tag : FNotDelivered)
            tag->SetQuality(OPC_QUALITY_DEVICE_FAILURE);
        SetFailValues();
        FNotDelivered.clear();
        SetChannelConnected(CurrChannel(), true);
        ++FBlockIndex;
        return;
    }
    // From a counter of 0, TryCount 3 allows the first request and three repeats. If polling or
    // the block was disabled meanwhile, there is no repeat: a temporary block ends with E_FAIL,
    // while a read block keeps its state.
    if (block.TryCounter() < block.TryCount()) {
        if (EnableTagValue() && block.Enable())
            Resend(block);
        else if (block.Temporary())
            DropTemporary(block, E_FAIL);
        return;
    }
    ++FBlockIndex;
    // A line that stays silent through every try is lost too (a cut cable);
    // its tags still show 8.
    const bool lost = unanswered || IsLineLoss(quality);
    // After a hand-over nothing is marked as failed, and a write block stays in its list for the
    // next ProcessWrite.
    if (lost && HandOverLostLine())
        return;
    if (block.Temporary()) {
        DropTemporary(block, E_FAIL);
        return;
    }
    SetBlocksFail(&block, quality);
    SetFailValues();
}

TDCONBlock* TDCONDevice::FirstProbeBlock() const
{
    for (TBlock* block : ReadBlocks())
        if (!block->Temporary() && block->Enable())
            return static_cast<TDCONBlock*>(block);
    return nullptr;
}

// The probe borrows the block's period on the other channel and its error delay; with no enabled
// block there is nothing to probe.
TDevice::TProbeChoice TDCONDevice::ChooseProbe(int other)
{
    TDCONBlock* block = FirstProbeBlock();
    if (!block)
        return {};
    return {block, block->GetPeriod(other), block->TryDelay()};
}

// A matching checksum is enough to show that the line works, even if ParseAnswer would refuse the
// content.
TDevice::TProbeVerdict TDCONDevice::JudgeProbeAnswer(TChannelTask& probe, int)
{
    // The answer is not decoded and not counted.
    return probe.RecSize() > 0 && CheckDCONCRC(AnswerText(probe.RecBuff())) ? pvAnswered : pvFailed;
}

bool TDCONDevice::SendProbe(TChannelTask& probe, TBlock& block, int other)
{
    SendBlock(probe, static_cast<TDCONBlock&>(block), other, false);
    return true;
}

// ---- per-block tags ----

TGroup* TDCONDevice::AddSystemChildGroup(TGroup* parent, const std::string& name)
{
    auto* group = new TGroup;
    group->SetName(name);
    group->SetParent(parent);
    SystemGroups().Add(group);
    return group;
}

TGroup* TDCONDevice::MakeBlocksGroup(const std::string& name)
{
    // CreateBlockTags runs again after each load or copy, so the previous group has to go or there
    // would be two.
    RemoveBlocksGroup();
    TGroup* group = AddSystemChildGroup(SystemGroup(), name);
    SetBlocksGroup(group);
    return group;
}

void TDCONDevice::AddBlockTags(TGroup* group, TDCONBlock* block)
{
    AddFieldBlockTags(*this, BlocksTags(), *group, *block, true);
}

void TDCONDevice::ProcessBlockTags()
{
    for (int i = 0; i < BlocksTags().Count(); ++i) {
        TTag* tag = BlocksTags().GetItem(i);
        auto* block = static_cast<TDCONBlock*>(tag->Group() ? tag->Group()->Data() : nullptr);
        if (!block)
            continue;
        try {
            // Read before the tag is applied, because the code below acts on the change from
            // enabled to disabled and not on the state.
            const bool wasEnabled = block->Enable();
            ApplyFieldBlockTag(*tag, *block);
            if (tag->Name() == "Enable" && wasEnabled && !block->Enable() && Connected()) {
                block->SetQuality(OPC_QUALITY_UNCERTAIN);
                // Zero makes the block due at once when it is enabled again, instead of waiting
                // out the rest of its period.
                block->SetLastPollTime(0);
                SetBlockQuality(block, OPC_QUALITY_UNCERTAIN);
                SetBlockWriteResult(block, E_FAIL);
                SetFailValues();
            }
            tag->SetQuality(OPC_QUALITY_GOOD);
            tag->UpdateOnChange();
        } catch (const std::exception&) {
            tag->SetWriteValue(tag->Value()); // refused once, not on every pass
            AddAppLog("Не удалось обновить тег блока - " + std::string(tag->FullName()));
        }
    }
}

} // namespace quarn
