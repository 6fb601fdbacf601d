#pragma once
// The seam between the main window and the device dialogs (gui/devices):
// the window calls these commands from its menus, pop-ups and double
// clicks; the program registers the dialogs' implementation at start.
#include "engine/DeviceType.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace quarn {

class TConfiguration;
class TDevice;
class TDeviceGroup;
class TGroup;
class TTag;

class IEditingCommands {
public:
    virtual ~IEditingCommands() = default;
    // The tag's editor; Duplicate: a fresh duplicate, deleted unless confirmed.
    virtual void EditTag(TDevice& device, TTag& tag, bool duplicate) = 0;
    virtual void AddTag(TDevice& device, TGroup* group) = 0;
    // The chooser, then the device dialog; a device added in Group.
    virtual TDevice* AddDevice(TDeviceGroup* group) = 0;
    virtual TDevice* AddDeviceFromTemplate(const TDevice& templ, TDeviceGroup* group) = 0;
    virtual void EditDevice(TDevice& device) = 0;
    virtual void ShowDeviceReadOnly(TDevice& device) = 0;
    virtual void DeleteTags(TDevice& device, const std::vector<TTag*>& tags) = 0;
    virtual void ChangeTagsSettings(TDevice& device, const std::vector<TTag*>& tags) = 0;
    // OpcClients: clients are connected (only simulated tags are written then).
    virtual void WriteTag(TDevice& device, TTag& tag, bool opcClients) = 0;
    virtual bool AskGroupName(std::string& name) = 0;
    // On the refresh timer: finished manual writes report their failures.
    virtual void CheckWrites() = 0;
    // A start of polling closes every open editor with Cancel.
    virtual void CloseAllDialogs() = 0;
};

// What the commands need of the window.
struct TEditWindowState {
    std::function<std::string()> Title;  // the window's current title
    std::function<bool()> Running;       // polling runs
    std::function<bool()> ReadOnly;      // editors open read-only
    std::function<void()> Changed;       // set the changed mark and refresh
};

using TEditingCommandsFactory =
    std::function<std::unique_ptr<IEditingCommands>(TConfiguration& config, QWidget* owner, TEditWindowState state)>;
void SetEditingCommandsFactory(TEditingCommandsFactory factory);
// nullptr when no implementation was registered.
std::unique_ptr<IEditingCommands> MakeEditingCommands(TConfiguration& config, QWidget* owner, TEditWindowState state);

} // namespace quarn
