/*
 * Moves a node or a tag by changing the engine's list first and the tree's child order second.
 * MoveConfigNode finds the neighbour in the tree, looks up both objects in the list that holds
 * them, and swaps the nodes only after the list has moved, so a false return leaves both as they
 * were. SwapDeviceTags touches only the device's tag list; the caller shows the new order itself.
 */
#include "gui/main/NodeMoves.h"

#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "engine/Tag.h"

#include <utility>

namespace quarn {

bool MoveConfigNode(TConfiguration& config, TConfigNode& node, bool up)
{
    TConfigNode* parent = node.Parent;
    if (!parent || node.Kind == TNodeKind::Root)
        return false;
    const int index = node.IndexInParent();
    const int other = up ? index - 1 : index + 1;
    // Covers both ends: the first child has no place to go up to (0 - 1 = -1), nor the last one
    // down.
    if (index < 0 || other < 0 || other >= static_cast<int>(parent->Children.size()))
        return false;
    TConfigNode& sibling = *parent->Children[static_cast<size_t>(other)];
    // Different kinds can sit side by side under one parent but live in different lists.
    if (sibling.Kind != node.Kind)
        return false;

    switch (node.Kind) {
    case TNodeKind::Device: {
        TDevicesList& devices = config.Devices();
        const int from = devices.IndexOf(node.AsDevice());
        // List places can differ from child places, since a list also holds objects shown under
        // other parents. With A at 0 and B at 2, moving B up is a move from 2 to 0, not to 1.
        const int to = devices.IndexOf(sibling.AsDevice());
        if (from < 0 || to < 0)
            return false;
        devices.Move(from, to);
        break;
    }
    case TNodeKind::DeviceGroup:
    case TNodeKind::TagGroup: {
        auto* group = static_cast<TGroup*>(node.Object);
        TGroupList* list = node.Kind == TNodeKind::DeviceGroup ? &config.GroupsList() : group->Owner();
        const int from = list ? list->IndexOf(group) : -1;
        const int to = list ? list->IndexOf(static_cast<TGroup*>(sibling.Object)) : -1;
        if (from < 0 || to < 0)
            return false;
        list->Move(from, to);
        break;
    }
    case TNodeKind::Root:
        return false;
    }
    std::swap(parent->Children[static_cast<size_t>(index)], parent->Children[static_cast<size_t>(other)]);
    return true;
}

bool SwapDeviceTags(TDevice& device, const TTag& first, const TTag& second)
{
    // By identity, in one pass over the pointers: a lookup by full name
    // would first rebuild the list's name index after any earlier change,
    // and two tags may share a name.
    TTagsList& tags = device.Tags();
    int a = -1;
    int b = -1;
    // Stops once both are found. If first and second are the same tag, b stays -1 and the result
    // is false.
    for (int i = 0; (a < 0 || b < 0) && i < tags.Count(); ++i) {
        if (tags.GetItem(i) == &first)
            a = i;
        else if (tags.GetItem(i) == &second)
            b = i;
    }
    if (a < 0 || b < 0)
        return false;
    tags.Exchange(a, b);
    return true;
}

} // namespace quarn
