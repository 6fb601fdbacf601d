/*
 * Builds the group table for the device class through a callback that makes a fresh tag per
 * parameter and pairs it with the parameter's name.
 */
#include "drivers/field/wake/WAKEGroups.h"

#include "drivers/field/wake/WAKEDevice.h"

namespace quarn {

TPredefinedGroups WAKEGroups()
{
    return PredefinedGroupsOf<TWAKEDevice>([](TWAKEDevice& wake, const std::string& group, bool) {
        std::vector<TPredefinedTag> tags;
        for (const auto& [name, param] : wake.Params().GetParamsList(group)) {
            std::unique_ptr<TTag> tag = wake.CreateTag();
            // A tag that is not a TParamTag still joins the list, only without settings.
            if (auto* paramTag = dynamic_cast<TParamTag*>(tag.get()))
                paramTag->SetSettingsFromParam(*param);
            tags.push_back({std::move(tag), name});
        }
        return tags;
    });
}

} // namespace quarn
