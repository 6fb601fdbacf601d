/*
 * Holds the catalogue of a counter's parameters and request blocks, and turns the part of it that
 * the tags need into read blocks for a run. BuildRunBlocks makes one block per needed catalogue
 * row and ties the tags to it; ClearRunBlocks undoes this around each run. History requests wait
 * in a queue whose first operation ProcessHistory moves on by stages, with FHistOperation naming
 * the stage, ReadHistoryTags the tags still waiting and FOperTags those of the current pass. These
 * three and the queue must be reset together, under the device lock, when an operation ends or the
 * line is lost.
 */
#include "drivers/electricity/ElectricCounter.h"

#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn {

// ---- the catalogue ----

void TMercuryCatalogue::AddParamsGroup(const std::string& caption)
{
    if (std::find(FGroups.begin(), FGroups.end(), caption) == FGroups.end())
        FGroups.push_back(caption);
}

// The returned row number is what AddParam takes as blockRow, so a block has to be added before
// its parameters. The sub-parameter keeps only its low 16 bits: -1 is passed on as 65535.
int TMercuryCatalogue::AddBlock(uint8_t cmd, uint8_t param, int subParam, bool energy, bool powerThreshHold)
{
    TMercuryBlockRow row;
    row.Cmd = cmd;
    row.Param = param;
    row.SubParam = static_cast<uint16_t>(subParam);
    row.Energy = energy;
    row.PowerThreshHold = powerThreshHold;
    FBlocks.push_back(row);
    return static_cast<int>(FBlocks.size()) - 1;
}

int TMercuryCatalogue::AddParam(uint8_t index, uint8_t subIndex, const std::string& intName,
                                const std::string& groupName, int blockRow, VARTYPE type,
                                const std::string& description, TMercuryAccess access, bool readOnly)
{
    TMercuryParam param;
    param.GroupName = groupName;
    param.IntName = intName;
    param.FullName = groupName + "." + intName;
    param.Description = description.empty() ? intName : description;
    param.AccessLevel = access;
    param.BlockRow = blockRow;
    param.vType = type;
    param.Index = index;
    param.SubIndex = subIndex;
    param.ReadOnly = readOnly;
    // Taken before the push, so it is the index the parameter is about to get. The name is also
    // entered before the parameter is moved from.
    const int position = static_cast<int>(FParams.size());
    FByName.emplace(param.FullName, position); // the first of a name wins
    FParams.push_back(std::move(param));
    return position;
}

// The pointer leads into the FParams vector and tags keep it, so the catalogue must be complete
// before tags are bound: a later AddParam may move the elements.
const TMercuryParam* TMercuryCatalogue::FindParam(const std::string& fullName) const
{
    const auto found = FByName.find(fullName);
    return found == FByName.end() ? nullptr : &FParams[static_cast<size_t>(found->second)];
}

const TMercuryParam* TMercuryCatalogue::GetParam(int index) const
{
    return index >= 0 && index < ParamsCount() ? &FParams[static_cast<size_t>(index)] : nullptr;
}

std::vector<const TMercuryParam*> TMercuryCatalogue::GetParamsList(const std::string& groupName) const
{
    std::vector<const TMercuryParam*> list;
    for (const TMercuryParam& param : FParams)
        if (param.GroupName == groupName)
            list.push_back(&param);
    return list;
}

// ---- blocks and tags ----

TMercuryBlock::TMercuryBlock(int row, const TMercuryBlockRow& data)
    : FRow(row), FCmd(data.Cmd), FParam(data.Param), FSubParam(data.SubParam), FEnergy(data.Energy),
      FPowerThreshHold(data.PowerThreshHold)
{
    SetName("Блок");
    SetEnable(false);
    SetEnableConfig(false);
    SetEnableOPC(false);
}

