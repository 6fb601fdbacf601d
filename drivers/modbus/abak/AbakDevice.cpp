/*
 * Sets up an Abak device, binds its tags to a versioned parameter base and keeps its list of read
 * blocks in step with the tags in use. Whatever changes the base or recreates tags has to end in
 * RebindTags, since tags are bound against FXParams. Clients coming and going only raise
 * FCalcReadBlocks; the next ProcessRead rebuilds the blocks, and ProcessAnswer decodes the reply,
 * works out the controller's time and then moves the archive on. FCalcReadBlocksSection guards
 * that flag and the rebuilding of the list, and is released before the archive step.
 */
#include "drivers/modbus/abak/AbakDevice.h"

#include "engine/TagQuality.h"

#include <algorithm>

namespace quarn {

namespace {

// Holds the clock tags; never stored nor shown.
class TInvisibleGroup : public TGroup {
public:
    // Being hidden is what spares this group when an import clears the user's groups, and how a
    // tag row is recognised as a clock tag's.
    TInvisibleGroup() { SetVisible(false); }
    std::unique_ptr<TGroup> CreateGroup() const override { return std::make_unique<TInvisibleGroup>(); }
};

// The order counts: CreateClockTags takes the first six by index for the time fields. A new name
// belongs at the end.
const char* const kClockTags[] = {"HOUR", "MINUTE", "SECOND", "DAY", "MONTH", "YEAR", "CONTRACTHOUR"};

// Goes through 64 bits and keeps the low 32, so a written -1 becomes 4294967295 and 4294967296
// becomes 0.
uint32_t AsCardinal(const Variant& value) { return static_cast<uint32_t>(value.AsInt64()); }

} // namespace

// There may be no parameter base at all; FXParams is then null and the base number 0, so later
// code has to allow for both.
TAbakDevice::TAbakDevice()
{
    SetDeviceType(dtAbak);
    MutablePermissions().Include(ENABLE_ADD_TAGSGROUP);
    SetDefTryDelay(1000);
    SetDefTryCount(3);
    SetPeriod(kMainChannel, 1000);
    SetPeriod(kReserveChannel, 1000);
    FXParams = EnsureXParams();
    FBaseNum = FXParams ? FXParams->Version() : 0;
}

TAbakDevice::~TAbakDevice() = default;

void TAbakDevice::Init()
{
    TModbusDevice::Init();
    FTryCountTag = AddSystemTag("TryCount", VT_UI4, Variant(DefTryCount()), true, "Максимальное количество отказов");
    FTryDelayTag = AddSystemTag("TryDelay", VT_UI4, Variant(DefTryDelay()), true, "Пауза после отказа");
    FPeriodTag = AddSystemTag("Period", VT_UI4, Variant(GetPeriod(kMainChannel)), true,
                              "Период опроса по основному каналу");
    FResPeriodTag = AddSystemTag("ResPeriod", VT_UI4, Variant(GetPeriod(kReserveChannel)), true,
                                 "Период опроса по резервному каналу");
    FContractHourTag = AddSystemTag("ContractHour", VT_UI2, Variant(FContractHour), true, "Контрактный час ИВК Абак+");
    // UpdateGlobalTagsList and ProcessSystemTag know the device's own tags by this list. A tag
    // added here also needs its own branch in ProcessSystemTag, where the last else takes whatever
    // is left as the contract hour.
    FAbakSystemTags = {FTryCountTag, FTryDelayTag, FPeriodTag, FResPeriodTag, FContractHourTag};
    CreateClockTags();
    RebindTags();
}

std::unique_ptr<TTag> TAbakDevice::CreateTag() const { return std::make_unique<TAbakTag>(); }

void TAbakDevice::AddTag(TTag* tag) { TDevice::AddTag(tag); }

// Only marks the blocks as outdated; ProcessRead rebuilds them. When polling runs without clients,
// Start has already referenced every tag, so a new client changes nothing in the block set.
void TAbakDevice::AddItemFromOPC(TTag& tag)
{
    std::lock_guard guard(FCalcReadBlocksSection);
    TModbusDevice::AddItemFromOPC(tag);
    if (!dynamic_cast<TSystemTag*>(&tag) && !FEnablePollWithoutOPC)
        FCalcReadBlocks = true;
}

void TAbakDevice::RemoveItemFromOPC(TTag& tag)
{
    std::lock_guard guard(FCalcReadBlocksSection);
    TModbusDevice::RemoveItemFromOPC(tag);
    if (dynamic_cast<TSystemTag*>(&tag))
        return;
    // DecodeTag leaves the quality of an unreferenced tag alone, so this value stays until a
    // client refers to the tag again.
    if (tag.References() == 0)
        tag.SetQuality(OPC_QUALITY_UNCERTAIN);
    if (!FEnablePollWithoutOPC)
        FCalcReadBlocks = true;
}

// Looks before it adds or removes, so repeated calls neither duplicate a tag nor remove one that
// is not listed.
void TAbakDevice::UpdateGlobalTagsList(TTagsList& global)
{
    TModbusDevice::UpdateGlobalTagsList(global);
    for (TSystemTag* tag : FAbakSystemTags) {
        const bool listed = global.IndexOf(tag) >= 0;
        if (FEnableOPC && !listed)
            global.Add(tag);
        else if (!FEnableOPC && listed)
            global.Remove(tag);
    }
}

// True only when the asked version itself was loaded. On false FXParams has still changed, to the
// newest base or to what EnsureXParams gives, and may be null. Tags are not rebound here; that is
// left to the caller.
bool TAbakDevice::BindBase(uint16_t version)
{
    if (TXParams* base = LoadXParamsVersion(version)) {
        FXParams = base;
        return true;
    }
    RefreshXParamsVersions(false);
    FXParams = NewestXParams();
    if (!FXParams)
        FXParams = EnsureXParams();
    return false;
}

void TAbakDevice::SetBaseNum(uint16_t version)
{
    // The asked number is kept even if BindBase falls back to another base, and SaveSettings
    // stores this number. LoadSettings differs: it takes over the number of the base in use.
    FBaseNum = version;
    BindBase(version);
    RebindTags();
}

// Can be called again: the old group goes first, and with it the pointers in FInvisibleTags. The
// new tags are not bound yet, so RebindTags has to follow.
void TAbakDevice::CreateClockTags()
{
    const int old = Groups().FindGroupByFullName(kDateTimeGroup);
    if (old >= 0)
        RemoveGroup(Groups().GetItem(old));
    FInvisibleTags.clear();
    auto* group = new TInvisibleGroup;
    group->SetName(kDateTimeGroup);
    Groups().Add(group);
    for (const char* name : kClockTags) {
        auto tag = std::make_unique<TAbakTag>();
        tag->SetName(name);
        tag->SetGroup(group);
        tag->SetOwner(this);
        tag->SetAccessType(atRead);
        tag->SetAbakTagname(name);
        tag->SetFullName(FullName() + "." + kDateTimeGroup + "." + name);
        // The pointer is noted before release(), which leaves the unique_ptr empty. FInvisibleTags
        // only refers to the tags and does not own them.
        FInvisibleTags.push_back(tag.get());
        Tags().Add(tag.release());
    }
    FHourTag = FInvisibleTags[0];
    FMinuteTag = FInvisibleTags[1];
    FSecondTag = FInvisibleTags[2];
    FDayTag = FInvisibleTags[3];
    FMonthTag = FInvisibleTags[4];
    FYearTag = FInvisibleTags[5];
}

void TAbakDevice::RebindTags()
{
    for (int i = 0; i < Tags().Count(); ++i) {
        if (auto* tag = dynamic_cast<TAbakTag*>(Tags().GetItem(i))) {
            tag->SetOwner(this);
            tag->Rebind(FXParams);
        }
    }
}

// The given group is the one left out, not the one searched. A null param matches the tags that
// are bound to nothing.
std::vector<TAbakTag*> TAbakDevice::FindTagsByXParam(const TXParam* param, const TGroup* group) const
{
    std::vector<TAbakTag*> found;
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TAbakTag*>(Tags().GetItem(i));
        if (tag && tag->Param() == param && tag->Group() != group)
            found.push_back(tag);
    }
    return found;
}

