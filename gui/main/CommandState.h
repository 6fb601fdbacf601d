#pragma once
// What the main window offers: for every named action (menu item, tool
// button, popup, panel) whether it is enabled and visible and its caption.
// One pure function computes it from the window's mode and selection, so
// the rules live in one place and are tested without a screen; the window
// only applies the result to its controls by objectName.
#include <array>
#include <map>
#include <string>
#include <utility>

namespace quarn {

enum class TWindowMode {
    Edit, // polling stopped: the configuration may change
    Run,  // polling runs: read-only, live values
    Busy, // a file operation runs: nothing but the progress window
};

enum class TSelectionKind { None, Root, DeviceGroup, Device, TagGroup };

struct TSelectionInputs {
    TSelectionKind Kind = TSelectionKind::None;
    bool ListSelected = false; // the last selection was made in the list
    int SelectedRows = 0;      // rows selected in the list
    bool FirstSibling = true;  // the node is the first of its kind among its siblings
    bool LastSibling = true;
    bool HasChildren = false;  // the node has nodes below it
    bool Expanded = false;     // ... and shows them
    int ListRow = -1;          // the one selected row of the list, -1 for none or several
    int RowCount = 0;          // rows in the list
    // The selected device (or the device above the selected tag group).
    bool EnableEdit = false;
    bool EnableExport = false;
    bool EnableImport = false;
    bool EnableAddTagsGroup = false;
    // It has parameter groups to add (its own table, or a controller's base).
    bool PredefinedGroups = false;
    bool EnableSwitchPoll = false;
    bool EnableChangeTagsGroupSettings = false;
    bool DeviceEnabled = true;   // the value of its "Enable" tag
    bool HasBothChannels = false; // a main and a reserve channel
    bool AutoBackSwitch = false;  // its channel switch mode returns by itself
    bool Simulation = false;
    bool FrequencyConverter = false;
};

struct TCommandInputs {
    TWindowMode Mode = TWindowMode::Edit;
    bool Observer = false;        // a service instance runs: this window only watches
    bool Locked = false;          // the configuration is protected from editing
    bool ViewProtected = false;   // ... and from viewing
    bool ConfigChanged = false;   // unsaved changes
    int ClientsCount = 0;         // connected OPC clients
    bool EnableChannelSwitch = false;    // setting "enablechannelswitch"
    bool EnableSwitchDevicePoll = false; // setting "enableswitchdevicepoll"
    TSelectionInputs Selection;
};

struct TActionState {
    bool Enabled = true;
    bool Visible = true;
    std::string Caption; // empty: the control keeps its own
    friend bool operator==(const TActionState&, const TActionState&) = default;
};

class TCommandState {
public:
    // An action never set reads as enabled and visible.
    const TActionState& operator[](const std::string& name) const;
    TActionState& Set(const std::string& name) { return FActions[name]; }
    const std::map<std::string, TActionState>& Actions() const { return FActions; }

private:
    std::map<std::string, TActionState> FActions;
};

// The tree's and the list's popup menus are actions too: their caption
// names the popup to show (empty: none).
inline constexpr const char* kTreePopup = "TreePopup";
inline constexpr const char* kListPopup = "ListPopup";

// Whether the selected node moves up or down among its siblings (the
// tree's Ctrl+Up and Ctrl+Down); no control of its own.
inline constexpr const char* kMoveNodeUp = "MoveNodeUp";
inline constexpr const char* kMoveNodeDown = "MoveNodeDown";

// Each tree popup's item that expands or collapses the selected node.
inline constexpr std::array<std::pair<const char*, const char*>, 6> kExpandCollapseItems = {{
    {"DevicesGroupPopupMenu", "ExpandCollapseItem1"},
    {"DevicePopup", "ExpandCollapseItem2"},
    {"GroupPopup", "ExpandCollapseItem3"},
    {"AbakDevicePopup", "ExpandCollapseItem4"},
    {"AbakGroupPopup", "ExpandCollapseItem5"},
    {"DevicePopup2", "ExpandCollapseItem6"},
}};

// True while polling runs or the configuration is locked: every editor
// opens read-only then.
bool IsReadOnly(const TCommandInputs& inputs);

TCommandState ComputeCommandState(const TCommandInputs& inputs);

} // namespace quarn