void TMercuryBlock::Start()
{
    TBlock::Start();
    // A placeholder for both channels: BuildRunBlocks replaces it with any shorter tag period, and
    // EnableAuxBlock recognises by it a block whose period no tag has set.
    SetPeriod(0, kUnsetPeriod);
    SetPeriod(1, kUnsetPeriod);
}

void TMercuryTag::SetParam(const TMercuryParam* param)
{
    FParam = param;
    // A tag whose name the catalogue does not know cannot be written.
    SetReadOnly(param ? param->ReadOnly : true);
}

void TMercuryTag::Assign(const TTag& source)
{
    TSimpleTag::Assign(source);
    // FParam is not copied: a copy or clone has to be bound again by its internal name, as
    // BuildRunBlocks does for user tags.
    if (const auto* tag = dynamic_cast<const TMercuryTag*>(&source)) {
        FAccessLevel = tag->FAccessLevel;
        FIntName = tag->FIntName;
    }
}

std::unique_ptr<TTag> TMercuryTag::CloneSelf() const
{
    auto clone = std::make_unique<TMercuryTag>();
    clone->Assign(*this);
    return clone;
}

void TMercuryTag::SaveSettings(TXmlNode node) const
{
    TSimpleTag::SaveSettings(node);
    SetNodeAttribute(node, "accesslevel", static_cast<int>(FAccessLevel));
    SetNodeAttribute(node, "intname", FIntName);
}

void TMercuryTag::LoadSettings(TXmlNode node, TXmlAttributes& attributes)
{
    TSimpleTag::LoadSettings(node, attributes);
    // Anything but 1, a missing attribute included, loads as the user level.
    FAccessLevel = GetNodeAttribute(attributes, "accesslevel", 0) == 1 ? maAdmin : maUser;
    FIntName = GetNodeAttribute(attributes, "intname", std::string());
}

// ---- the device ----

TElectricCounter::TElectricCounter() { SetMaxReceiveSize(kReceiveLimit); }

void TElectricCounter::Init()
{
    TDevice::Init();
    CreatePermanentTags();
}

uint16_t TElectricCounter::GetMaxAnswerSize() const
{
    return static_cast<uint16_t>(std::min<uint32_t>(MaxReceiveSize(), FMaxInSize));
}

int64_t TElectricCounter::MinutesBetween(TDateTime a, TDateTime b)
{
    // Times are in days, so the difference is multiplied by 1440 and rounded to the nearest
    // minute, without a sign: half a day gives 720, and 40 seconds give 1.
    return static_cast<int64_t>(std::nearbyint(std::fabs(a - b) * 60.0 * 24.0));
}

TMercuryBlock* TElectricCounter::BlockOfRow(int row) const
{
    return row >= 0 && row < static_cast<int>(FRowBlocks.size()) ? FRowBlocks[static_cast<size_t>(row)] : nullptr;
}

bool TElectricCounter::IsAuxBlock(const TBlock* block) const
{
    return block && std::find(FAuxilBlocks.begin(), FAuxilBlocks.end(), block) != FAuxilBlocks.end();
}

std::unique_ptr<TTag> TElectricCounter::CreateTag() const { return std::make_unique<TMercuryTag>(); }

void TElectricCounter::Assign(const TDevice& source)
{
    TDevice::Assign(source);
    if (const auto* counter = dynamic_cast<const TElectricCounter*>(&source))
        FMaxInSize = counter->FMaxInSize;
}

void TElectricCounter::Start(bool manual)
{
    ClearRunBlocks();
    TDevice::Start(manual);
    BindPermanentTags();
}

void TElectricCounter::Stop()
{
    TDevice::Stop();
    FOperTags.Clear();
    ReadHistoryTags().Clear();
    FHistOperation = choNone;
    ClearRunBlocks();
}