void TAbakDevice::Assign(const TDevice& source)
{
    // Without this, a device assigned to itself would recreate its clock tags and then copy from
    // the new ones, losing their settings.
    if (&source == this)
        return;
    TModbusDevice::Assign(source);
    if (const auto* abak = dynamic_cast<const TAbakDevice*>(&source)) {
        FBaseNum = abak->FBaseNum;
        FEnableOPC = abak->FEnableOPC;
        FEnablePollWithoutOPC = abak->FEnablePollWithoutOPC;
        FContractHour = abak->FContractHour;
        FArchiveTime = abak->FArchiveTime;
        SetDefTryCount(abak->DefTryCount());
        SetDefTryDelay(abak->DefTryDelay());
        SetPeriod(kMainChannel, abak->GetPeriod(kMainChannel));
        SetPeriod(kReserveChannel, abak->GetPeriod(kReserveChannel));
        BindBase(FBaseNum);
    }
    CreateHistoryTags();
    CreateClockTags();
    // The clock tags keep what was set on them (an import names them too).
    if (const auto* abak = dynamic_cast<const TAbakDevice*>(&source)) {
        for (size_t i = 0; i < FInvisibleTags.size() && i < abak->FInvisibleTags.size(); ++i) {
            TAbakTag* tag = FInvisibleTags[i];
            // Group, owner and full name must stay this device's own, whatever Assign takes over
            // from a tag that lives in another device. They are therefore noted before it and set
            // again after it.
            TGroup* group = tag->Group();
            const std::string fullName(tag->FullName());
            tag->Assign(*abak->FInvisibleTags[i]);
            tag->SetGroup(group);
            tag->SetOwner(this);
            tag->SetFullName(fullName);
        }
    }
    RebindTags();
}

