/*
 * Checks ComputeCommandState, which turns a TCommandInputs value (window mode, flags, client
 * count, selection) into a TCommandState that is looked up by item name and yields Enabled,
 * Visible and Caption. The tests are table driven: a row holds inputs and expected results, and
 * the loop builds the inputs with Inputs(), adjusts the selection, computes the state and
 * compares. No window is created and the tests share no data, so their order does not matter. Row
 * names or values go into the failure messages, and EXPECT macros let the other rows run after a
 * mismatch.
 */
#include "gui/main/CommandState.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quarn {

namespace {

// One expected Enabled value; Action is the key used to look the item up in the computed state.
struct TExpect {
    const char* Action;
    bool Enabled;
};

// A full set of inputs with the items worth checking for it. Items left out of Expected are not
// checked, so a row proves nothing about them.
struct TModeCase {
    const char* Name;
    TCommandInputs Inputs;
    std::vector<TExpect> Expected;
};

// Builds the baseline that the tests start from: unlocked, not an observer, nothing to save, root
// selected. Fields not set here, such as ClientsCount, keep the defaults of TCommandInputs.
TCommandInputs Inputs(TWindowMode mode, bool observer = false, bool locked = false, bool changed = false)
{
    TCommandInputs in;
    in.Mode = mode;
    in.Observer = observer;
    in.Locked = locked;
    in.ConfigChanged = changed;
    // Tests that need another selection overwrite Kind after this call; doing it the other way
    // round would lose their choice.
    in.Selection.Kind = TSelectionKind::Root;
    return in;
}

} // namespace

TEST(CommandStateTest, ModesDecideWhichCommandsAreEnabled)
{
    // Rows differ from the plain edit case in as little as possible, so that a result can be tied
    // to one input. The run row passes changed = true on purpose: unsaved changes enable
    // SaveToolButton in edit mode, so its false here comes from the mode. Start and stop stay
    // enabled while running, whereas the busy row disables them, and an observer loses them in
    // both edit and run mode while FileMenuItem stays enabled in edit mode.
    const std::vector<TModeCase> cases = {
        {"edit",
         Inputs(TWindowMode::Edit),
         {{"FileMenuItem", true}, {"EditMenuItem", true}, {"NewToolButton", true}, {"SaveToolButton", false},
          {"ChannelsToolButton", true}, {"StartToolButton", true}, {"StopMenuItem", true},
          {"SettingsMenuItem", true}, {"AboutMenuItem", true}, {"DisconnectFromClientsMenu", true}}},
        {"edit with changes",
         Inputs(TWindowMode::Edit, false, false, true),
         {{"SaveToolButton", true}, {"SaveMenuItem", true}}},
        {"run",
         Inputs(TWindowMode::Run, false, false, true),
         {{"FileMenuItem", false}, {"ConfigMenuItem", false}, {"EditMenuItem", false}, {"ViewMenuItem", false},
          {"SaveToolButton", false}, {"PasteToolButton", false}, {"LockToolButton", false},
          {"SettingsMenuItem", false}, {"StartToolButton", true}, {"StopToolButton", true},
          {"InfoToolButton", true}, {"StatisticMenuItem", true}}},
        {"busy",
         Inputs(TWindowMode::Busy),
         {{"FileMenuItem", false}, {"StartToolButton", false}, {"StopMenuItem", false}, {"InfoToolButton", false},
          {"WorkMenuItem", false}, {"AboutMenuItem", false}, {"StatisticMenuItem", false}}},
        {"locked",
         Inputs(TWindowMode::Edit, false, true),
         {{"FileMenuItem", true}, {"EditMenuItem", false}, {"CopyToolButton", false}, {"ChannelsMenuItem", false},
          {"AddDeviceMenuItem", false}, {"EditTagMenuItem", false}, {"LockToolButton", true},
          {"StartToolButton", true}}},
        {"observer",
         Inputs(TWindowMode::Edit, true),
         {{"StartToolButton", false}, {"StopToolButton", false}, {"StartMenuItem", false},
          {"StopMenuItem", false}, {"DisconnectFromClientsMenu", false}, {"FileMenuItem", true}}},
        {"observer after a busy state",
         Inputs(TWindowMode::Edit, true),
         {{"StartToolButton", false}, {"StopMenuItem", false}, {"AboutMenuItem", true}}},
        {"observer in run mode",
         Inputs(TWindowMode::Run, true),
         {{"StartToolButton", false}, {"StopMenuItem", false}, {"DisconnectFromClientsMenu", false}}},
    };
    for (const TModeCase& c : cases) {
        // Computed once per row, because the items of a row must all hold for the same state.
        const TCommandState state = ComputeCommandState(c.Inputs);
        for (const TExpect& e : c.Expected)
            EXPECT_EQ(state[e.Action].Enabled, e.Enabled) << c.Name << ": " << e.Action;
    }
    // An observer does not see the statistics item at all, which the Enabled values in the table
    // cannot express. The second check changes just the observer flag, which shows that this flag
    // hides it.
    EXPECT_FALSE(ComputeCommandState(Inputs(TWindowMode::Edit, true))["StatisticMenuItem"].Visible);
    EXPECT_TRUE(ComputeCommandState(Inputs(TWindowMode::Edit, false))["StatisticMenuItem"].Visible);
}

