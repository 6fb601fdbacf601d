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

} // namespace quarn
