#include "gui/main/PredefinedGroups.h"

#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Merc200Tag.h"
#include "drivers/electricity/Mercury20x.h"
#include "drivers/field/pulsar/PulsarDevice.h"
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarTag.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "drivers/field/vkt7/VKT7Tag.h"
#include "drivers/field/wake/WAKEDevice.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "foundation/TextRoutines.h"
#include "gui/main/CopyPaste.h"

#include <algorithm>
#include <memory>

namespace quarn {

namespace {

constexpr const char* kCopyPrefix = "Копия ";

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
    tag->SetGroup(group);
    tag->SetName(TCopyPaste::MakeUniqueTagName(
        device, group, ValidTagName(std::string(tag->Name()), ValidTagName(fallbackName, "_"))));
    tag->SetFullName(TagFullName(device, group, std::string(tag->Name())));
    device.Tags().Add(tag.release());
}

// The tags of one group, by the device's family.
void AddGroupTags(TDevice& device, TGroup* group, const std::string& groupName, bool allGroups)
{
    if (auto* meter = dynamic_cast<TElectricCounter*>(&device)) {
        for (const TMercuryParam* param : meter->GetParamsList(groupName)) {
            auto tag = std::make_unique<TMercuryTag>();
            tag->SetIntName(param->FullName);
            tag->SetName(allGroups ? param->Description : param->IntName);
            tag->SetDescription(param->Description);
            tag->SetvType(param->vType);
            tag->SetAccessType(param->ReadOnly ? atRead : atFull);
            tag->SetReadOnly(param->ReadOnly);
            AppendTag(device, group, std::move(tag), param->IntName);
        }
    } else if (auto* mercury = dynamic_cast<TMercury20x*>(&device)) {
        for (const TMerc200Param* param : mercury->GetParamsList(groupName)) {
            auto tag = std::make_unique<TMerc200Tag>();
            tag->SetIntName(param->FullName());
            tag->SetName(param->IntName());
            tag->SetDescription(param->Description());
            tag->SetvType(param->vType());
            tag->SetAccessType(param->Access());
            tag->SetReadOnly(param->Access() == atRead);
            AppendTag(device, group, std::move(tag), param->IntName());
        }
    } else if (auto* pulsar = dynamic_cast<TPulsarDevice*>(&device)) {
        for (const TPulsarParam* listed : pulsar->GetParamsList(groupName)) {
            TPulsarParam* param = pulsar->FindParam(listed->FullName());
            auto tag = std::make_unique<TPulsarTag>();
            tag->BindParam(*param);
            AppendTag(device, group, std::move(tag), param->IntName());
        }
    } else if (auto* counter = dynamic_cast<TPulsarModbusCounter*>(&device)) {
        for (const TPulsarModbusParam* param : counter->GetParamsList(groupName)) {
            auto tag = std::make_unique<TPulsarModbusTag>();
            tag->SetName(param->IntName);
            tag->SetDescription(param->Description);
            tag->BindParam(*param);
            AppendTag(device, group, std::move(tag), param->IntName);
        }
    } else if (auto* vkt7 = dynamic_cast<TVKT7Device*>(&device)) {
        for (TVKT7Param* param : vkt7->GetParamsList(groupName)) {
            auto tag = std::make_unique<TVKT7Tag>();
            tag->SetName(param->IntName());
            tag->SetDescription(param->Description());
            tag->BindParam(param);
            AppendTag(device, group, std::move(tag), param->IntName());
        }
    } else if (auto* wake = dynamic_cast<TWAKEDevice*>(&device)) {
        for (const auto& [name, param] : wake->Params().GetParamsList(groupName)) {
            std::unique_ptr<TTag> tag = device.CreateTag();
            if (auto* paramTag = dynamic_cast<TParamTag*>(tag.get()))
                paramTag->SetSettingsFromParam(*param);
            AppendTag(device, group, std::move(tag), name);
        }
    }
}

} // namespace

std::vector<std::string> PredefinedGroupNames(const TDevice& device)
{
    if (auto* meter = dynamic_cast<const TElectricCounter*>(&device))
        return meter->ParamsGroups();
    if (auto* mercury = dynamic_cast<const TMercury20x*>(&device))
        return mercury->ParamsGroups();
    if (auto* pulsar = dynamic_cast<const TPulsarDevice*>(&device))
        return pulsar->ParamsGroups();
    if (auto* counter = dynamic_cast<const TPulsarModbusCounter*>(&device))
        return counter->ParamsGroups();
    if (auto* vkt7 = dynamic_cast<const TVKT7Device*>(&device))
        return vkt7->ParamsGroups();
    if (device.DeviceType() == dtRT2010)
        if (auto* wake = dynamic_cast<const TWAKEDevice*>(&device))
            return wake->ParamsGroups();
    return {};
}

bool OffersPredefinedGroups(const TDevice& device) { return !PredefinedGroupNames(device).empty(); }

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
    if (std::find(names.begin(), names.end(), groupName) == names.end())
        return nullptr;
    auto group = std::make_unique<TGroup>();
    group->SetParent(parent);
    group->SetName(UniqueGroupName(device, parent, groupName));
    TGroup* added = group.release();
    device.Groups().Add(added);
    AddGroupTags(device, added, groupName, allGroups);
    device.UpdateTagsNames();
    return added;
}

std::vector<TGroup*> AddFullConfiguration(TDevice& device, TGroup* parent)
{
    std::vector<TGroup*> groups;
    for (const std::string& name : PredefinedGroupNames(device))
        groups.push_back(AddPredefinedGroup(device, parent, name, true));
    return groups;
}

} // namespace quarn