TEST(CommandStateTest, TheSelectionDecidesPopupsAndConfigurationItems)
{
    // EnableEdit is a column of its own because it matters within one selection kind: with it a
    // device also offers AddGroupMenuItem, without it the other four device items remain.
    struct TCase {
        const char* Name;
        TWindowMode Mode;
        bool Locked;
        TSelectionKind Kind;
        bool EnableEdit;
        const char* TreePopup;
        // Complete list of the configuration items that must be visible; the loop below requires
        // the rest of configItems to be hidden.
        std::vector<const char*> VisibleConfigItems;
    };
    // The running rows keep EnableEdit true, so it is the mode that removes the configuration
    // items. A device then gets DevicePopup2 in place of DevicePopup. Locking likewise removes the
    // three items that the unlocked root offers.
    const std::vector<TCase> cases = {
        {"root", TWindowMode::Edit, false, TSelectionKind::Root, false, "DevicesGroupPopupMenu",
         {"AddDeviceMenuItem", "AddGroupMenuItem", "AddDeviceFromTemplateMenuItem"}},
        {"root locked", TWindowMode::Edit, true, TSelectionKind::Root, false, "", {}},
        {"device group", TWindowMode::Edit, false, TSelectionKind::DeviceGroup, false, "DevicesGroupPopupMenu",
         {"AddDeviceMenuItem", "AddGroupMenuItem", "DeleteGroupMenuItem", "EditGroupMenuItem",
          "AddDeviceFromTemplateMenuItem"}},
        {"device", TWindowMode::Edit, false, TSelectionKind::Device, true, "DevicePopup",
         {"DeleteDeviceMenuItem", "EditDeviceMenuItem", "DeleteAllTagsMenuItem", "SaveDeviceToTemplateMenuItem",
          "AddGroupMenuItem"}},
        {"device without editing", TWindowMode::Edit, false, TSelectionKind::Device, false, "DevicePopup",
         {"DeleteDeviceMenuItem", "EditDeviceMenuItem", "DeleteAllTagsMenuItem", "SaveDeviceToTemplateMenuItem"}},
        {"device while running", TWindowMode::Run, false, TSelectionKind::Device, true, "DevicePopup2", {}},
        {"tag group", TWindowMode::Edit, false, TSelectionKind::TagGroup, true, "GroupPopup",
         {"AddGroupMenuItem", "DeleteGroupMenuItem", "EditGroupMenuItem", "AddTagMenuItem"}},
        {"tag group while running", TWindowMode::Run, false, TSelectionKind::TagGroup, true, "", {}},
    };
    // The twelve items checked against each row. DeleteTagMenuItem and EditTagMenuItem are in no
    // row's visible list, so they must stay hidden for these selections, none of which sets a
    // selected list row. A new configuration item has to be added here, or showing it by mistake
    // would go unnoticed.
    const std::vector<std::string> configItems = {
        "AddDeviceMenuItem", "DeleteDeviceMenuItem", "EditDeviceMenuItem", "DeleteAllTagsMenuItem",
        "AddGroupMenuItem",  "DeleteGroupMenuItem",  "EditGroupMenuItem",  "AddTagMenuItem",
        "DeleteTagMenuItem", "EditTagMenuItem",      "AddDeviceFromTemplateMenuItem", "SaveDeviceToTemplateMenuItem"};
    for (const TCase& c : cases) {
        TCommandInputs in = Inputs(c.Mode, false, c.Locked);
        // Replaces the root selection that Inputs() put in.
        in.Selection.Kind = c.Kind;
        in.Selection.EnableEdit = c.EnableEdit;
        const TCommandState state = ComputeCommandState(in);
        // The name of the popup to show travels in the Caption of the kTreePopup entry, not in an
        // entry of its own.
        EXPECT_EQ(state[kTreePopup].Caption, c.TreePopup) << c.Name;
        for (const std::string& item : configItems) {
            // The lambda compares a std::string with a C string, so the text decides and not the
            // pointer. An item missing from the row gives expected == false, which turns the short
            // list into a check of the hidden items too.
            const bool expected = std::find_if(c.VisibleConfigItems.begin(), c.VisibleConfigItems.end(),
                                               [&](const char* v) { return item == v; }) != c.VisibleConfigItems.end();
            EXPECT_EQ(state[item].Visible, expected) << c.Name << ": " << item;
        }
    }
}

