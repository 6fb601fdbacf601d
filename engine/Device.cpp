// TDevice: construction, tags, groups, counts and copying.
#include "engine/Device.h"

#include "engine/TagNamePrefixes.h"
#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"

#include <map>
#include <unordered_set>

namespace quarn {

TDevice::TDevice() : FName("Устройство")
{
    // Both channel slots start with a GUID of their own, so a new device does not share a channel
    // GUID with another one before it is bound.
    for (TGUID& guid : FChannelsGuid)
        guid = CreateGUID();
}

TDevice::~TDevice()
{
    // Nobody may wait for a device that is gone.
    if (WriteTasksCount() > 0 || FHistOperations.Count() > 0) {
        // Waiters are released while the tag lists are still filled; the clearing below would take
        // away the tags their operations refer to.
        FailWriteTasks();
        FinishHistoryOperations();
    }
    // Tags refer to groups and blocks to tags: tags go first, all at once
    // (removed group by group, the lists would shift once per tag).
    FWriteTags.Clear();
    FReadHistoryTags.Clear();
    FTags.Clear();
    FSystemTags.Clear();
    FHistoryTags.Clear();
    FBlocksTags.Clear();
    // The derived part is already gone here, so the qualified call names the version that would
    // run anyway. Its RemoveAllGroups finds the tag lists empty and has just the groups left to
    // free.
    TDevice::ClearSettings();
    FGroups.Clear();
    FSystemGroups.Clear();
}

// Meant to run once per device: a second call would add another "System" group and redirect the
// stored tag pointers to new tags. Keep the order of the tags the same for all devices, because
// Assign pairs the system tags of two devices by index.
void TDevice::Init()
{
    auto* system = new TGroup;
    system->SetName("System");
    FSystemGroups.Add(system);
    FSystemGroup = system;
    FPollTag = AddSystemTag("Poll", VT_BOOL, Variant(false), true, "Команда принудительного опроса устройства");
    FConnectedTag = AddSystemTag("Connected", VT_BOOL, Variant(false), false, "Наличие связи с устройством");
    FMainConnectedTag = AddSystemTag("MainConnected", VT_BOOL, Variant(false), false,
                                     "Наличие связи с устройством по основному каналу");
    FResConnectedTag = AddSystemTag("ResConnected", VT_BOOL, Variant(false), false,
                                    "Наличие связи с устройством по резервному каналу");
    FDescTag = AddSystemTag("Description", VT_BSTR, Variant(""), false, "Описание устройства");
    FChannNumTag = AddSystemTag("CurrChannel", VT_UI1, Variant(static_cast<unsigned char>(1)), false,
                                "Текущий используемый канал связи");
    FChangeChannelTag =
        AddSystemTag("ChangeChannel", VT_BOOL, Variant(false), true, "Команда переключения канала связи");
    CreateHistoryTags();
}

// The owner's name is built first and joined with a dot: a device "PLC" owned by a group "Line1"
// gives "Line1.PLC", and without an owner just "PLC".
std::string TDevice::FullName() const { return FOwner ? FOwner->FullName() + "." + FName : FName; }

std::string TDevice::ConnectionString() const
{
    if (!FEnablePoll)
        return "откл.";
    return Connected() ? "есть" : "нет";
}

std::string TDevice::GetChannelName(int index) const
{
    const TChannel* channel = GetChannel(index);
    return channel ? channel->Name() : std::string();
}

bool TDevice::IsPollEnabled() const
{
    // The main channel alone can veto polling, the reserve one is not asked. A device with no main
    // channel depends on its own flag.
    const TChannel* main = GetChannel(kMainChannel);
    return FEnablePoll && (!main || main->EnableDevices());
}

// ---- tags and groups ----

void TDevice::GetTagsByGroup(const TGroup* group, TTagsList& tags) const
{
    // Previous contents of the list are dropped. A null group selects the tags of every visible
    // group; a tag without a group is left out either way. GetTagsCountByGroup uses the same
    // condition, so change both together or the count will differ from the list.
    tags.Clear();
    for (int i = 0; i < FTags.Count(); ++i) {
        TTag* tag = FTags.GetItem(i);
        const TGroup* tagGroup = tag->Group();
        if (tagGroup && tagGroup->Visible() && (!group || tagGroup->IsWithin(group)))
            tags.Add(tag);
    }
}

int TDevice::GetTagsCountByGroup(const TGroup* group) const
{
    int count = 0;
    for (int i = 0; i < FTags.Count(); ++i) {
        const TGroup* tagGroup = FTags.GetItem(i)->Group();
        if (tagGroup && tagGroup->Visible() && (!group || tagGroup->IsWithin(group)))
            ++count;
    }
    return count;
}

namespace {

// The tags of Groups leave the device, in one pass per list: deleting tag
// by tag would move the rest of a list of 100,000 tags for every one of
// them. A history group's tags live in the history list, the others' in
// the tag list.
void RemoveTagsOf(const std::vector<const TGroup*>& groups, TTagsList& tags, TTagsList& historyTags)
{
    // Index 0 holds ordinary groups and index 1 history groups, in step with the order of the two
    // lists below. The cast reads the group objects, so callers must delete groups after this
    // call, not before.
    std::unordered_set<const TGroup*> doomed[2];
    for (const TGroup* group : groups)
        doomed[dynamic_cast<const THistoryGroup*>(group) ? 1 : 0].insert(group);
    TTagsList* lists[2] = {&tags, &historyTags};
    for (int k = 0; k < 2; ++k) {
        // Tags are gathered first and removed together, so the indexes stay valid during the scan.
        // A tag without a group has a null key, which is not in the set, and stays.
        std::vector<TTag*> going;
        for (int t = 0; t < lists[k]->Count(); ++t)
            if (doomed[k].count(lists[k]->GetItem(t)->Group()))
                going.push_back(lists[k]->GetItem(t));
        lists[k]->RemoveTags(going);
    }
}

} // namespace

void TDevice::RemoveGroup(TGroup* group)
{
    // A group that is not in FGroups, such as the "System" one, is ignored.
    if (!group || FGroups.IndexOf(group) < 0)
        return;
    // This list is a non-owning view: its end must not delete the child groups, which FGroups
    // still holds.
    TGroupList below(false);
    FGroups.GetGroupChilds(group, below);
    std::vector<const TGroup*> doomed{group};
    for (int i = 0; i < below.Count(); ++i)
        doomed.push_back(below.GetItem(i));
    RemoveTagsOf(doomed, FTags, FHistoryTags);
    FGroups.Remove(group, true);
}

void TDevice::RemoveAllGroups()
{
    std::vector<const TGroup*> all;
    for (int i = 0; i < FGroups.Count(); ++i)
        all.push_back(FGroups.GetItem(i));
    RemoveTagsOf(all, FTags, FHistoryTags);
    FGroups.Clear();
}

void TDevice::RemoveBlocksGroup()
{
    if (!FBlocksGroup)
        return;
    // The block tags go before the group they refer to, and the pointer is reset so that a
    // repeated call returns at the first test.
    FBlocksTags.Clear();
    FSystemGroups.Remove(FBlocksGroup, true);
    FBlocksGroup = nullptr;
}

void TDevice::RemoveEmptyBlocks(TBlocksList& blocks)
{
    // Going from the end keeps the unvisited indexes valid. With blocks 1 and 2 of four empty, the
    // loop deletes 2, then 1; going forward, deleting 1 would move the old 2 into its place and
    // skip it.
    for (int i = blocks.Count() - 1; i >= 0; --i)
        if (blocks.GetItem(i)->Tags().Count() == 0)
            blocks.Delete(i);
}

void TDevice::RemoveTemporaryBlocks(TBlocksList& blocks)
{
    for (int i = blocks.Count() - 1; i >= 0; --i)
        if (blocks.GetItem(i)->Temporary())
            blocks.Delete(i);
}

int TDevice::UserTagsCount() const
{
    int count = 0;
    for (int i = 0; i < FTags.Count(); ++i) {
        const TTag* tag = FTags.GetItem(i);
        // System tags can sit in the user list too and are not counted, nor are tags with no group
        // or a hidden one.
        if (!dynamic_cast<const TSystemTag*>(tag) && tag->Group() && tag->Group()->Visible())
            ++count;
    }
    return count;
}

int TDevice::MQTTTagsCount(const std::function<bool(const TGUID&)>& isBroker) const
{
    int count = 0;
    // Block and history tags are not counted. A tag without a broker is left out only if the
    // predicate refuses the GUID it holds.
    for (const TTagsList* list : {&FSystemTags, &FTags})
        for (int i = 0; i < list->Count(); ++i)
            if (isBroker(list->GetItem(i)->MQTTBrokerGuid()))
                ++count;
    return count;
}

void TDevice::UpdateNames(TTagsList& tags)
{
    // Most tags already carry their name (a load names each one as it is
    // read): only a name that differs is stored again.
    TTagNamePrefixes names(FullName());
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        const std::string& name = names.FullName(*tag);
        if (tag->FullName() != name)
            tag->SetFullName(name);
        // Done even when the name already matched, so the list's entry also follows a name that
        // was set elsewhere.
        tags.UpdateTagFullName(i, tag);
    }
}

