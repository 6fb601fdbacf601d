#pragma once
// Where the main window's edit commands hand over to the device and tag
// editors. The editors register themselves at program start; until they
// do, the edit commands do nothing.
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace quarn {

class TDevice;
class TDeviceGroup;
class TGroup;
class TTag;

struct TConfigEditors {
    // Opens the device's dialog (read-only while polling runs or the
    // configuration is locked); true when it changed the device.
    std::function<bool(QWidget* parent, TDevice& device, bool readOnly)> EditDevice;
    // Chooses a kind and adds a new device under Group (none: the root).
    std::function<TDevice*(QWidget* parent, TDeviceGroup* group)> AddDevice;
    // Opens the tag's editor; true when it changed the tag.
    std::function<bool(QWidget* parent, TDevice& device, TTag& tag, bool readOnly)> EditTag;
    // Asks for a value and writes it to the tag as a client's write does;
    // OpcClients: clients are connected (only simulated tags are written then).
    std::function<void(QWidget* parent, TDevice& device, TTag& tag, bool opcClients)> WriteTag;
    // A new tag in the device's tag group through the editor of its kind;
    // true when one was added.
    std::function<bool(QWidget* parent, TDevice& device, TGroup* group)> AddTag;
    // Asks, then deletes the tags; true when they were deleted.
    std::function<bool(QWidget* parent, TDevice& device, const std::vector<TTag*>& tags)> DeleteTags;
    // Periods and poll-once of several tags at once; true when changed.
    std::function<bool(QWidget* parent, TDevice& device, const std::vector<TTag*>& tags)> ChangeTagsSettings;
    // The group-name dialog, filled from Name; true on OK with Name changed.
    std::function<bool(QWidget* parent, std::string& name)> AskGroupName;
    // The choice of one of the device's predefined groups; true on OK.
    std::function<bool(QWidget* parent, const TDevice& device, std::string& group)> AskPredefinedGroup;
    // Abak+ controllers: tag groups from the device's parameter base under
    // Group (none: the device), picked in the picker's group mode, or every
    // group of the base (AllGroups); the new tag groups directly under Group.
    std::function<std::vector<TGroup*>(QWidget* parent, TDevice& device, TGroup* group, bool allGroups)> AddAbakGroups;
    // The channels editor / the MQTT brokers editor; true when its result
    // replaced the configuration's channels / brokers.
    std::function<bool(QWidget* parent)> EditChannels;
    std::function<bool(QWidget* parent)> EditBrokers;
    // The device dialog prefilled from a template for a new device of its
    // kind under Group; the device added, or nullptr.
    std::function<TDevice*(QWidget* parent, const TDevice& templ, TDeviceGroup* group)> AddDeviceFromTemplate;
};

TConfigEditors& ConfigEditors();

} // namespace quarn