TEST(CommandStateTest, RunModeOffersPollAndChannelSwitchByClientsAndSettings)
{
    // The columns are the inputs that decide the two run-mode items, followed by what must come
    // out: visibility of each item and the caption of the poll item.
    struct TCase {
        int Clients;
        bool AllowSwitch; // both settings
        bool DeviceEnabled;
        bool AutoBack;
        bool PollVisible;
        bool ChannelVisible;
        const char* PollCaption;
    };
    // Without clients both items are offered even though the settings forbid switching; with one
    // client they appear only in the row where the settings allow it. AutoBack hides the channel
    // item alone. The caption names the action to come, so DeviceEnabled = true gives the text for
    // stopping the poll and false the one for starting it.
    const std::vector<TCase> cases = {
        {0, false, true, false, true, true, "Остановить опрос устройства"},
        {0, false, false, false, true, true, "Запустить опрос устройства"},
        {1, false, true, false, false, false, ""},
        {1, true, true, false, true, true, "Остановить опрос устройства"},
        {0, false, true, true, true, false, "Остановить опрос устройства"},
    };
    for (const TCase& c : cases) {
        TCommandInputs in = Inputs(TWindowMode::Run);
        in.ClientsCount = c.Clients;
        // Both settings get the same value, so the table does not tell which of them governs which
        // item.
        in.EnableChannelSwitch = c.AllowSwitch;
        in.EnableSwitchDevicePoll = c.AllowSwitch;
        in.Selection.Kind = TSelectionKind::Device;
        // This flag and HasBothChannels are held at true so that neither hides an item and the
        // table's columns alone decide.
        in.Selection.EnableSwitchPoll = true;
        in.Selection.DeviceEnabled = c.DeviceEnabled;
        in.Selection.HasBothChannels = true;
        in.Selection.AutoBackSwitch = c.AutoBack;
        const TCommandState state = ComputeCommandState(in);
        // The EXPECT lines below carry no message of their own; the trace lasts until the end of
        // this iteration and names the row for them.
        SCOPED_TRACE(testing::Message() << "clients " << c.Clients << " allow " << c.AllowSwitch);
        EXPECT_EQ(state["ChangeDevicePollContextMenuItem"].Visible, c.PollVisible);
        EXPECT_EQ(state["ChangeDevicePollContextMenuItem"].Caption, c.PollCaption);
        EXPECT_EQ(state["SwitchChannelContextMenuItem"].Visible, c.ChannelVisible);
    }
    // Never offered while polling is stopped.
    TCommandInputs edit = Inputs(TWindowMode::Edit);
    // The same favourable selection as in the loop, so edit mode is what must hide both items.
    edit.Selection.Kind = TSelectionKind::Device;
    edit.Selection.EnableSwitchPoll = true;
    edit.Selection.HasBothChannels = true;
    EXPECT_FALSE(ComputeCommandState(edit)["ChangeDevicePollContextMenuItem"].Visible);
    EXPECT_FALSE(ComputeCommandState(edit)["SwitchChannelContextMenuItem"].Visible);
}