void TElectricCounter::ClearRunBlocks()
{
    // The tags let go of their blocks, and the other block pointers are dropped, before the list
    // itself is cleared; otherwise they could point at blocks that are gone.
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TMercuryTag*>(Tags().GetItem(i)))
            tag->SetBlock(nullptr);
    for (int i = 0; i < FPermanentTags.Count(); ++i)
        static_cast<TMercuryTag*>(FPermanentTags.GetItem(i))->SetBlock(nullptr);
    FAuxilBlocks.clear();
    FRowBlocks.clear();
    FArchiveReadBlock = nullptr;
    ReadBlocks().Clear();
}

// Rows are marked first and blocks made afterwards, so a row wanted by several tags still gets one
// block. With 5 rows, fixed row 0 and two tags on row 3, blocks are made for 0 and 3, and
// FRowBlocks has 5 entries with null at 1, 2 and 4. Fixed rows out of range are skipped, but a
// parameter's BlockRow is used unchecked and must name an existing row.
void TElectricCounter::BuildRunBlocks(const std::vector<int>& fixedRows)
{
    ClearRunBlocks();
    const std::vector<TMercuryBlockRow>& rows = Catalogue().Blocks();
    std::vector<bool> wanted(rows.size(), false);
    for (int row : fixedRows)
        if (row >= 0 && row < static_cast<int>(rows.size()))
            wanted[static_cast<size_t>(row)] = true;
    auto want = [&](const TMercuryTag* tag) {
        if (tag->Param())
            wanted[static_cast<size_t>(tag->Param()->BlockRow)] = true;
    };
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(Tags().GetItem(i));
        // User tags are looked up afresh on each build, and an unknown name leaves the tag without
        // a block. Permanent tags keep the parameter they already have, so they must be bound
        // before this method runs.
        tag->SetParam(FindParam(tag->IntName()));
        want(tag);
    }
    for (int i = 0; i < FPermanentTags.Count(); ++i)
        want(static_cast<TMercuryTag*>(FPermanentTags.GetItem(i)));

    FRowBlocks.assign(rows.size(), nullptr);
    for (size_t row = 0; row < rows.size(); ++row) {
        if (!wanted[row])
            continue;
        auto* block = new TMercuryBlock(static_cast<int>(row), rows[row]);
        block->Start();
        ReadBlocks().Add(block);
        FRowBlocks[row] = block;
    }
    // User tags: the block polls as often as its fastest tag wants.
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(Tags().GetItem(i));
        if (!tag->Param())
            continue;
        TMercuryBlock* block = FRowBlocks[static_cast<size_t>(tag->Param()->BlockRow)];
        block->Tags().Add(tag);
        tag->SetBlock(block);
        // Tags with periods 5000 and 1000 on one block bring it down to 1000, separately for each
        // channel.
        for (int channel = 0; channel < 2; ++channel)
            if (tag->GetPeriod(channel) < block->GetPeriod(channel))
                block->SetPeriod(channel, tag->GetPeriod(channel));
    }
    // Permanent tags only point at their block: they do not join its tag list or shorten its
    // period. A block that serves them alone therefore keeps the placeholder period until
    // EnableAuxBlock sets it to 0.
    for (int i = 0; i < FPermanentTags.Count(); ++i) {
        auto* tag = static_cast<TMercuryTag*>(FPermanentTags.GetItem(i));
        if (tag->Param())
            tag->SetBlock(FRowBlocks[static_cast<size_t>(tag->Param()->BlockRow)]);
    }
}

bool TElectricCounter::PermanentTagsValued() const
{
    for (int i = 0; i < FPermanentTags.Count(); ++i)
        if (FPermanentTags.GetItem(i)->Value().IsNull())
            return false;
    return true;
}

TMercuryTag* TElectricCounter::AddPermanentTag(VARTYPE type)
{
    auto* tag = new TMercuryTag;
    tag->SetvType(type);
    tag->SetOwner(this);
    tag->SetName("Permanent" + std::to_string(FPermanentTags.Count() + 1));
    tag->SetFullName(tag->Name());
    FPermanentTags.Add(tag);
    return tag;
}

