/*
 * Creates tags and groups in a device from parameters of an Abak+ base. AddAbakGroups turns each
 * node into a group, with child groups where the node is a whole group, and passes the parameters
 * on to AddAbakTags, which makes a named tag for each. AbakParamsInGroup goes the other way, from
 * existing tags to their parameters, and AllAbakGroups gives the nodes for a whole base. What is
 * added is handed over to the device; callers get plain pointers to it.
 */
#include "gui/devices/modbus/AbakTagsAdding.h"

#include "drivers/modbus/abak/AbakDevice.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "gui/main/CopyPaste.h"
#include "gui/main/PredefinedGroups.h"

#include <memory>

namespace quarn {

namespace {

TGroup* NewGroup(TDevice& device, TGroup* parent, const std::string& caption)
{
    auto group = std::make_unique<TGroup>();
    group->SetParent(parent);
    // The name is settled before Add, while the new group is not yet among those it is compared
    // with.
    group->SetName(UniqueGroupName(device, parent, caption));
    TGroup* added = group.release();
    device.Groups().Add(added);
    return added;
}

void AddSubGroupTags(TDevice& device, TGroup* group, const TSubGroup& sub)
{
    std::vector<TXParam*> params;
    for (int i = 0; i < sub.Count(); ++i)
        params.push_back(sub.GetItem(i));
    AddAbakTags(device, group, params);
}

} // namespace

std::vector<const TXParam*> AbakParamsInGroup(const TDevice& device, const TGroup* group)
{
    std::vector<const TXParam*> params;
    for (int i = 0; i < device.Tags().Count(); ++i) {
        const auto* tag = dynamic_cast<const TAbakTag*>(device.Tags().GetItem(i));
        // Groups are compared by address, so tags in child groups are left out, and a null group
        // selects the tags that have none. Unbound tags are skipped.
        if (tag && tag->Group() == group && tag->Param())
            params.push_back(tag->Param());
    }
    return params;
}

std::vector<TTag*> AddAbakTags(TDevice& device, TGroup* group, const std::vector<TXParam*>& params)
{
    std::vector<TTag*> added;
    for (TXParam* param : params) {
        std::unique_ptr<TTag> created = device.CreateTag();
        auto* tag = dynamic_cast<TAbakTag*>(created.get());
        // A skipped entry frees its new tag through the unique_ptr, and the result is then shorter
        // than params.
        if (!tag || !param)
            continue;
        tag->SetOwner(&device);
        tag->SetName(""); // so that the parameter names it
        tag->SetParam(param);
        tag->SetGroup(group);
        // Two lines may share a parameter name; the group keeps tag names apart.
        tag->SetName(TCopyPaste::MakeUniqueTagName(device, group, std::string(tag->Name())));
        // Device D, group G and tag T give D.G.T. This has to follow the unique naming, whose
        // result is the last part.
        tag->SetFullName(device.FullName() + "." + (group ? group->FullName() : std::string()) + "." +
                         std::string(tag->Name()));
        device.AddTag(created.release());
        // Still valid after release: it points to the object the device now holds.
        added.push_back(tag);
    }
    return added;
}

std::vector<TGroup*> AddAbakGroups(TDevice& device, TGroup* parent, const std::vector<TAbakNode>& nodes)
{
    std::vector<TGroup*> groups;
    for (const TAbakNode& node : nodes) {
        // SubGroup wins if both pointers are set. Only the group made for the node itself is
        // returned, not the child groups under it.
        if (node.SubGroup) {
            TGroup* group = NewGroup(device, parent, node.SubGroup->Caption());
            AddSubGroupTags(device, group, *node.SubGroup);
            groups.push_back(group);
        } else if (node.Group) {
            TGroup* group = NewGroup(device, parent, node.Group->Caption());
            for (int i = 0; i < node.Group->Count(); ++i) {
                const TSubGroup& sub = *node.Group->GetItem(i);
                AddSubGroupTags(device, NewGroup(device, group, sub.Caption()), sub);
            }
            groups.push_back(group);
        }
    }
    // Done once, after all groups and tags are in place, and not for each tag.
    device.UpdateTagsNames();
    return groups;
}

std::vector<TAbakNode> AllAbakGroups(const TXParams* base)
{
    std::vector<TAbakNode> nodes;
    // A null base ends the loop at once and gives an empty list.
    for (int i = 0; base && i < base->Count(); ++i)
        nodes.push_back({base->GetItem(i), nullptr});
    return nodes;
}

} // namespace quarn