void TDevice::UpdateTagsNames()
{
    UpdateNames(FSystemTags);
    UpdateNames(FTags);
    UpdateNames(FHistoryTags);
}

// The device keeps its tags and the global list receives bare pointers, so that list has to be
// emptied before these tags are deleted. Names should be up to date first, since the global list
// goes by full name.
void TDevice::UpdateGlobalTagsList(TTagsList& global)
{
    for (const TTagsList* list : {&FSystemTags, &FBlocksTags, &FTags, &FHistoryTags})
        for (int i = 0; i < list->Count(); ++i)
            global.Add(list->GetItem(i));
}

namespace {

// A tag that was not created reads as false, so the getters below need no check of their own.
bool BoolValue(const TSystemTag* tag) { return tag && tag->Flag(); }

} // namespace

bool TDevice::Poll() const { return BoolValue(FPollTag); }

void TDevice::SetPoll(bool value)
{
    if (FPollTag)
        FPollTag->SetWriteValue(Variant(value));
}

bool TDevice::GetConnected() const { return BoolValue(FConnectedTag); }

// Without an enabling tag the device counts as enabled, the opposite of what BoolValue gives for
// null.
bool TDevice::EnableTagValue() const { return !FEnableTag || BoolValue(FEnableTag); }

// ---- copying ----

