/*
 * Works out what each named control offers from one set of inputs, in three passes over a fresh
 * state. The first pass applies the window's mode and the lock, the second the selected node and
 * list rows, the third the visibility of the configuration commands. An action can depend on two
 * passes: for the configuration commands the first sets Enabled and the last sets Visible, and
 * both must hold for the user to reach them. Inside the second pass order matters, as later blocks
 * read popup names and move flags that earlier blocks have set.
 */
#include "gui/main/CommandState.h"

#include <initializer_list>

namespace quarn {

namespace {

using TNames = std::initializer_list<const char*>;

// The configuration commands whose visibility follows the selection and
// which the lock disables.
constexpr TNames kConfigItems = {
    "AddDeviceMenuItem",   "DeleteDeviceMenuItem",  "EditDeviceMenuItem", "DeleteAllTagsMenuItem",
    "AddGroupMenuItem",    "DeleteGroupMenuItem",   "EditGroupMenuItem",  "AddTagMenuItem",
    "DeleteTagMenuItem",   "EditTagMenuItem",       "AddDeviceFromTemplateMenuItem",
    "SaveDeviceToTemplateMenuItem"};

// The position matters here: moves() in ApplySelection picks device groups, devices and tag groups
// as entries 0, 1 and 2 of both lists.
constexpr TNames kMoveUpPopupItems = {"MoveUpPopupMenu1", "MoveUpPopupMenu2", "MoveUpPopupMenu3"};
constexpr TNames kMoveDownPopupItems = {"MoveDownPopupMenu1", "MoveDownPopupMenu2", "MoveDownPopupMenu3"};

void Enable(TCommandState& state, TNames names, bool enabled)
{
    // Set creates a missing entry as enabled and visible, so this changes Enabled and leaves
    // Visible as it was.
    for (const char* name : names)
        state.Set(name).Enabled = enabled;
}

void Show(TCommandState& state, TNames names, bool visible)
{
    for (const char* name : names)
        state.Set(name).Visible = visible;
}

void ApplyModes(const TCommandInputs& in, TCommandState& state)
{
    const bool edit = in.Mode == TWindowMode::Edit;
    const bool busy = in.Mode == TWindowMode::Busy;
    const bool readOnly = IsReadOnly(in);

    Enable(state, {"FileMenuItem", "ConfigMenuItem", "ViewMenuItem", "NewToolButton", "OpenToolButton",
                   "SaveAsToolButton", "LockToolButton", "SettingsMenuItem"},
           edit);
    // In Edit mode only the lock can make the window read-only, so this condition means editing
    // with the configuration unlocked.
    Enable(state, {"EditMenuItem", "ChannelsToolButton", "MQTTToolButton", "CopyToolButton", "CutToolButton",
                   "PasteToolButton"},
           edit && !readOnly);
    // Copy, cut and paste change the configuration; their items are also
    // reached outside the Edit menu (popups), so each follows the mode itself.
    Enable(state, {"CutMenuItem", "CopyMenuItem", "PasteMenuItem", "PasteMenuPopupItem"}, edit && !readOnly);
    state.Set("SaveToolButton").Enabled = edit && in.ConfigChanged;
    state.Set("SaveMenuItem").Enabled = in.ConfigChanged;
    state.Set("N37").Enabled = edit; // the protection command, beside its tool button

    // An observer never starts or stops polling, whatever the mode.
    Enable(state, {"StartToolButton", "StopToolButton", "StartMenuItem", "StopMenuItem"}, !in.Observer && !busy);
    state.Set("DisconnectFromClientsMenu").Enabled = !in.Observer;
    Enable(state, {"InfoToolButton", "WorkMenuItem", "AboutMenuItem", "StatisticMenuItem"}, !busy);
    state.Set("StatisticMenuItem").Visible = !in.Observer;

    // Enabled follows the lock alone here; which of these commands are visible is settled in
    // ApplyConfigMenu.
    Enable(state, kConfigItems, !in.Locked);
    Enable(state, {"ChannelsMenuItem", "MQTTMenuItem"}, !in.Locked);
    state.Set("DevicesByChannels").Enabled = !in.ViewProtected;
}

void ApplySelection(const TCommandInputs& in, TCommandState& state)
{
    const TSelectionInputs& sel = in.Selection;
    const bool running = in.Mode == TWindowMode::Run;
    const bool readOnly = IsReadOnly(in);

    // Set also records the two entries, so "no popup" shows up in Actions() instead of being left
    // out.
    state.Set(kTreePopup).Caption.clear();
    state.Set(kListPopup).Caption.clear();
    // From here on everything that depends on the node starts switched off, and the switch below
    // turns on only what the node's kind offers. A kind that sets nothing therefore offers
    // nothing.
    Show(state, {"AddTagPopupMenuItem2", "ChangeDevicePollContextMenuItem",
                 "SwitchChannelContextMenuItem"},
         false);
    Show(state, kMoveUpPopupItems, false);
    Show(state, kMoveDownPopupItems, false);
    Enable(state, {"AddDeviceGroupPopupMenuItem", "AddTagPopupMenuItem", "DeleteTagPopupMenuItem",
                   "DeleteTagsMenuItem2", "EditTagPopupMenuItem", "DublicateTagMenuItem", "CutMenuPopupItem",
                   "CopyMenuPopupItem", "ExportMenuItem", "ImportMenuItem", "ChangeTagsGroupSettingsMenuItem",
                   "AddGroupPopupMenuItem", "DeleteGroupPopupMenuItem", "EditGroupPopupMenuItem"},
           false);
    // The node's moves (the tree's Ctrl+Up and Ctrl+Down) and the popup's
    // twin of the node's kind (1 device groups, 2 devices, 3 tag groups),
    // where a sibling of the same kind lies in that direction.
    Show(state, {kMoveNodeUp, kMoveNodeDown}, false);
    // twin counts from 1, the lists from 0, and an initializer_list has no index operator, hence
    // begin()[twin - 1]. For a device that is first but not last among its siblings, moves(2)
    // hides MoveNodeUp and MoveUpPopupMenu1's neighbour MoveUpPopupMenu2, and shows MoveNodeDown
    // and MoveDownPopupMenu2.
    const auto moves = [&](int twin) {
        for (const char* name : {kMoveNodeUp, kMoveUpPopupItems.begin()[twin - 1]})
            state.Set(name).Visible = !sel.FirstSibling;
        for (const char* name : {kMoveNodeDown, kMoveDownPopupItems.begin()[twin - 1]})
            state.Set(name).Visible = !sel.LastSibling;
    };

    switch (sel.Kind) {
    case TSelectionKind::None:
    case TSelectionKind::Root:
    case TSelectionKind::DeviceGroup:
        // The three kinds share one popup, but only a device group can be moved; for no selection
        // and for the root the move items stay hidden.
        if (!readOnly) {
            state.Set(kTreePopup).Caption = "DevicesGroupPopupMenu";
            if (sel.Kind == TSelectionKind::DeviceGroup)
                moves(1);
        }
        break;
    case TSelectionKind::Device:
        // Read-only also covers a locked configuration with polling stopped. The popup is the same
        // then, but both commands below stay hidden because they need polling to run.
        if (readOnly) {
            state.Set(kTreePopup).Caption = "DevicePopup2";
            // With OPC clients connected the setting must allow the switch; without clients it is
            // not needed. Two clients and the setting off hide the command, while no clients and
            // the setting off still show it.
            state.Set("SwitchChannelContextMenuItem").Visible = running &&
                                                                (in.EnableChannelSwitch || in.ClientsCount == 0) &&
                                                                sel.HasBothChannels && !sel.AutoBackSwitch;
            TActionState& poll = state.Set("ChangeDevicePollContextMenuItem");
            poll.Visible =
                running && (in.EnableSwitchDevicePoll || in.ClientsCount == 0) && sel.EnableSwitchPoll;
            // The caption names what a click will do, so an enabled device gets the text for
            // stopping.
            if (poll.Visible)
                poll.Caption = sel.DeviceEnabled ? "Остановить опрос устройства" : "Запустить опрос устройства";
        } else {
            state.Set("ExportMenuItem").Enabled = sel.EnableExport;
            state.Set("ImportMenuItem").Enabled = sel.EnableImport;
            // These names must match the first strings in kExpandCollapseItems exactly, or the
            // popup's expand item stays hidden.
            state.Set(kTreePopup).Caption = sel.EnableAddTagsGroup ? "AbakDevicePopup" : "DevicePopup";
            Enable(state, {"AddDeviceGroupPopupMenuItem", "DeleteTagPopupMenuItem", "DeleteTagsMenuItem2",
                           "ChangeTagsGroupSettingsMenuItem"},
                   sel.EnableEdit);
            // Unlike the commands above, editing a tag does not depend on EnableEdit.
            state.Set("EditTagPopupMenuItem").Enabled = true;
            moves(2);
        }
        break;
    case TSelectionKind::TagGroup:
        if (!readOnly) {
            state.Set(kTreePopup).Caption = sel.EnableAddTagsGroup ? "AbakGroupPopup" : "GroupPopup";
            Enable(state, {"AddGroupPopupMenuItem", "DeleteGroupPopupMenuItem", "EditGroupPopupMenuItem",
                           "AddTagPopupMenuItem", "DeleteTagPopupMenuItem", "DeleteTagsMenuItem2",
                           "ChangeTagsGroupSettingsMenuItem", "DublicateTagMenuItem", "CutMenuPopupItem",
                           "CopyMenuPopupItem"},
                   sel.EnableEdit);
            state.Set("ExportMenuItem").Enabled = sel.EnableExport;
            state.Set("ImportMenuItem").Enabled = sel.EnableImport;
            state.Set("AddTagPopupMenuItem2").Visible = sel.EnableEdit;
            state.Set("EditTagPopupMenuItem").Enabled = true;
            // The default for a tag group even when no list row is selected; the block for list
            // selections below may replace it.
            state.Set(kListPopup).Caption = "TagsPopup";
            moves(3);
        }
        break;
    }

    // The parameter-group commands of those popups, for a device that has
    // groups to offer (a DLMS device has none).
    Show(state, {"AddAbakGroupPopupMenuItem", "AddAbakFullConfigPopupMenuItem"}, sel.PredefinedGroups);

    // The popup's expand or collapse item, for a node with nodes below it.
    for (size_t i = 0; i < kExpandCollapseItems.size(); ++i) {
        // Runs after the switch because it compares against the popup chosen there. "GroupPopup"
        // can show only ExpandCollapseItem3, and an empty name matches no entry, so all six items
        // are hidden.
        TActionState& item = state.Set(kExpandCollapseItems[i].second);
        item.Visible = sel.HasChildren && state[kTreePopup].Caption == kExpandCollapseItems[i].first;
        item.Caption = sel.Expanded ? "Свернуть" : "Развернуть";
    }

    // One tag row of a tag group moves up or down in its device, while
    // the configuration may change.
    const bool tagMoves = sel.Kind == TSelectionKind::TagGroup && !readOnly && sel.EnableEdit && sel.ListRow >= 0 &&
                          sel.ListRow < sel.RowCount;
    // With three rows, row 0 can only go down, row 1 both ways and row 2 only up; a single row can
    // do neither. ListRow is -1 for none or several rows, which already makes tagMoves false.
    state.Set("MoveTagUpItem").Visible = tagMoves && sel.ListRow > 0;
    state.Set("MoveTagDownItem").Visible = tagMoves && sel.ListRow < sel.RowCount - 1;

    // The menu's move items act where the user works: on the list's tag
    // when the list has the selection, else on the tree's node; their
    // caption names which.
    const bool onTag = sel.ListSelected;
    // Each word ends in a space because the captions below are joined around it. It is empty only
    // for the root or no selection, where the node's move items are hidden anyway.
    const std::string what = onTag                                    ? "тег "
                             : sel.Kind == TSelectionKind::Device      ? "устройство "
                             : sel.Kind == TSelectionKind::DeviceGroup ? "группу устройств "
                             : sel.Kind == TSelectionKind::TagGroup    ? "группу тегов "
                                                                       : "";
    TActionState& up = state.Set("MoveUpItem");
    // Copies a result from above, so it must come after both the node moves and the tag moves. The
    // reference up stays valid when more actions are added, because a std::map does not move its
    // elements.
    up.Visible = state[onTag ? "MoveTagUpItem" : kMoveNodeUp].Visible;
    up.Caption = "Переместить " + what + "вверх\tCtrl+Up";
    TActionState& down = state.Set("MoveDownItem");
    down.Visible = state[onTag ? "MoveTagDownItem" : kMoveNodeDown].Visible;
    down.Caption = "Переместить " + what + "вниз\tCtrl+Down";

    // A click in the list decides the list's popup.
    if (sel.ListSelected) {
        // While polling runs the number of rows does not matter. With polling stopped and no row
        // selected, neither branch applies and the popup chosen by the switch remains.
        if (running)
            state.Set(kListPopup).Caption = "TagsPopup3";
        else if (sel.SelectedRows > 1) {
            state.Set(kListPopup).Caption = "TagsPopup2";
            // This sets only Visible; whether the item is enabled was decided by the switch, and
            // it needs both to be usable.
            state.Set("ChangeTagsGroupSettingsMenuItem").Visible = sel.EnableChangeTagsGroupSettings;
        } else if (sel.SelectedRows == 1)
            state.Set(kListPopup).Caption = "TagsPopup";
    }

    // A manual write while polling runs; with OPC clients connected only
    // a simulated device takes one.
    state.Set("WriteTagMenuItem").Enabled = running && (in.ClientsCount == 0 || sel.Simulation);

    // The button panel under the list: immediate poll while polling runs.
    const bool tags = sel.Kind == TSelectionKind::Device || sel.Kind == TSelectionKind::TagGroup;
    state.Set("ButtonsPanel").Visible = running && tags && !sel.Simulation;
    // Needs everything the panel needs, and also a frequency converter and no connected OPC
    // clients.
    state.Set("ControlButton1").Visible =
        running && tags && !sel.Simulation && sel.FrequencyConverter && in.ClientsCount == 0;
}

void ApplyConfigMenu(const TCommandInputs& in, TCommandState& state)
{
    const TSelectionInputs& sel = in.Selection;
    // Hides all the commands first, so each branch below lists only what it shows, and an early
    // return leaves the rest hidden.
    Show(state, kConfigItems, false);
    const bool device = sel.Kind == TSelectionKind::Device || sel.Kind == TSelectionKind::TagGroup;
    // A selection in the list takes precedence over the tree's node and offers only tag commands.
    // It is handled before the read-only test, so the tag's edit item stays visible while polling
    // runs.
    if (sel.ListSelected) {
        if (device) {
            Show(state, {"AddTagMenuItem", "DeleteTagMenuItem"}, sel.EnableEdit);
            state.Set("EditTagMenuItem").Visible = true;
        }
        return;
    }
    if (IsReadOnly(in))
        return;
    switch (sel.Kind) {
    case TSelectionKind::DeviceGroup:
        Show(state, {"AddDeviceMenuItem", "AddGroupMenuItem", "DeleteGroupMenuItem", "EditGroupMenuItem",
                     "AddDeviceFromTemplateMenuItem"},
             true);
        break;
    case TSelectionKind::Device:
        Show(state, {"DeleteDeviceMenuItem", "EditDeviceMenuItem", "DeleteAllTagsMenuItem",
                     "SaveDeviceToTemplateMenuItem"},
             true);
        // Adding a group to a device depends on EnableEdit, while deleting or editing the device
        // itself does not.
        state.Set("AddGroupMenuItem").Visible = sel.EnableEdit;
        break;
    case TSelectionKind::TagGroup:
        Show(state, {"AddGroupMenuItem", "DeleteGroupMenuItem", "EditGroupMenuItem", "AddTagMenuItem"},
             sel.EnableEdit);
        break;
    // The root offers the same ways to add as a device group, but it cannot be deleted or edited.
    case TSelectionKind::Root:
        Show(state, {"AddDeviceMenuItem", "AddGroupMenuItem", "AddDeviceFromTemplateMenuItem"}, true);
        break;
    case TSelectionKind::None:
        break;
    }
}

} // namespace

const TActionState& TCommandState::operator[](const std::string& name) const
{
    // Reading an unknown name returns this shared default and adds no entry to the map. A
    // reference obtained that way does not follow a later Set of the same name.
    static const TActionState kDefault;
    const auto found = FActions.find(name);
    return found == FActions.end() ? kDefault : found->second;
}

// Busy alone does not count as read-only; code that must exclude it tests the mode as well, as
// ApplyModes does with edit.
bool IsReadOnly(const TCommandInputs& inputs) { return inputs.Mode == TWindowMode::Run || inputs.Locked; }

TCommandState ComputeCommandState(const TCommandInputs& inputs)
{
    // Each call starts from an empty state, so nothing carries over from an earlier mode or
    // selection.
    TCommandState state;
    ApplyModes(inputs, state);
    ApplySelection(inputs, state);
    ApplyConfigMenu(inputs, state);
    return state;
}

} // namespace quarn