TMercuryHistoryTag* TElectricCounter::AddHistoryTag(const std::string& name, const std::string& description,
                                                    THistoryGroup* group, uint8_t index, uint8_t arrNum, bool energy,
                                                    VARTYPE type)
{
    auto* tag = new TMercuryHistoryTag;
    tag->SetName(name);
    tag->SetDescription(description);
    tag->SetGroup(group);
    tag->SetIndex(index);
    tag->SetArrNum(arrNum);
    tag->SetEnergy(energy);
    tag->SetvType(type);
    tag->SetReadOnly(true);
    tag->SetOwner(this);
    HistoryTags().Add(tag);
    return tag;
}

void TElectricCounter::RebindPermanentTag(TMercuryTag* tag)
{
    if (!tag)
        return;
    // Without a value the tag makes PermanentTagsValued false until it is read again under its new
    // binding.
    tag->SetValue(Variant::Null());
    tag->SetParam(FindParam(tag->IntName()));
}

void TElectricCounter::EnableAuxBlock(bool enable, TMercuryBlock* block, std::initializer_list<TTag*> tags)
{
    if (!block || block->Tags().Count() > static_cast<int>(tags.size()))
        return; // a user tag shares the block: its tags decide
    // Emptied so that a value from an earlier read cannot pass for the answer now asked for.
    if (enable)
        for (TTag* tag : tags)
            if (tag)
                tag->SetValue(Variant::Null());
    block->SetEnable(enable);
    // With the last poll time at 0 and the placeholder period turned into 0, no waiting time holds
    // the block back. A period taken from a user tag stays as it is.
    block->SetLastPollTime(0);
    for (int channel = 0; channel < 2; ++channel)
        if (block->GetPeriod(channel) == TMercuryBlock::kUnsetPeriod)
            block->SetPeriod(channel, 0);
}

void TElectricCounter::SetBlocksFail(TBlock* block, uint16_t quality)
{
    TDevice::SetBlocksFail(block, quality);
    if (auto* mercuryBlock = dynamic_cast<TMercuryBlock*>(block)) {
        // The tags get the quality that the block holds after the base call, which need not be the
        // one passed in.
        SetBlockTagsQuality(mercuryBlock->Quality(), mercuryBlock);
        ReportTags(mercuryBlock->Tags());
    }
}

bool TElectricCounter::CheckReady()
{
    if (IsChannelUsable())
        return true;
    TDeviceLockGuard lock;
    // The tags are marked and reported once, on the first call after the line was lost; the flag
    // cleared below keeps later calls from repeating it. The history and connection reset further
    // down runs on each call while the channel stays unusable.
    if (ChannelWasConnected()) {
        for (TBlock* block : ReadBlocks()) {
            block->SetQuality(OPC_QUALITY_NOT_CONNECTED);
            // Blocks that are read only once per connection count as unread again.
            block->SetPolledOnce(false);
            block->SetLastPollTime(0);
        }
        SetBlockTagsQuality(OPC_QUALITY_NOT_CONNECTED, nullptr);
        ReportTags(Tags());
        SetChannelWasConnected(false);
    }
    FHistOperation = choNone;
    FOperTags.Clear();
    ReadHistoryTags().Clear();
    FailQueuedHistory();
    ResetConnection();
    if (FSessionOpenedTag)
        FSessionOpenedTag->SetValue(Variant(false));
    return false;
}

size_t TElectricCounter::CopyAnswerData(std::span<const uint8_t> frame, size_t payloadLength)
{
    // Both lengths must be at least 1, or the unsigned subtractions below would wrap round to huge
    // sizes.
    if (payloadLength < 1 || frame.empty())
        return 0;
    // The first byte of the frame is left out, and payloadLength counts it. A payload length of 7
    // in a frame of 9 bytes gives min(6, 8, buffer size), so 6 bytes from frame[1] on if the
    // buffer has room.
    const size_t size = std::min({payloadLength - 1, frame.size() - 1, FTempBuff.size()});
    std::memcpy(FTempBuff.data(), frame.data() + 1, size);
    return size;
}