void TDevice::Assign(const TDevice& source)
{
    // Without this test, copying a device to itself would delete its groups in AssignGroups before
    // they could be copied.
    if (&source == this)
        return;
    FName = source.FName;
    FDescription = source.FDescription;
    FOwner = source.FOwner;
    FPollAfterWrite = source.FPollAfterWrite;
    FAllTagsBad = source.FAllTagsBad;
    FEnablePoll = source.FEnablePoll;
    FChanelSwitch = source.FChanelSwitch;
    AssignChannelBinding(source);
    // This also deletes the user and history tags of the device's old groups. The source's own
    // user tags are not copied here, just its groups.
    AssignGroups(source);
    for (int i = 0; i < FSystemTags.Count() && i < source.FSystemTags.Count(); ++i)
        FSystemTags.GetItem(i)->Assign(*source.FSystemTags.GetItem(i));
}

void TDevice::AssignGroups(const TDevice& source)
{
    RemoveAllGroups();
    // Parents are linked in a second pass because a child may stand before its parent in the
    // source. For "A.B" followed by "A", the first pass makes both copies and the second finds "A"
    // for "B".
    std::map<std::string, TGroup*> copies; // by the source group's full name
    std::vector<std::pair<TGroup*, std::string>> parents;
    for (int i = 0; i < source.FGroups.Count(); ++i) {
        const TGroup* group = source.FGroups.GetItem(i);
        if (!group->Visible())
            continue;
        std::unique_ptr<TGroup> copy = group->CreateGroup();
        copy->SetName(group->Name());
        TGroup* added = copy.release();
        FGroups.Add(added);
        // With duplicate full names the first copy stays in the map and receives the children; the
        // later one is still added to the device.
        copies.emplace(group->FullName(), added);
        parents.emplace_back(added, group->ParentFullName());
    }
    for (auto& [copy, parentName] : parents) {
        const auto parent = copies.find(parentName);
        // A visible group under a hidden parent finds no copy of it and moves to the top level.
        copy->SetParent(parentName.empty() || parent == copies.end() ? nullptr : parent->second);
    }
    // The groups were added before they had parents, so their keys are refreshed once the tree is
    // complete.
    FGroups.UpdateKeys();
}

