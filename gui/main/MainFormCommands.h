#pragma once
// The configuration commands bound to the main window: files, templates,
// CSV, protection, groups and deletes, the tag search and the licence
// text. It is the window's side of ICommandsWindow and owns the menu
// items and tool buttons of these commands.
#include "gui/main/QtWindowPorts.h"
#include "gui/main/SearchForms.h"

#include <memory>

namespace quarn {

class TConfigFiles;
class TGroupCommands;
class TMainForm;

class TMainFormCommands : public ICommandsWindow {
public:
    explicit TMainFormCommands(TMainForm& form);
    ~TMainFormCommands() override;

    // Adds the items and buttons to the window's menus, tool bar and popups.
    void AddActions();
    // The dialogs from now on (tests give fakes); nullptr: the Qt ones again.
    void SetPorts(IWindowPorts* ports) { FPorts = ports ? ports : &FQtPorts; }
    IWindowPorts& Ports() { return *FPorts; }

    TConfigFiles Files();
    TGroupCommands Groups();
    void ShowProtection();
    void FindTag();
    // The double click on a tree node.
    void TreeDoubleClicked();
    // The hits of the last search.
    TFoundTagsModel& FoundTags() { return FFoundTags; }

    // ICommandsWindow
    std::string Caption() const override;
    void MarkChanged(bool changed) override;
    void SetStatusPath(const std::string& path) override;
    void ClearList() override;
    void RebuildTree(const void* select) override;
    void FitTreePane() override;
    void RebuildDeviceNode(TDevice& device) override;
    void ShowSelection() override;
    void AddRecentFile(const std::string& path) override;
    void NotifyChannelsChanged() override;
    void NotifyDevicesChanged() override;
    TDevice* AddDeviceLike(const TDevice& templ) override;

private:
    TMainForm& FForm;
    TQtWindowPorts FQtPorts;
    IWindowPorts* FPorts;
    TFoundTagsModel FFoundTags;
};

} // namespace quarn