void TAbakDevice::SaveSettings(TXmlNode node) const
{
    TModbusDevice::SaveSettings(node);
    SetNodeAttribute(node, "trydelay", DefTryDelay());
    SetNodeAttribute(node, "trycount", DefTryCount());
    SetNodeAttribute(node, "basenum", static_cast<int>(FBaseNum));
    SetNodeAttribute(node, "period1", GetPeriod(kMainChannel));
    SetNodeAttribute(node, "period2", GetPeriod(kReserveChannel));
    SetNodeAttribute(node, "enableopc", FEnableOPC);
    SetNodeAttribute(node, "enablepollwithoutopc", FEnablePollWithoutOPC);
    SetNodeAttribute(node, "contracthour", static_cast<int>(FContractHour));
    SetNodeAttribute(node, "archivetime", FArchiveTime);
}

void TAbakDevice::LoadSettings(TXmlNode node)
{
    TModbusDevice::LoadSettings(node);
    SetDefTryDelay(GetNodeAttribute(node, "trydelay", uint32_t{1000}));
    SetDefTryCount(GetNodeAttribute(node, "trycount", uint32_t{3}));
    // Read as int so that the range can be checked before narrowing: 65537 would otherwise become
    // 1 and pass for a valid version. A number out of range never reaches BindBase, so the base
    // already bound stays and FBaseNum takes its version.
    const int version = GetNodeAttribute(node, "basenum", static_cast<int>(FBaseNum));
    SetPeriod(kMainChannel, GetNodeAttribute(node, "period1", uint32_t{1000}));
    SetPeriod(kReserveChannel, GetNodeAttribute(node, "period2", uint32_t{1000}));
    FEnableOPC = GetNodeAttribute(node, "enableopc", true);
    FEnablePollWithoutOPC = GetNodeAttribute(node, "enablepollwithoutopc", false);
    FContractHour = static_cast<uint16_t>(GetNodeAttribute(node, "contracthour", 0));
    FArchiveTime = GetNodeAttribute(node, "archivetime", uint32_t{500});
    FBaseNum = static_cast<uint16_t>(version);
    if (version <= 0 || version > 0xFFFF || !BindBase(static_cast<uint16_t>(version)))
        FBaseNum = FXParams ? FXParams->Version() : 0;
    RebindTags();
    UpdateTagsNames(); // the archive tree and the clock were made before the name was read
}