// ---- history bookkeeping ----

void TElectricCounter::FailQueuedHistory()
{
    TDeviceLockGuard lock;
    THistoryOperationsList& queue = HistOperations();
    for (int i = 0; i < queue.Count(); ++i)
        queue.GetOperation(i)->ClearResults(); // no partial samples of a failed read
    FinishHistoryOperations(false);
}

// True means that the line is up and the first operation in the queue is not cancelled, which the
// history stages rely on when they take operation 0.
bool TElectricCounter::CheckHistOperations()
{
    TDeviceLockGuard lock;
    if (!ConnectedTag() || !ConnectedTag()->HoldsFlag(true)) {
        if (FArchiveReadBlock)
            FArchiveReadBlock->SetEnable(false);
        ReadHistoryTags().Clear();
        FOperTags.Clear();
        FailQueuedHistory();
        FHistOperation = choNone;
        EnableAuxBlocks(false, 255);
        return false;
    }
    THistoryOperationsList& queue = HistOperations();
    // The index moves on only past an operation that stays, since a deletion brings the next one
    // to the same place. In a queue A, B, C with B cancelled, C is looked at next at index 1.
    for (int i = 0; i < queue.Count();) {
        THistoryOperation* operation = queue.GetOperation(i);
        if (!operation->Canceled()) {
            ++i;
            continue;
        }
        // Only the first operation can be in work, so only its cancelling resets the stage and the
        // tag lists.
        if (i == 0) {
            ReadHistoryTags().Clear();
            FOperTags.Clear();
            FHistOperation = choNone;
            if (FArchiveReadBlock)
                FArchiveReadBlock->SetEnable(false);
        }
        operation->ClearResults();
        queue.Delete(i);
        // Marked ready last, after it has left the queue, as elsewhere in this class: an operation
        // that its requester may take back must not still be queued here.
        operation->SetReady(true);
    }
    if (queue.Count() == 0) {
        FHistOperation = choNone;
        EnableAuxBlocks(false, 255);
        return false;
    }
    return true;
}

void TElectricCounter::ProcessHistory()
{
    // The calls below take the same lock again, so it has to allow nesting.
    TDeviceLockGuard lock;
    if (!CheckHistOperations())
        return;
    // One stage per call; the stage reached is kept in FHistOperation for the next call.
    switch (FHistOperation) {
    case choNone:
        HistoryTakeRead();
        break;
    case choAux:
        HistoryAux();
        break;
    case choQueue:
        HistoryQueue();
        break;
    case choData:
        HistoryData();
        break;
    }
}

bool TElectricCounter::QueueRange(THistoryOperation& operation, double period, TDateTime last)
{
    // Bounds are compared in whole milliseconds, because times computed as count * period can
    // differ in the last bits of a double.
    const auto ms = [](TDateTime time) { return std::llround(time * kMsPerDay); };
    const TDateTime s = operation.StartTime();
    const TDateTime e = operation.EndTime();
    const double count = operation.Count();
    FSortAsc = true;
    if (s == 0 && e == 0 && count == 0) {
        FStartTime = static_cast<THistoryTag*>(FOperTags.GetItem(0))->AdwiseTime();
        FEndTime = last;
    } else if (s == 0) {
        // Without a start the range is counted back from the end and sorted newest first: end
        // 10.0, count 4 and period 0.5 give 8.0 to 10.0.
        FEndTime = e;
        FStartTime = e - count * period;
        FSortAsc = false;
    } else if (e == 0) {
        FStartTime = s;
        FEndTime = s + count * period;
    } else if (ms(s) < ms(e)) {
        FStartTime = s;
        FEndTime = e;
    } else if (ms(s) > ms(e)) {
        // A start later than the end asks for the newest first; the bounds are swapped and the
        // order is kept in FSortAsc for FinishHistOperation.
        FStartTime = e;
        FEndTime = s;
        FSortAsc = false;
    } else {
        FStartTime = s;
        FEndTime = s + period;
    }
    // A range that begins after the last record has nothing to read. The pass is dropped, and the
    // operation is handed back only if no other tags wait. After false the caller must not use the
    // operation any more.
    if (ms(FStartTime) <= ms(last))
        return true;
    FOperTags.Clear();
    FHistOperation = choNone;
    if (ReadHistoryTags().Count() == 0) {
        HistOperations().Delete(0);
        operation.SetReady(true);
    }
    return false;
}