void TDevice::AssignChannelBinding(const TDevice& source)
{
    FChannelsList = source.FChannelsList;
    // Extras are touched when either side has them. If only this device does, its old values are
    // overwritten with the source's defaults; if neither does, none are created.
    if (source.FExtras || FExtras)
        Extras().UnboundSerialAttributes = source.ExtrasOrNone().UnboundSerialAttributes;
    for (int i = 0; i < 2; ++i) {
        FChannels[i] = source.FChannels[i];
        FChannelsGuid[i] = source.FChannelsGuid[i];
        if (source.FExtras || FExtras)
            Extras().UnboundChannelName[i] = source.ExtrasOrNone().UnboundChannelName[i];
        FUseChannelSettings[i] = source.FUseChannelSettings[i];
        TComPortSettings settings;
        if (source.ReadConnSettings(i, settings))
            Extras().ConnSett[i].Assign(&settings);
    }
}

// The base has no CSV format: the path is ignored and nothing is written or reported.
void TDevice::ExportToCSV(const std::string&) {}

void TDevice::ImportFromCSV(const std::string&) {}

// The "System" group, the system tags, the name and the channel binding survive this call.
void TDevice::ClearSettings()
{
    RemoveAllGroups();
    RemoveBlocksGroup();
    FReadBlocks.Clear();
    FWriteBlocks.Clear();
}

void TDevice::SetBlocksFail(TBlock* block, uint16_t quality)
{
    // Null stands for all read blocks; write blocks are not touched.
    if (!block) {
        for (TBlock* b : FReadBlocks)
            SetBlocksFail(b, quality);
        return;
    }
    block->SetTryCounter(0);
    // The failure counts as a poll made now, so the time since the last poll is measured from it.
    block->SetLastPollTime(TickCount64());
    block->SetFail(true);
    block->SetQuality(quality);
    block->SetPolledOnce(false);
}

void TDevice::SetBlockTagsQuality(uint16_t quality, TBlock* block)
{
    // Without a block the quality goes to all user tags exactly as given, with no look at their
    // values.
    if (!block) {
        for (int i = 0; i < FTags.Count(); ++i)
            FTags.GetItem(i)->SetQuality(quality);
        return;
    }
    for (int i = 0; i < block->Tags().Count(); ++i) {
        TTag* tag = block->Tags().GetItem(i);
        // Good quality is not given to a tag that has no value yet: good with a null value becomes
        // uncertain, while other qualities pass unchanged.
        tag->SetQuality(quality == OPC_QUALITY_GOOD && tag->Value().IsNull() ? OPC_QUALITY_UNCERTAIN : quality);
    }
}

void TDevice::ReportTags(TTagsList& tags)
{
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        // Must come before the update, so that what is reported already reflects the fail value.
        tag->SetFailValue();
        tag->UpdateOnChange();
    }
}

void TDevice::LogMessage(const std::string& text) const { AddAppLog("Устройство: " + FullName() + ", " + text); }

std::string TDevice::LogError(const std::string& text) const
{
    std::string line = "Ошибка в устройстве \"" + FullName() + "\": " + text;
    AddAppLog(line);
    // The logged line is returned so that the caller can show the same text.
    return line;
}

void TDevice::SetPollFlags()
{
    for (const TTagsList* list : {&FTags, &FSystemTags})
        for (int i = 0; i < list->Count(); ++i)
            list->GetItem(i)->SetPollFlag(true);
}

} // namespace quarn