// The block pointers do not own their blocks, so they are cleared along with them; otherwise
// ProcessAnswer could compare against a block that is gone. RebindTags comes last because the tags
// have just been made anew.
void TAbakDevice::ClearSettings()
{
    TModbusDevice::ClearSettings();
    // The blocks went with the rest; the device's own structure comes back.
    FArchiveReadBlock = nullptr;
    FArchiveCmdBlock = nullptr;
    CreateHistoryTags();
    CreateClockTags();
    RebindTags();
}

// The archive block is in the list before the base class starts, while the ordinary blocks come
// only with the first ProcessRead, through the flag set at the end. The section is released around
// the base class's Start.
void TAbakDevice::Start(bool manual)
{
    {
        std::lock_guard guard(FCalcReadBlocksSection);
        ResetArchive();
        ReadBlocks().Clear();
        auto block = std::make_unique<TModbusBlock>();
        block->SetName("ArchiveReadBlock");
        block->SetCmd(3);
        block->SetRange(kArchiveReadFlag, 91);
        block->SetFixed(true);
        block->SetEnableConfig(false);
        block->SetEnableOPC(false);
        block->SetTryCount(DefTryCount());
        block->SetTryDelay(DefTryDelay());
        // ProcessRead and ProcessAnswer recognise the archive block by comparing this pointer, so
        // it must be the very object put into the list.
        FArchiveReadBlock = block.get();
        ReadBlocks().Add(block.release());
    }
    TModbusDevice::Start(manual);
    SetCommandTagValue(FTryCountTag, Variant(DefTryCount()));
    SetCommandTagValue(FTryDelayTag, Variant(DefTryDelay()));
    SetCommandTagValue(FPeriodTag, Variant(GetPeriod(kMainChannel)));
    SetCommandTagValue(FResPeriodTag, Variant(GetPeriod(kReserveChannel)));
    SetCommandTagValue(FContractHourTag, Variant(FContractHour));
    // Zero means the controller's time is unknown; it holds until all six clock fields give a
    // valid date.
    FAbakDateTime = 0;
    std::lock_guard guard(FCalcReadBlocksSection);
    // Must run before the clock loop below, which sets unbound clock tags back to 0.
    if (FEnablePollWithoutOPC)
        for (int i = 0; i < Tags().Count(); ++i)
            Tags().GetItem(i)->SetReferences(kAlwaysReferenced);
    // A clock tag the base does not know would read whatever its stored
    // address holds: left out, also of a start that references every tag.
    for (TAbakTag* tag : FInvisibleTags)
        tag->SetReferences(tag->Param() ? kAlwaysReferenced : 0);
    FCalcReadBlocks = true;
}

void TAbakDevice::Stop()
{
    TModbusDevice::Stop();
    std::lock_guard guard(FCalcReadBlocksSection);
    ResetArchive();
    ReadBlocks().Clear();
    FArchiveReadBlock = nullptr;
}

void TAbakDevice::ProcessRead()
{
    {
        std::lock_guard guard(FCalcReadBlocksSection);
        if (FCalcReadBlocks) {
            // Deletes from the end so the remaining indexes stay valid. The archive block
            // survives, and with it a record being read.
            for (int i = ReadBlocks().Count() - 1; i >= 0; --i)
                if (ReadBlocks().GetItem(i) != FArchiveReadBlock)
                    ReadBlocks().Delete(i);
            PrepareBlocks();
            for (TBlock* block : ReadBlocks()) {
                if (block == FArchiveReadBlock)
                    continue;
                // New blocks get the device's current periods before they start, so a period
                // written through a system tag outlasts a rebuild.
                block->SetPeriod(kMainChannel, GetPeriod(kMainChannel));
                block->SetPeriod(kReserveChannel, GetPeriod(kReserveChannel));
                block->Start();
            }
        }
        // Cleared under the same lock that AddItemFromOPC and RemoveItemFromOPC take, so a request
        // arriving during the rebuild waits, sets the flag again and is not lost.
        FCalcReadBlocks = false;
    }
    TModbusDevice::ProcessRead();
}

