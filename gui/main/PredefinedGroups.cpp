/*
 * Turns the parameter tables of a device's driver into ordinary user groups and tags.
 * AddPredefinedGroup checks the name against the table, adds a uniquely named group to the device,
 * then passes each ready-made tag through AppendTag, which names it and hands it to the device.
 * AddFullConfiguration repeats this for every name in the table.
 */
#include "gui/main/PredefinedGroups.h"

#include "engine/Device.h"
#include "engine/DeviceFactory.h"
#include "engine/Group.h"
#include "foundation/TextRoutines.h"
#include "gui/main/CopyPaste.h"

#include <algorithm>
#include <memory>

namespace quarn {

namespace {

constexpr const char* kCopyPrefix = "Копия ";

// Both dots stay when there is no group: device "D" and tag "T" give "D..T".
std::string TagFullName(const TDevice& device, const TGroup* group, const std::string& name)
{
    return device.FullName() + "." + (group ? group->FullName() : std::string()) + "." + name;
}

// A tag name the tree can hold: no "."; an empty one takes the fallback.
std::string ValidTagName(std::string name, const std::string& fallback)
{
    if (name.empty())
        name = fallback;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// Names the tag validly and uniquely and appends it to the device's user tags.
void AppendTag(TDevice& device, TGroup* group, std::unique_ptr<TTag> tag, const std::string& fallbackName)
{
    // The steps build on each other: the unique name is sought within the group, and the full name
    // is made from the final unique name.
    tag->SetGroup(group);
    // The fallback is cleaned first and becomes "_" when empty, so the tag's name cannot end up
    // empty. A name "a.b" becomes "a_b".
    tag->SetName(TCopyPaste::MakeUniqueTagName(
        device, group, ValidTagName(std::string(tag->Name()), ValidTagName(fallbackName, "_"))));
    tag->SetFullName(TagFullName(device, group, std::string(tag->Name())));
    // From here the device's tag list holds the tag.
    device.Tags().Add(tag.release());
}

} // namespace

std::vector<std::string> PredefinedGroupNames(const TDevice& device)
{
    const TPredefinedGroups groups = FindPredefinedGroups(device.DeviceType());
    return groups ? groups.Names(device) : std::vector<std::string>{};
}

bool OffersPredefinedGroups(const TDevice& device) { return !PredefinedGroupNames(device).empty(); }

// Each pass puts the prefix in front until the name is free in both lists. If the user groups hold
// "G" and the system groups hold "Копия G", the first inner loop gives "Копия G", the second
// "Копия Копия G", and the outer loop then checks both lists again.
std::string UniqueGroupName(TDevice& device, const TGroup* parent, const std::string& name)
{
    const std::string parentName = parent ? parent->FullName() + "." : std::string();
    const auto held = [&device, &parentName](const std::string& candidate) {
        return device.Groups().FindGroupByFullName(parentName + candidate) >= 0;
    };
    const auto system = [&device, &parentName](const std::string& candidate) {
        return device.SystemGroups().FindGroupByFullName(parentName + candidate) >= 0;
    };
    std::string unique = name;
    // Until neither list holds it: a prefix forced by a system group may
    // land on a user group's name.
    while (held(unique) || system(unique)) {
        while (held(unique))
            unique = kCopyPrefix + unique;
        while (system(unique))
            unique = kCopyPrefix + unique;
    }
    return unique;
}

TGroup* AddPredefinedGroup(TDevice& device, TGroup* parent, const std::string& groupName, bool allGroups)
{
    const std::vector<std::string> names = PredefinedGroupNames(device);
    // Also guards the table lookup further down: a name found here means that the device's kind
    // has a table.
    if (std::find(names.begin(), names.end(), groupName) == names.end())
        return nullptr;
    auto group = std::make_unique<TGroup>();
    group->SetParent(parent);
    // Asked before the group joins the list, or it would collide with itself.
    group->SetName(UniqueGroupName(device, parent, groupName));
    TGroup* added = group.release();
    // The group is in the device's list before its tags are made, so they are named against a
    // group the device already holds.
    device.Groups().Add(added);
    for (TPredefinedTag& made : FindPredefinedGroups(device.DeviceType()).Tags(device, groupName, allGroups))
        AppendTag(device, added, std::move(made.Tag), made.FallbackName);
    // Once, after all the tags are in.
    device.UpdateTagsNames();
    return added;
}

// Running it again under the same parent adds a second set, whose group names get the prefix.
std::vector<TGroup*> AddFullConfiguration(TDevice& device, TGroup* parent)
{
    std::vector<TGroup*> groups;
    for (const std::string& name : PredefinedGroupNames(device))
        groups.push_back(AddPredefinedGroup(device, parent, name, true));
    return groups;
}

} // namespace quarn
