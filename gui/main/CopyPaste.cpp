/*
 * Carries out copy, cut, paste and duplicate for device groups, devices, tag groups and tags. Copy
 * and cut only store pointers to the selected objects; PasteObjects checks that these are still in
 * the configuration and passes on to the method for their kind. A cut device or device group is
 * moved in place, whereas cut tag groups and tags are cloned and the originals removed. Marks
 * outlast a pasted copy, so it can be repeated, but are forgotten after a move. Names are made
 * unique before an object joins its list, and tag names are refreshed afterwards.
 */
#include "gui/main/CopyPaste.h"

#include "drivers/electricity/SetCounter.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/enron/EnronDevice.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "foundation/TextRoutines.h"

#include <map>
#include <typeinfo>
#include <unordered_set>

namespace quarn {

namespace {

constexpr const char* kCopyPrefix = "Копия ";

// Does nothing for a device of another type, so callers can pass whichever device they have just
// changed.
void PrepareModbusBlocks(TDevice& device)
{
    if (device.DeviceType() == dtModbus)
        if (auto* modbus = dynamic_cast<TModbusDevice*>(&device))
            modbus->PrepareBlocks();
}

// Decimal digits counted on by one, however many there are.
std::string Increment(std::string digits)
{
    // Trailing nines turn to zero until another digit takes the carry: "199" gives "200". If there
    // is none, a leading 1 is put in, so "99" becomes "00" and then "100".
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9')
        digits[--i] = '0';
    if (i == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[i - 1];
    return digits;
}

// Gives the full name a device would have under Owner, so a move can test it before the device
// itself is changed.
std::string DeviceFullName(const TDeviceGroup* owner, const std::string& name)
{
    return owner ? owner->FullName() + "." + name : name;
}

// Another device than Except bears that full name.
bool DeviceNameTaken(TConfiguration& config, const std::string& fullName, const TDevice* except)
{
    for (const TDevice* device : config.Devices())
        if (device != except && device->FullName() == fullName)
            return true;
    return false;
}

// Another group than Except bears that full name (names are compared as
// they are now, whatever the list's keys remember).
bool GroupNameTaken(const TGroupList& list, const std::string& fullName, const TGroup* except)
{
    for (int i = 0; i < list.Count(); ++i)
        if (const TGroup* group = list.GetItem(i); group != except && group->FullName() == fullName)
            return true;
    return false;
}

// A new device group with Source's name under Parent, with clones of the
// devices of Source, then the same for each group below Source.
void CopyDeviceGroup(TConfiguration& config, const TGroup& source, TDeviceGroup* parent)
{
    TGroupList& groups = config.GroupsList();
    auto made = std::make_unique<TDeviceGroup>();
    made->SetName(source.Name());
    // The parent is set before the name is tested, because the full name includes the parent's
    // path. If "A" is taken there, the group becomes "Копия A", and if that is taken too, "Копия
    // Копия A".
    made->SetParent(parent);
    while (GroupNameTaken(groups, made->FullName(), nullptr))
        made->SetName(kCopyPrefix + made->Name());
    // Kept because the list takes over the pointer below, while the clones and the recursion still
    // need the group.
    TDeviceGroup* group = made.get();
    groups.Add(made.release());

    // Collected first, since adding clones changes the very list this loop walks.
    std::vector<TDevice*> devices;
    for (TDevice* device : config.Devices())
        if (device->Owner() == &source)
            devices.push_back(device);
    for (const TDevice* device : devices) {
        std::unique_ptr<TDevice> clone = device->CloneSelf();
        clone->SetOwner(group);
        // The tags' full names contain the path of the device's group, so they are refreshed once
        // the clone has its new owner.
        clone->UpdateTagsNames();
        config.Devices().Add(clone.release());
    }
    std::vector<const TGroup*> children;
    // The group just added is left out, so the recursion cannot take its own result as a source.
    // The children are also collected before the recursion adds further groups to this list.
    for (int i = 0; i < groups.Count(); ++i)
        if (const TGroup* child = groups.GetItem(i); child != group && child->Parent() == &source)
            children.push_back(child);
    for (const TGroup* child : children)
        CopyDeviceGroup(config, *child, group);
}

// A duplicate's address moves past its source: a boolean of a register
// space to the next bit, everything else by the registers it covers.
void AdvanceAddress(TTag& made, const TTag& source, const TDevice& sourceDevice)
{
    // Tags that are not Modbus registers have no address to move and stay as cloned.
    auto* tag = dynamic_cast<TModbusRegister*>(&made);
    if (!tag)
        return;
    if (dynamic_cast<TEnronTag*>(tag)) {
        if (const auto* enron = dynamic_cast<const TEnronDevice*>(&sourceDevice)) {
            // The device works out the next address for its own tags, and reading and writing both
            // get it.
            const uint16_t next = enron->GetNextAddress(static_cast<const TModbusRegister&>(source));
            tag->SetAddr(next);
            tag->SetWriteAddr(next);
        }
        return;
    }
    const auto regs = static_cast<uint16_t>(tag->RegsCount());
    // Bits run from 0 to 15. Bit 14 moves to 15 at the same address; from bit 15 at address 100, a
    // tag covering one register goes to address 101, bit 0.
    if (tag->vType() == VT_BOOL && (tag->SpaceType() == msRHR || tag->SpaceType() == msRIR)) {
        if (tag->BitAddr() < 15)
            tag->SetBitAddr(static_cast<uint8_t>(tag->BitAddr() + 1));
        else {
            tag->SetAddr(static_cast<uint16_t>(tag->Addr() + regs));
            tag->SetBitAddr(0);
        }
        // The write side is counted separately, as its bit may roll over when the read bit does
        // not, or the other way round.
        if (tag->WriteBitAddr() < 15)
            tag->SetWriteBitAddr(static_cast<uint8_t>(tag->WriteBitAddr() + 1));
        else {
            tag->SetWriteAddr(static_cast<uint16_t>(tag->WriteAddr() + regs));
            tag->SetWriteBitAddr(0);
        }
        return;
    }
    // A tag at address 100 that covers two registers gets 102, directly behind its source.
    tag->SetAddr(static_cast<uint16_t>(tag->Addr() + regs));
    tag->SetWriteAddr(static_cast<uint16_t>(tag->WriteAddr() + regs));
}

} // namespace

// Counts a trailing number on, or puts the prefix in front when there is none: "Tag9" gives
// "Tag10" and "Tag" gives "Копия Tag".
std::string TCopyPaste::NextName(const std::string& text)
{
    std::string digits;
    std::string rest;
    SplitTrailingNumber(text, digits, rest);
    if (digits.empty())
        return kCopyPrefix + text;
    // Leading zeros are dropped, so "Tag007" becomes "Tag8". A number made only of zeros is taken
    // as 0, and "Tag000" becomes "Tag1".
    const size_t first = digits.find_first_not_of('0');
    return rest + Increment(first == std::string::npos ? std::string("0") : digits.substr(first));
}

std::string TCopyPaste::MakeUniqueTagName(const TDevice& device, const TGroup* group, const TTag& tag)
{
    return MakeUniqueTagName(device, group, std::string(tag.Name()));
}

// The wanted name is kept if it is free in that group; otherwise NextName is applied until one is.
// With T1 and T2 taken, T1 becomes T3. The search goes by full name, so tags added earlier must
// already have theirs set.
std::string TCopyPaste::MakeUniqueTagName(const TDevice& device, const TGroup* group, const std::string& wanted)
{
    const std::string path = device.FullName() + "." + (group ? group->FullName() : std::string()) + ".";
    std::string name = wanted;
    while (device.Tags().FindTagByFullName(path + name))
        name = NextName(name);
    return name;
}

void TCopyPaste::CopyCommand(const TCopySelection& selection)
{
    // DuplicateTag leaves this flag set. Without the reset, pasted tags would have their addresses
    // advanced.
    FDublicate = false;
    MarkForCopy(selection);
}

// The objects stay where they are until a paste moves them, so a cut that is never pasted changes
// nothing.
void TCopyPaste::CutCommand(const TCopySelection& selection)
{
    FCopy = false;
    FDublicate = false;
    CollectSelection(selection);
}

void TCopyPaste::MarkForCopy(const TCopySelection& selection)
{
    FCopy = true;
    CollectSelection(selection);
}

void TCopyPaste::CollectSelection(const TCopySelection& selection)
{
    // Dropped before looking at the selection, so one that cannot be marked leaves no marks at all
    // and a later paste does nothing.
    ForgetMarks();
    // A selection in the list takes precedence over the tree. Tag groups and tags are marked only
    // when their device allows editing; device groups and whole devices need no such permission.
    if (!selection.ListSelected) {
        if (selection.Kind == TSelectionKind::DeviceGroup && selection.DeviceGroup) {
            FKind = TMarkKind::DeviceGroup;
            FDeviceGroup = selection.DeviceGroup;
        } else if (selection.Kind == TSelectionKind::Device && selection.Device) {
            FKind = TMarkKind::Device;
            FDevice = selection.Device;
        } else if (selection.Kind == TSelectionKind::TagGroup && selection.Group && selection.Device &&
                   selection.Device->EnableEdit()) {
            FKind = TMarkKind::TagGroup;
            FDevice = selection.Device;
            FGroup = selection.Group;
        }
        return;
    }
    if (selection.Device && selection.Device->EnableEdit() && !selection.Rows.empty()) {
        FKind = TMarkKind::Tags;
        FDevice = selection.Device;
        FTags = selection.Rows;
    }
}

// Only the pointers are dropped and the objects are untouched. FCopy and FDublicate keep their
// values; the next command sets them.
void TCopyPaste::ForgetMarks()
{
    FKind = TMarkKind::None;
    FDeviceGroup = nullptr;
    FDevice = nullptr;
    FGroup = nullptr;
    FTags.clear();
}

size_t TCopyPaste::MarksCount() const
{
    switch (FKind) {
    case TMarkKind::None:
        return 0;
    case TMarkKind::Tags:
        return FTags.size();
    // A device or group counts as one mark, however much it holds.
    default:
        return 1;
    }
}

// Expects marks to be set; PasteObjects handles None before calling.
bool TCopyPaste::MarksAlive(TConfiguration& config) const
{
    // Compared by address only: a mark whose object is gone is never read.
    if (FKind == TMarkKind::DeviceGroup)
        return config.GroupsList().IndexOf(FDeviceGroup) >= 0;
    // The device must be confirmed first, because the checks below read its groups and tags
    // through the marked pointer.
    if (config.Devices().IndexOf(FDevice) < 0)
        return false;
    if (FKind == TMarkKind::TagGroup)
        return FDevice->Groups().IndexOf(FGroup) >= 0;
    if (FKind == TMarkKind::Tags) {
        // A set of the device's present tags keeps the check quick for long selections. One
        // missing tag invalidates all the marks.
        std::unordered_set<const TTag*> present;
        present.reserve(static_cast<size_t>(FDevice->Tags().Count()));
        for (int i = 0; i < FDevice->Tags().Count(); ++i)
            present.insert(FDevice->Tags().GetItem(i));
        for (const TTag* tag : FTags)
            if (!present.count(tag))
                return false;
    }
    return true;
}

TPasteResult TCopyPaste::PasteObjects(TConfiguration& config, const TCopySelection& target)
{
    if (FKind == TMarkKind::None)
        return {};
    // Checked on each paste, since the marked objects may have been deleted after the copy or cut.
    // An empty result tells the caller that nothing was pasted.
    if (!MarksAlive(config)) {
        ForgetMarks();
        return {};
    }
    switch (FKind) {
    case TMarkKind::DeviceGroup:
        return PasteDeviceGroup(config, target);
    case TMarkKind::Device:
        return PasteDevice(config, target);
    case TMarkKind::TagGroup:
        return PasteTagGroup(target);
    case TMarkKind::Tags:
        return PasteTags(target);
    case TMarkKind::None:
        break;
    }
    return {};
}

TPasteResult TCopyPaste::PasteDevice(TConfiguration& config, const TCopySelection& target)
{
    if (target.Kind != TSelectionKind::Root && target.Kind != TSelectionKind::DeviceGroup)
        return {};
    // No owner means the root of the configuration.
    TDeviceGroup* owner = target.Kind == TSelectionKind::DeviceGroup ? target.DeviceGroup : nullptr;
    TPasteResult result;
    result.Effect = TPasteEffect::Devices;
    if (FCopy) {
        std::unique_ptr<TDevice> device = config.CreateDevice(FDevice->DeviceType());
        if (!device)
            return {};
        device->Assign(*FDevice);
        // The owner comes before the name test, because the full name depends on it.
        device->SetOwner(owner);
        while (DeviceNameTaken(config, device->FullName(), nullptr))
            device->SetName(kCopyPrefix + device->Name());
        // The pointer is taken before release, as the list owns the device from then on.
        result.Device = device.get();
        config.Devices().Add(device.release());
        result.Device->UpdateTagsNames();
        return result;
    }
    // A moved device does not clash with itself: back in its own group it
    // keeps its name.
    std::string name = FDevice->Name();
    // Moving D1 into a group that already has a D1 makes it "Копия D1". The name is settled before
    // the device is touched, so the test sees the configuration as it was.
    while (DeviceNameTaken(config, DeviceFullName(owner, name), FDevice))
        name = kCopyPrefix + name;
    FDevice->SetOwner(owner);
    FDevice->SetName(name);
    FDevice->UpdateTagsNames();
    result.Device = FDevice;
    ForgetMarks();
    return result;
}

TPasteResult TCopyPaste::PasteDeviceGroup(TConfiguration& config, const TCopySelection& target)
{
    if (target.Kind != TSelectionKind::Root && target.Kind != TSelectionKind::DeviceGroup)
        return {};
    TDeviceGroup* parent = target.Kind == TSelectionKind::DeviceGroup ? target.DeviceGroup : nullptr;
    // Pasting into the group's present parent does nothing, for a copy as well as a move.
    if (parent == FDeviceGroup->Parent())
        return {};
    // Into itself or below itself the copy would never end and the move
    // would make a cycle.
    if (parent && parent->IsWithin(FDeviceGroup))
        return {};
    TGroupList& groups = config.GroupsList();
    if (FCopy)
        CopyDeviceGroup(config, *FDeviceGroup, parent);
    else {
        std::string name = FDeviceGroup->Name();
        while (GroupNameTaken(groups, (parent ? parent->FullName() + "." : std::string()) + name, nullptr)) {
            // Already there under this name: nothing to move.
            if ((parent ? parent->FullName() + "." : std::string()) + name == FDeviceGroup->FullName()) {
                ForgetMarks();
                return {};
            }
            name = kCopyPrefix + name;
        }
        // The same object is moved, so its devices and subgroups stay attached through their
        // pointers. Only what derives from the path has to follow: the list's keys and the full
        // names of the tags.
        FDeviceGroup->SetParent(parent);
        FDeviceGroup->SetName(name);
        groups.UpdateKeys();
        config.Devices().UpdateTagsNames();
        ForgetMarks();
    }
    TPasteResult result;
    result.Effect = TPasteEffect::Tree;
    return result;
}

TPasteResult TCopyPaste::PasteTagGroup(const TCopySelection& target)
{
    if (target.Kind != TSelectionKind::Device && target.Kind != TSelectionKind::TagGroup)
        return {};
    TDevice* device = target.Device;
    TGroup* parent = target.Kind == TSelectionKind::TagGroup ? target.Group : nullptr;
    // A tag group cannot be pasted onto itself, but its present parent is a valid target and
    // yields a sibling with another name.
    if (!device || !device->EnableEdit() || parent == FGroup)
        return {};
    // The exact classes are compared, so a base or derived class does not match. The new groups
    // and tags are made by the source's own objects, and thus suit a device of the same class.
    if (typeid(*device) != typeid(*FDevice))
        return {};
    // Into one of its own descendants: the moved copy would hang below a
    // removed group.
    const bool sameDevice = device == FDevice;
    if (sameDevice && parent && parent->IsWithin(FGroup))
        return {};

    // The marked group comes first. A parent has to stand before its children in this list,
    // because the loop below looks up each new parent among the groups already made.
    std::vector<TGroup*> sources{FGroup};
    {
        TGroupList below(false);
        FDevice->Groups().GetGroupChilds(FGroup, below);
        for (int i = 0; i < below.Count(); ++i)
            sources.push_back(below.GetItem(i));
    }
    std::map<const TGroup*, TGroup*> made;
    TPasteResult result;
    for (TGroup* source : sources) {
        std::unique_ptr<TGroup> group = source->CreateGroup();
        group->SetName(source->Name());
        group->SetParent(source == FGroup ? parent : made[source->Parent()]);
        made[source] = group.get();
        result.NewGroups.push_back(group.release());
    }
    // The top group's name made unique among the target's groups; a moved
    // group does not clash with itself or what it holds.
    TGroup* top = result.NewGroups.front();
    // Only the top group needs this test, as the paths of the groups below begin with its name.
    const auto taken = [&](const std::string& fullName) {
        for (int i = 0; i < device->Groups().Count(); ++i) {
            const TGroup* group = device->Groups().GetItem(i);
            if (group->FullName() == fullName && !(!FCopy && sameDevice && group->IsWithin(FGroup)))
                return true;
        }
        return false;
    };
    // Copying G1 next to itself gives G2, or G3 if G2 exists as well.
    while (taken(top->FullName()))
        top->SetName(NextName(top->Name()));
    // Added only after the name is settled; otherwise the test would find the new top group itself
    // and never come to an end.
    for (TGroup* group : result.NewGroups)
        device->Groups().Add(group);

    // The tags, group by group, each group's in the source's tag order.
    std::map<const TGroup*, std::vector<const TTag*>> tagsOf;
    // The source tags are gathered before copies are added, because source and target may be the
    // same device, whose list would then grow during the walk. Tags outside the copied groups are
    // skipped.
    for (int i = 0; i < FDevice->Tags().Count(); ++i) {
        const TTag* tag = FDevice->Tags().GetItem(i);
        if (made.count(tag->Group()))
            tagsOf[tag->Group()].push_back(tag);
    }
    const std::string devicePath = device->FullName() + ".";
    for (const TGroup* source : sources) {
        TGroup* group = made[source];
        const std::string path = devicePath + group->FullName() + ".";
        for (const TTag* tag : tagsOf[source]) {
            std::unique_ptr<TTag> copy = tag->CloneSelf();
            copy->SetOwner(device);
            copy->SetGroup(group);
            // The tag keeps its own name: its group is new, so the path already sets it apart.
            copy->SetFullName(path + std::string(copy->Name()));
            device->Tags().Add(copy.release());
        }
    }
    // The originals go last, as the clones above were made from them.
    if (!FCopy) {
        FDevice->RemoveGroup(FGroup);
        if (!sameDevice)
            PrepareModbusBlocks(*FDevice); // its blocks held the removed tags
        ForgetMarks();
    }
    device->UpdateTagsNames();
    PrepareModbusBlocks(*device);
    result.Effect = TPasteEffect::TagGroups;
    result.Device = device;
    return result;
}

TPasteResult TCopyPaste::PasteTags(const TCopySelection& target)
{
    TDevice* device = target.Device;
    if (target.Kind != TSelectionKind::TagGroup || !target.Group || !device || !device->EnableEdit())
        return {};
    TDevice* source = FDevice;
    const auto* sourceMeter = dynamic_cast<const TSetCounter*>(source);
    const auto* targetMeter = dynamic_cast<const TSetCounter*>(device);
    // Conversion works in this direction only. Otherwise both devices must have the same type or
    // both be meters.
    const bool convert = source->DeviceType() == dtAbak && device->DeviceType() == dtModbus;
    if (source->DeviceType() != device->DeviceType() && !convert && !(sourceMeter && targetMeter))
        return {};

    TPasteResult result;
    result.Effect = TPasteEffect::Tags;
    result.Device = device;
    const std::string path = device->FullName() + "." + target.Group->FullName() + ".";
    for (TTag* tag : FTags) {
        if (sourceMeter) {
            const auto* meterTag = dynamic_cast<const TMercuryTag*>(tag);
            // A tag whose parameter the target meter does not know is skipped. In a move it also
            // stays in the source, since the removal comes further down.
            if (!meterTag || !targetMeter->FindParam(meterTag->IntName()))
                continue;
        }
        std::unique_ptr<TTag> copy;
        if (convert) {
            // A plain register is filled by Assign here, since CloneSelf would give a tag of the
            // source's kind.
            copy = std::make_unique<TModbusRegister>();
            copy->Assign(*tag);
        } else
            copy = tag->CloneSelf();
        // Done while the source tag still exists: a move removes it in the next step, and it must
        // not be read after that.
        if (FDublicate)
            AdvanceAddress(*copy, *tag, *source);
        if (!FCopy) {
            // Gone before the name is chosen: moved back into its own group
            // a tag keeps its name.
            source->RemoveTag(tag);
        }
        copy->SetOwner(device);
        copy->SetGroup(target.Group);
        copy->SetName(MakeUniqueTagName(*device, target.Group, *copy));
        // Set before the tag is added, so the next one's name search sees it. Duplicating T1 and
        // T2 in one group gives T3 for the first and then T4 for the second.
        copy->SetFullName(path + std::string(copy->Name()));
        // The result only refers to the new tags; the device owns them.
        result.NewTags.push_back(copy.get());
        device->Tags().Add(copy.release());
    }
    device->UpdateTagsNames();
    PrepareModbusBlocks(*device);
    if (!FCopy) {
        if (source != device)
            PrepareModbusBlocks(*source); // its blocks held the moved tags
        ForgetMarks();
    }
    return result;
}

// The selection serves as both source and target, so the copies land in the selected tag group.
TPasteResult TCopyPaste::DuplicateTag(TConfiguration& config, const TCopySelection& selection)
{
    FDublicate = true;
    MarkForCopy(selection);
    TPasteResult result;
    // If the selection marks something other than tags, nothing is pasted. Marks from an earlier
    // copy or cut are lost either way.
    if (FKind == TMarkKind::Tags)
        result = PasteObjects(config, selection);
    ForgetMarks();
    return result;
}

void TCopyPaste::RemoveTags(TDevice& device, const std::vector<TTag*>& tags)
{
    for (TTag* tag : tags)
        device.RemoveTag(tag);
    // The blocks are prepared once after the last removal, not after each tag.
    PrepareModbusBlocks(device);
}

} // namespace quarn