TTagsList* TElectricCounter::WaitingHistoryTags()
{
    THistoryOperation* operation = HistOperations().GetOperation(0);
    TTagsList& waiting = ReadHistoryTags();
    // Filled only when empty, that is at the start of an operation; later passes go on with the
    // tags that are left. Filling it again midway would read finished tags twice.
    if (waiting.Count() == 0) {
        for (int i = 0; i < operation->ItemsCount(); ++i) {
            THistoryValuesSet* set = operation->GetItems(i);
            if (!set->Tag() || HistoryTags().IndexOf(set->Tag()) < 0)
                continue;
            set->Tag()->SetAdwiseTime(set->AdwiseTime());
            waiting.Add(set->Tag());
        }
    }
    if (waiting.Count() == 0) {
        FailHistOperation(false); // no tag of this device
        return nullptr;
    }
    return &waiting;
}

void TElectricCounter::FailHistOperation(bool success)
{
    TDeviceLockGuard lock;
    if (FArchiveReadBlock)
        FArchiveReadBlock->SetEnable(false);
    ReadHistoryTags().Clear();
    FOperTags.Clear();
    THistoryOperationsList& queue = HistOperations();
    if (THistoryOperation* operation = queue.GetOperation(0)) {
        // Samples are dropped even when success is true, so an operation can also end well with an
        // empty result.
        operation->ClearResults();
        operation->SetSuccess(success);
        queue.Delete(0);
        operation->SetReady(true);
    }
    FHistOperation = choNone;
}

void TElectricCounter::FinishHistOperation()
{
    TDeviceLockGuard lock;
    if (FArchiveReadBlock)
        FArchiveReadBlock->SetEnable(false);
    FHistOperation = choNone;
    THistoryOperationsList& queue = HistOperations();
    THistoryOperation* operation = queue.GetOperation(0);
    if (operation) {
        for (int i = 0; i < FOperTags.Count(); ++i) {
            THistoryValuesSet* set =
                operation->GetValuesSetByTag(static_cast<const THistoryTag*>(FOperTags.GetItem(i)));
            if (!set)
                continue;
            set->Sort(FSortAsc);
            set->ProcessBounds(*operation);
        }
        // While tags still wait, the operation stays first in the queue, and with the stage back
        // at choNone the next ProcessHistory call starts a pass for them. Only the last pass hands
        // it back.
        if (ReadHistoryTags().Count() == 0) {
            queue.Delete(0);
            operation->SetReady(true);
        }
    }
    FOperTags.Clear();
}

void TElectricCounter::QueueToPool(TModbusTask& task, TMercuryBlock& block, int channelIndex, bool writeable)
{
    task.SetData(static_cast<TBlock*>(&block));
    task.SetWriteable(writeable);
    // Cleared so that the length of an earlier answer is not taken for a new one.
    task.SetRecSize(0);
    task.SetConnectionSettings(GetConnSettings(channelIndex));
    // Set before the task is handed over and taken back when there is no pool, as nothing would
    // then finish the task and it would stay active.
    task.SetActive(true);
    CountSentPacket();
    if (TModbusTasksPool* pool = ModbusTasksPool())
        pool->AddTask(task, GetChannel(channelIndex));
    else
        task.SetActive(false);
}

} // namespace quarn