TEST(CommandStateTest, TheButtonPanelShowsWhileRunningExceptForSimulation)
{
    // Visible is the expected state of ButtonsPanel; the other three columns are inputs.
    struct TCase {
        TWindowMode Mode;
        TSelectionKind Kind;
        bool Simulation;
        bool Visible;
    };
    // The rows start from a running device and then change one thing at a time: a tag group still
    // shows the panel, while simulation, a device group or edit mode hides it.
    const std::vector<TCase> cases = {
        {TWindowMode::Run, TSelectionKind::Device, false, true},
        {TWindowMode::Run, TSelectionKind::TagGroup, false, true},
        {TWindowMode::Run, TSelectionKind::Device, true, false},
        {TWindowMode::Run, TSelectionKind::DeviceGroup, false, false},
        {TWindowMode::Edit, TSelectionKind::Device, false, false},
    };
    for (const TCase& c : cases) {
        TCommandInputs in = Inputs(c.Mode);
        in.Selection.Kind = c.Kind;
        in.Selection.Simulation = c.Simulation;
        EXPECT_EQ(ComputeCommandState(in)["ButtonsPanel"].Visible, c.Visible)
            << static_cast<int>(c.Kind) << " sim " << c.Simulation;
    }
}

TEST(CommandStateTest, ManualWriteIsOfferedWhileRunningAndWithClientsOnlyForSimulation)
{
    struct TCase {
        TWindowMode Mode;
        int Clients;
        bool Simulation;
        bool Enabled;
    };
    // Clients block manual writing unless the device is simulated: with two clients, Simulation
    // false gives disabled and true gives enabled. Simulation does not help outside run mode, as
    // the edit row shows.
    const std::vector<TCase> cases = {
        {TWindowMode::Run, 0, false, true},   {TWindowMode::Run, 2, false, false},
        {TWindowMode::Run, 2, true, true},    {TWindowMode::Edit, 0, true, false},
        {TWindowMode::Busy, 0, false, false},
    };
    for (const TCase& c : cases)
        for (const TSelectionKind kind : {TSelectionKind::Device, TSelectionKind::TagGroup}) {
            // Each of the five rows runs for a device and for a tag group, ten checks in all,
            // because the same rule must hold for both.
            TCommandInputs in = Inputs(c.Mode);
            in.ClientsCount = c.Clients;
            in.Selection.Kind = kind;
            // One selected list row is supplied throughout, so that a disabled write item can be
            // put down to the mode, the clients or the simulation flag and not to a missing tag.
            in.Selection.ListSelected = true;
            in.Selection.SelectedRows = 1;
            in.Selection.Simulation = c.Simulation;
            EXPECT_EQ(ComputeCommandState(in)["WriteTagMenuItem"].Enabled, c.Enabled)
                << "mode " << static_cast<int>(c.Mode) << " clients " << c.Clients << " sim " << c.Simulation;
        }
}

