#pragma once
// The part of a tag's full name before its own name: "device.group path.".
// Built once per group while a device names its tags, not once per tag
// (a group's path is a walk up its parents).
#include "engine/Group.h"
#include "engine/Tag.h"

#include <string>
#include <unordered_map>

namespace quarn {

class TTagNamePrefixes {
public:
    explicit TTagNamePrefixes(const std::string& deviceFullName) : FDevice(deviceFullName + ".") {}

    // The tag's full name: the prefix of its group, then its name.
    const std::string& FullName(const TTag& tag)
    {
        auto [entry, added] = FPrefixes.try_emplace(tag.Group());
        if (added)
            entry->second = FDevice + tag.OwnerFullPath() + ".";
        FName.assign(entry->second).append(tag.Name());
        return FName;
    }

private:
    std::string FDevice;
    std::unordered_map<const TGroup*, std::string> FPrefixes;
    std::string FName;
};

// Where a device puts its copy of another device's tag: in its own group
// of the same full path (none when it has no such group), under the full
// name made from its own name. Looked up once per group of the source, not
// once per tag (a copy of 100,000 tags built both per tag).
class TTagCopyPlaces {
public:
    TTagCopyPlaces(const TGroupList& groups, const std::string& deviceFullName)
        : FGroups(groups), FNames(deviceFullName)
    {
    }

    TGroup* Group(const TTag& source)
    {
        auto [entry, added] = FPlaces.try_emplace(source.Group());
        if (added)
            entry->second = FGroups.GetItem(FGroups.FindGroupByFullName(source.OwnerFullPath()));
        return entry->second;
    }
    const std::string& FullName(const TTag& source) { return FNames.FullName(source); }

private:
    const TGroupList& FGroups;
    TTagNamePrefixes FNames;
    std::unordered_map<const TGroup*, TGroup*> FPlaces;
};

} // namespace quarn
