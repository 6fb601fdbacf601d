#pragma once
// The configuration as the main window's tree shows it: the root
// "Конфигурация", device groups (nested), devices and their tag groups
// (nested). Built without widgets; the window mirrors it node by node.
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TConfiguration;
class TDevice;
class TDeviceGroup;
class TGroup;
class TGroupList;

enum class TNodeKind { Root, DeviceGroup, Device, TagGroup };

struct TConfigNode {
    TNodeKind Kind = TNodeKind::Root;
    void* Object = nullptr; // TDeviceGroup, TDevice or TGroup; none at the root
    std::string Text;
    TConfigNode* Parent = nullptr;
    std::vector<std::unique_ptr<TConfigNode>> Children;

    TDevice* AsDevice() const { return Kind == TNodeKind::Device ? static_cast<TDevice*>(Object) : nullptr; }
    TDeviceGroup* AsDeviceGroup() const;
    TGroup* AsTagGroup() const { return Kind == TNodeKind::TagGroup ? static_cast<TGroup*>(Object) : nullptr; }
    // The device of a device node, or the nearest device above a tag group.
    TDevice* DeviceOfNode() const;
    int IndexInParent() const;
    // The first or last of its kind among its siblings (move commands).
    bool FirstOfKind() const;
    bool LastOfKind() const;
    TConfigNode& Add(TNodeKind kind, void* object, std::string text);
};

// "name (type)" or "name (type) - description".
std::string DeviceNodeText(const TDevice& device);

// Builds the tree. Hidden devices get no node; invisible groups are left
// out. A group whose parent group never gets a node goes under its device
// or the root, with a log line, so the build always ends.
std::unique_ptr<TConfigNode> BuildConfigTree(TConfiguration& configuration);

// Appends the nodes of the visible groups of List under Node (parents
// before children, whatever the list order).
void AddGroupNodes(TConfigNode& node, TNodeKind kind, const TGroupList& list);

} // namespace quarn