TEST(CommandStateTest, CopyCutPasteAndDuplicateFollowTheModeAndTheSelection)
{
    // Builds a tag group selection from the three inputs that vary in this test. Mode and locked
    // go through Inputs(); the selection is set afterwards because Inputs() presets the root.
    const auto tagGroup = [](TWindowMode mode, bool locked, bool enableEdit) {
        TCommandInputs in = Inputs(mode, false, locked);
        in.Selection.Kind = TSelectionKind::TagGroup;
        in.Selection.EnableEdit = enableEdit;
        return in;
    };
    // The device group has no EnableEdit set, unlike the tag groups, and is used unchanged by the
    // last row.
    TCommandInputs deviceGroup = Inputs(TWindowMode::Edit);
    deviceGroup.Selection.Kind = TSelectionKind::DeviceGroup;
    // Without editing, the popup's cut and copy and the duplicate item go off but PasteMenuItem
    // stays on. The locked, polling and busy rows pass enableEdit = true, so their disabled items
    // are due to the lock or the mode. For a device group the menu's copy stays enabled while
    // CopyMenuPopupItem does not, so the two must not be driven by one shared condition.
    const std::vector<TModeCase> cases = {
        {"tag group while editing",
         tagGroup(TWindowMode::Edit, false, true),
         {{"CutMenuItem", true}, {"CopyMenuItem", true}, {"PasteMenuItem", true}, {"PasteMenuPopupItem", true},
          {"CutMenuPopupItem", true}, {"CopyMenuPopupItem", true}, {"DublicateTagMenuItem", true},
          {"CopyToolButton", true}, {"PasteToolButton", true}}},
        {"tag group of a device without editing",
         tagGroup(TWindowMode::Edit, false, false),
         {{"CutMenuPopupItem", false}, {"CopyMenuPopupItem", false}, {"DublicateTagMenuItem", false},
          {"PasteMenuItem", true}}},
        {"locked",
         tagGroup(TWindowMode::Edit, true, true),
         {{"CutMenuItem", false}, {"CopyMenuItem", false}, {"PasteMenuItem", false}, {"PasteMenuPopupItem", false},
          {"CutToolButton", false}, {"DublicateTagMenuItem", false}}},
        {"polling",
         tagGroup(TWindowMode::Run, false, true),
         {{"CutMenuItem", false}, {"CopyMenuItem", false}, {"PasteMenuItem", false}, {"PasteMenuPopupItem", false},
          {"DublicateTagMenuItem", false}, {"CopyMenuPopupItem", false}}},
        {"busy", tagGroup(TWindowMode::Busy, false, true), {{"PasteMenuItem", false}, {"CopyMenuItem", false}}},
        {"device group",
         deviceGroup,
         {{"CopyMenuItem", true}, {"PasteMenuPopupItem", true}, {"CopyMenuPopupItem", false},
          {"DublicateTagMenuItem", false}}},
    };
    for (const TModeCase& c : cases) {
        const TCommandState state = ComputeCommandState(c.Inputs);
        for (const TExpect& e : c.Expected)
            EXPECT_EQ(state[e.Action].Enabled, e.Enabled) << c.Name << ": " << e.Action;
    }
}

} // namespace quarn

