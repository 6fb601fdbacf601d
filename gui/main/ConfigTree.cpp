/*
 * Builds the tree of groups and devices that the main window mirrors. BuildConfigTree first places
 * the device groups, then indexes their nodes by group, and last hangs each device that is not
 * hidden under its owner's node with its tag groups below it. AddGroupNodes does the nesting for
 * both sorts of group. Nodes own their children, while Parent and Object are plain pointers, so a
 * tree must not be used after the configuration objects it names are gone.
 */
#include "gui/main/ConfigTree.h"

#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "foundation/AppLog.h"
#include "foundation/Progress.h"

#include <map>

namespace quarn {

TDeviceGroup* TConfigNode::AsDeviceGroup() const
{
    return Kind == TNodeKind::DeviceGroup ? static_cast<TDeviceGroup*>(Object) : nullptr;
}

// Starts at the node itself and climbs. The root and device groups have no device above them, so
// they give nullptr.
TDevice* TConfigNode::DeviceOfNode() const
{
    for (const TConfigNode* node = this; node; node = node->Parent)
        if (node->Kind == TNodeKind::Device)
            return node->AsDevice();
    return nullptr;
}

// Found by address in a linear search; the root counts as 0, and -1 means the parent does not list
// this node.
int TConfigNode::IndexInParent() const
{
    if (!Parent)
        return 0;
    for (size_t i = 0; i < Parent->Children.size(); ++i)
        if (Parent->Children[i].get() == this)
            return static_cast<int>(i);
    return -1;
}

// Only the neighbour before is compared, which suffices because siblings of one kind stand
// together: BuildConfigTree adds groups before devices. Among group, group, device, device, the
// nodes at 0 and 2 are first of their kind, and those at 1 and 3 are last.
bool TConfigNode::FirstOfKind() const
{
    if (!Parent)
        return true;
    const int index = IndexInParent();
    return index == 0 || Parent->Children[index - 1]->Kind != Kind;
}

bool TConfigNode::LastOfKind() const
{
    if (!Parent)
        return true;
    const size_t index = static_cast<size_t>(IndexInParent());
    return index + 1 >= Parent->Children.size() || Parent->Children[index + 1]->Kind != Kind;
}

TConfigNode& TConfigNode::Add(TNodeKind kind, void* object, std::string text)
{
    auto node = std::make_unique<TConfigNode>();
    node->Kind = kind;
    node->Object = object;
    node->Text = std::move(text);
    node->Parent = this;
    Children.push_back(std::move(node));
    // The reference stays valid when more children are added: the vector may move its pointers,
    // but not the nodes they own.
    return *Children.back();
}

std::string DeviceNodeText(const TDevice& device)
{
    std::string text = device.Name() + " (" + device.GetDeviceTypeString() + ")";
    if (!device.Description().empty())
        text += " - " + device.Description();
    return text;
}

// Works in passes over the groups still waiting. For a list holding B and then its parent A, the
// first pass skips B and places A, and the second finds A's node and places B under it. Each
// listed group makes one progress step, visible or not.
void AddGroupNodes(TConfigNode& node, TNodeKind kind, const TGroupList& list)
{
    std::vector<TGroup*> pending;
    for (int i = 0; i < list.Count(); ++i) {
        TGroup* group = list.GetItem(i);
        if (group->Visible())
            pending.push_back(group);
        else
            StepProgress();
    }
    std::map<const TGroup*, TConfigNode*> nodes;
    while (!pending.empty()) {
        bool placed = false;
        for (auto it = pending.begin(); it != pending.end();) {
            TGroup* group = *it;
            TConfigNode* parent = &node;
            if (group->Parent()) {
                const auto found = nodes.find(group->Parent());
                if (found == nodes.end()) {
                    ++it;
                    continue;
                }
                parent = found->second;
            }
            nodes[group] = &parent->Add(kind, group, group->Name());
            StepProgress();
            it = pending.erase(it);
            placed = true;
        }
        if (placed)
            continue;
        // The rest wait for parents that never get a node (invisible, or
        // not in this list): the first of them goes to the top.
        TGroup* orphan = pending.front();
        pending.erase(pending.begin());
        AddAppLog("Группа \"" + orphan->FullName() + "\" не найдена в дереве своей родительской группы, " +
                  "она показана на верхнем уровне");
        // Once recorded, this node serves the orphan's own children, which find it in the next
        // pass. Each round removes at least one group, so the loop ends even if parents form a
        // cycle.
        nodes[orphan] = &node.Add(kind, orphan, orphan->Name());
        StepProgress();
    }
}

std::unique_ptr<TConfigNode> BuildConfigTree(TConfiguration& configuration)
{
    auto root = std::make_unique<TConfigNode>();
    root->Text = "Конфигурация";
    TDevicesList& devices = configuration.Devices();
    int steps = configuration.GroupsList().Count();
    for (int i = 0; i < devices.Count(); ++i)
        steps += devices.GetDevice(i)->Groups().Count();
    ShowProgress("Формирование дерева объектов", static_cast<uint32_t>(steps));
    AddGroupNodes(*root, TNodeKind::DeviceGroup, configuration.GroupsList());

    std::map<const TGroup*, TConfigNode*> groupNodes;
    std::vector<TConfigNode*> stack{root.get()};
    while (!stack.empty()) {
        TConfigNode* node = stack.back();
        stack.pop_back();
        // Only group nodes and the root exist at this point, so each Object set is a group and the
        // cast holds. This index must therefore be built before devices are added.
        if (node->Object)
            groupNodes[static_cast<const TGroup*>(node->Object)] = node;
        for (auto& child : node->Children)
            stack.push_back(child.get());
    }
    for (int i = 0; i < devices.Count(); ++i) {
        TDevice* device = devices.GetDevice(i);
        if (device->Hidden())
            continue;
        // The root remains the parent when the device has no owner, or when its owner got no node,
        // as with an invisible group.
        TConfigNode* parent = root.get();
        if (device->Owner())
            if (const auto found = groupNodes.find(device->Owner()); found != groupNodes.end())
                parent = found->second;
        TConfigNode& deviceNode = parent->Add(TNodeKind::Device, device, DeviceNodeText(*device));
        AddGroupNodes(deviceNode, TNodeKind::TagGroup, device->Groups());
    }
    CloseProgress();
    return root;
}

} // namespace quarn
