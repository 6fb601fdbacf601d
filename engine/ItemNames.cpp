/*
 * Replaces the dots in stored names while keeping siblings distinct, and logs each rename. Device
 * groups go first, then all devices, then the tag groups and tags inside each device, so that a
 * log line naming a container is written after that container's own rename. Groups and devices are
 * checked against their siblings by walking the list, tags through a set of names.
 */
#include "engine/ItemNames.h"

#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "foundation/AppLog.h"

#include <functional>
#include <set>
#include <utility>

namespace quarn {

namespace {

constexpr const char* kCopyPrefix = "Копия ";
constexpr const char* kWhy = ": имя не может содержать \".\"";

bool Dotted(std::string_view name) { return name.find('.') != std::string_view::npos; }

// The name Name takes: undotted, then "Копия " in front while Taken says a
// sibling bears it.
std::string FreeName(const std::string& name, const std::function<bool(const std::string&)>& taken)
{
    std::string free = UndottedName(name);
    // Ends because each round makes the name longer and the siblings are finite. With "a_b" and
    // "Копия a_b" taken, "a.b" becomes "Копия Копия a_b".
    while (taken(free))
        free = kCopyPrefix + free;
    return free;
}

// The groups of List with a "." in their names, renamed among siblings of the same parent.
void RenameGroups(TGroupList& list, const std::function<void(const std::string& from, const std::string& to)>& log)
{
    bool renamed = false;
    for (int i = 0; i < list.Count(); ++i) {
        TGroup* group = list.GetItem(i);
        if (!Dotted(group->Name()))
            continue;
        // Read before SetName, as the log needs the old path.
        const std::string old = group->FullName();
        group->SetName(FreeName(group->Name(), [&](const std::string& name) {
            for (int j = 0; j < list.Count(); ++j) {
                const TGroup* other = list.GetItem(j);
                // Names are compared directly, so the check does not rely on the list's keys,
                // which are renewed only after the loop. Of two siblings both named "a.b", the
                // first becomes "a_b"; the second then finds that name taken and becomes "Копия
                // a_b".
                if (other != group && other->Parent() == group->Parent() && other->Name() == name)
                    return true;
            }
            return false;
        }));
        log(old, group->Name());
        renamed = true;
    }
    if (renamed)
        list.UpdateKeys();
}

void RenameTags(TDevice& device)
{
    TTagsList& tags = device.Tags();
    // The group is part of the key, so tags in different groups may share a name. Once filled, the
    // set holds at least the current tag, so the emptiness test below fills it just once per
    // device.
    std::set<std::pair<const TGroup*, std::string>> names; // made at the first dotted name
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        if (!Dotted(tag->Name()))
            continue;
        if (names.empty())
            for (int j = 0; j < tags.Count(); ++j)
                names.emplace(tags.GetItem(j)->Group(), tags.GetItem(j)->Name());
        const std::string old(tag->Name());
        const std::string name =
            FreeName(old, [&](const std::string& wanted) { return names.count({tag->Group(), wanted}) > 0; });
        tag->SetName(name);
        // Lets later tags see the new name. The old one may stay in the set: it holds a ".", which
        // no wanted name does.
        names.emplace(tag->Group(), name);
        const std::string group = tag->Group() ? tag->Group()->FullName() + "." : std::string();
        AddAppLog("Устройство \"" + device.FullName() + "\": тег \"" + group + old + "\" переименован в \"" + name +
                  "\"" + kWhy);
    }
}

} // namespace

std::string UndottedName(const std::string& name)
{
    std::string undotted = name;
    for (char& c : undotted)
        if (c == '.')
            c = '_';
    return undotted;
}

void RenameDottedNames(TConfiguration& config)
{
    RenameGroups(config.GroupsList(), [](const std::string& from, const std::string& to) {
        AddAppLog("Группа устройств \"" + from + "\" переименована в \"" + to + "\"" + kWhy);
    });
    TDevicesList& devices = config.Devices();
    for (TDevice* device : devices) {
        if (!Dotted(device->Name()))
            continue;
        const std::string old = device->FullName();
        device->SetName(FreeName(device->Name(), [&](const std::string& name) {
            for (const TDevice* other : devices)
                if (other != device && other->Owner() == device->Owner() && other->Name() == name)
                    return true;
            return false;
        }));
        AddAppLog("Устройство \"" + old + "\" переименовано в \"" + device->Name() + "\"" + kWhy);
    }
    // A second pass, so that these log lines carry device names already renamed.
    for (TDevice* device : devices) {
        RenameGroups(device->Groups(), [device](const std::string& from, const std::string& to) {
            AddAppLog("Устройство \"" + device->FullName() + "\": группа \"" + from + "\" переименована в \"" + to +
                      "\"" + kWhy);
        });
        // Comes after the tag groups, because the log line of a tag includes its group's full
        // name.
        RenameTags(*device);
    }
}

} // namespace quarn