namespace quarn {

// Where a sibling of the same kind lies, the node's move items are offered
// in the menu and in the popup of its kind; never while polling runs or
// while the configuration is locked.
TEST(CommandStateTest, MovesAreOfferedTowardsASiblingOfTheSameKindWhileEditing)
{
    // First and Last say that the node has no sibling before or after it; both true means an only
    // child.
    struct TCase {
        const char* Name;
        TWindowMode Mode;
        bool Locked;
        TSelectionKind Kind;
        bool First, Last;
        std::vector<const char*> Visible;
    };
    // A device in the middle gets both directions, the first one loses up, and a sole tag group
    // gets nothing. The root row has First and Last false and still expects nothing, so the kind
    // must be tested as well as the position. The last two rows repeat the middle device with
    // polling or the lock added.
    const std::vector<TCase> cases = {
        {"middle device", TWindowMode::Edit, false, TSelectionKind::Device, false, false,
         {"MoveUpItem", "MoveDownItem", "MoveUpPopupMenu2", "MoveDownPopupMenu2"}},
        {"first device", TWindowMode::Edit, false, TSelectionKind::Device, true, false,
         {"MoveDownItem", "MoveDownPopupMenu2"}},
        {"last device group", TWindowMode::Edit, false, TSelectionKind::DeviceGroup, false, true,
         {"MoveUpItem", "MoveUpPopupMenu1"}},
        {"only tag group", TWindowMode::Edit, false, TSelectionKind::TagGroup, true, true, {}},
        {"middle tag group", TWindowMode::Edit, false, TSelectionKind::TagGroup, false, false,
         {"MoveUpItem", "MoveDownItem", "MoveUpPopupMenu3", "MoveDownPopupMenu3"}},
        {"root", TWindowMode::Edit, false, TSelectionKind::Root, false, false, {}},
        {"device while running", TWindowMode::Run, false, TSelectionKind::Device, false, false, {}},
        {"device while locked", TWindowMode::Edit, true, TSelectionKind::Device, false, false, {}},
    };
    // All eight items are checked for each row, so a device that showed the popup items of another
    // kind would fail. Going by the rows, suffix 1 belongs to device groups, 2 to devices and 3 to
    // tag groups.
    const std::vector<std::string> moves = {"MoveUpItem",         "MoveDownItem",       "MoveUpPopupMenu1",
                                            "MoveDownPopupMenu1", "MoveUpPopupMenu2",   "MoveDownPopupMenu2",
                                            "MoveUpPopupMenu3",   "MoveDownPopupMenu3"};
    for (const TCase& c : cases) {
        TCommandInputs in = Inputs(c.Mode, false, c.Locked);
        in.Selection.Kind = c.Kind;
        // The position is passed as two flags; the computation sees no tree.
        in.Selection.FirstSibling = c.First;
        in.Selection.LastSibling = c.Last;
        const TCommandState state = ComputeCommandState(in);
        for (const std::string& item : moves) {
            const bool expected = std::find_if(c.Visible.begin(), c.Visible.end(),
                                               [&](const char* v) { return item == v; }) != c.Visible.end();
            EXPECT_EQ(state[item].Visible, expected) << c.Name << ": " << item;
        }
    }
}

// One selected tag row of a tag group moves towards a row that exists, in a
// device that allows editing, while the configuration may change.
TEST(CommandStateTest, ATagRowMovesOnlyWhereARowLiesAndTheDeviceMayChange)
{
    struct TCase {
        const char* Name;
        TWindowMode Mode;
        TSelectionKind Kind;
        bool EnableEdit;
        // Row is counted from zero and -1 stands for no single row. With Rows = 3, row 0 may only
        // go down, row 2 only up and row 1 both ways.
        int Row, Rows;
        bool Up, Down;
    };
    // The last three rows reuse the middle row, 1 of 3, which could move both ways; the device's
    // whole list, a device without editing or running polls must each be enough to stop it.
    const std::vector<TCase> cases = {
        {"middle row", TWindowMode::Edit, TSelectionKind::TagGroup, true, 1, 3, true, true},
        {"first row", TWindowMode::Edit, TSelectionKind::TagGroup, true, 0, 3, false, true},
        {"last row", TWindowMode::Edit, TSelectionKind::TagGroup, true, 2, 3, true, false},
        {"the only row", TWindowMode::Edit, TSelectionKind::TagGroup, true, 0, 1, false, false},
        {"no single row", TWindowMode::Edit, TSelectionKind::TagGroup, true, -1, 3, false, false},
        {"device's whole list", TWindowMode::Edit, TSelectionKind::Device, true, 1, 3, false, false},
        {"no editing", TWindowMode::Edit, TSelectionKind::TagGroup, false, 1, 3, false, false},
        {"polling runs", TWindowMode::Run, TSelectionKind::TagGroup, true, 1, 3, false, false},
    };
    for (const TCase& c : cases) {
        TCommandInputs in = Inputs(c.Mode);
        in.Selection.Kind = c.Kind;
        in.Selection.EnableEdit = c.EnableEdit;
        in.Selection.ListRow = c.Row;
        in.Selection.RowCount = c.Rows;
        in.Selection.ListSelected = true;
        // Keeps the count consistent with ListRow: a row index goes with one selected row, -1 with
        // two.
        in.Selection.SelectedRows = c.Row >= 0 ? 1 : 2;
        const TCommandState state = ComputeCommandState(in);
        EXPECT_EQ(state["MoveTagUpItem"].Visible, c.Up) << c.Name;
        EXPECT_EQ(state["MoveTagDownItem"].Visible, c.Down) << c.Name;
        // The menu's items follow the list, which has the selection.
        EXPECT_EQ(state["MoveUpItem"].Visible, c.Up) << c.Name;
        EXPECT_EQ(state["MoveDownItem"].Visible, c.Down) << c.Name;
        // The caption must name the tag move in each row, even where the item is hidden, because
        // ListSelected is true throughout.
        EXPECT_EQ(state["MoveUpItem"].Caption, "Переместить тег вверх\tCtrl+Up") << c.Name;
    }
}

// Only the shown popup's own expand/collapse item is offered, and only for
// a node with nodes below it; it names what it will do.
TEST(CommandStateTest, TheExpandCollapseItemOfTheShownPopupFollowsTheNode)
{
    // One input object is altered step by step from here on, so each block depends on what the
    // previous one left behind.
    TCommandInputs in = Inputs(TWindowMode::Edit);
    in.Selection.Kind = TSelectionKind::Device;
    in.Selection.HasChildren = true;
    in.Selection.Expanded = true;
    TCommandState state = ComputeCommandState(in);
    // ASSERT, because the item expected below is tied to this popup; with another popup shown the
    // remaining checks would mislead.
    ASSERT_EQ(state[kTreePopup].Caption, "DevicePopup");
    // Walks the whole table, so the items belonging to the popups that are not shown are proved
    // hidden as well.
    for (const auto& [popup, item] : kExpandCollapseItems)
        EXPECT_EQ(state[item].Visible, std::string(item) == "ExpandCollapseItem2") << item;
    // The caption gives the next action, not the present state: an expanded node offers to
    // collapse.
    EXPECT_EQ(state["ExpandCollapseItem2"].Caption, "Свернуть");

    in.Selection.Expanded = false;
    EXPECT_EQ(ComputeCommandState(in)["ExpandCollapseItem2"].Caption, "Развернуть");
    // A node with nothing below it has nothing to expand, so the item disappears.
    in.Selection.HasChildren = false;
    EXPECT_FALSE(ComputeCommandState(in)["ExpandCollapseItem2"].Visible);

    // While polling runs the device's popup is the run-mode one, with its own item.
    in.Mode = TWindowMode::Run;
    // Must be set again, since the previous step cleared it and the item would be hidden for that
    // reason.
    in.Selection.HasChildren = true;
    state = ComputeCommandState(in);
    EXPECT_EQ(state[kTreePopup].Caption, "DevicePopup2");
    // The same node now uses the item of DevicePopup2, and the one for edit mode has to go.
    EXPECT_TRUE(state["ExpandCollapseItem6"].Visible);
    EXPECT_FALSE(state["ExpandCollapseItem2"].Visible);
}

} // namespace quarn