void TAbakDevice::ProcessAnswer()
{
    // Noted before the base class handles the answer, because that changes the task's data.
    // Afterwards the pointer is only compared, since the block may be gone. If the task still
    // holds it, the block is being retried and the archive step waits for the final outcome.
    auto* served = static_cast<TBlock*>(Task()->Data());
    const bool command = served && served == FArchiveCmdBlock;
    const bool record = served && served == FArchiveReadBlock;
    {
        std::lock_guard guard(FCalcReadBlocksSection);
        TModbusDevice::ProcessAnswer();
        UpdateAbakDateTime();
    }
    // The archive step takes the device lock, never inside the section.
    if (!served || Task()->Data() == served)
        return; // nothing served, or it is being tried again
    if (command)
        ArchiveCommandAnswered(WriteBlocks().IndexOf(served) < 0); // a written block leaves the list
    else if (record)
        ArchiveRecordAnswered(!FArchiveReadBlock->Fail() && FArchiveReadBlock->LastPollTime() != 0);
}

// Joins six tags into one time: 24, 3, 15, 10, 30, 0 gives 15 March 2024, 10:30:00, as the year
// counts from 2000. An unbound field, a value that is no number or an impossible date such as
// month 13 gives 0, never a partly filled time.
void TAbakDevice::UpdateAbakDateTime()
{
    // Only a clock the base describes is the controller's.
    for (const TAbakTag* tag : {FYearTag, FMonthTag, FDayTag, FHourTag, FMinuteTag, FSecondTag})
        if (!tag->Param()) {
            FAbakDateTime = 0;
            return;
        }
    try {
        TDateTimeParts parts;
        parts.Year = FYearTag->Value().AsInteger() + 2000;
        parts.Month = FMonthTag->Value().AsInteger();
        parts.Day = FDayTag->Value().AsInteger();
        parts.Hour = FHourTag->Value().AsInteger();
        parts.Minute = FMinuteTag->Value().AsInteger();
        parts.Second = FSecondTag->Value().AsInteger();
        TDateTime time = 0;
        FAbakDateTime = TryEncodeDateTime(parts, time) ? time : 0;
    } catch (const std::exception&) {
        FAbakDateTime = 0;
    }
}

// Reaches only the blocks that exist now and passes over temporary ones.
void TAbakDevice::ApplyToBlocks(const std::function<void(TBlock&)>& apply)
{
    for (TBlock* block : ReadBlocks())
        if (!block->Temporary())
            apply(*block);
}

// The device's setting is changed first, then the blocks already running. What is published is
// read back from the device, so the tag shows the value in force: 65543 written to the contract
// hour is stored in 16 bits and shown as 7. An unchanged value leaves the blocks alone but is
// still published.
void TAbakDevice::ProcessSystemTag(TTag& tag)
{
    const bool own = std::find(FAbakSystemTags.begin(), FAbakSystemTags.end(), &tag) != FAbakSystemTags.end();
    if (!own) {
        TModbusDevice::ProcessSystemTag(tag);
        return;
    }
    Variant written;
    if (!TakeWrittenValue(tag, written))
        return;
    const uint32_t value = AsCardinal(written);
    Variant published;
    if (&tag == FTryCountTag) {
        if (value != DefTryCount()) {
            SetDefTryCount(value);
            ApplyToBlocks([&](TBlock& block) { block.SetTryCount(value); });
        }
        published = Variant(DefTryCount());
    } else if (&tag == FTryDelayTag) {
        if (value != DefTryDelay()) {
            SetDefTryDelay(value);
            ApplyToBlocks([&](TBlock& block) { block.SetTryDelay(value); });
        }
        published = Variant(DefTryDelay());
    } else if (&tag == FPeriodTag || &tag == FResPeriodTag) {
        const int index = &tag == FPeriodTag ? kMainChannel : kReserveChannel;
        if (value != GetPeriod(index)) {
            SetPeriod(index, value);
            ApplyToBlocks([&](TBlock& block) { block.SetPeriod(index, value); });
        }
        published = Variant(GetPeriod(index));
    } else {
        FContractHour = static_cast<uint16_t>(value);
        published = Variant(FContractHour);
    }
    tag.UpdateEventProc(published);
}

} // namespace quarn
