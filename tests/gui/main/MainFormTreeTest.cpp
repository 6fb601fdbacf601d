// The main window's tree commands as a user gives them: Ctrl+Up and
// Ctrl+Down on nodes and tag rows (the polling and saved order follow), the
// popups' move and expand/collapse items, the Configuration menu, a device
// dialog's OK keeping the tree as it was, and the open file in the status bar.
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "engine/Tag.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/ErrorBoxes.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/ConfigFiles.h"
#include "gui/main/MainForm.h"
#include "gui/main/MainFormCommands.h"
#include "gui/main/NodeMoves.h"
#include "gui/main/RowsModel.h"
#include "gui/main/WindowedApplication.h"
#include "tests/gui/main/CommandsFakes.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <regex>

namespace quarn {

namespace {

// The root holds the device group "Цех" with the devices "A" (tag groups
// "G1" with "T1".."T3" and its subgroup "Sub", and "G2") and "B", then the
// devices "C" and "D".
class MainFormTreeTest : public ::testing::Test {
protected:
    // The order of the calls is the order the tests expect: A, B, C, D in one device list and T1,
    // T2, T3 in the tag list of A. The window comes last, when the configuration is complete, so
    // its tree shows these objects from the start.
    MainFormTreeTest()
        : FPlatform("QT_QPA_PLATFORM", "offscreen"), FQueue(CreateMainThreadQueue()), FApplication(FQueue),
          FState(FQueue)
    {
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        FState.SetEngine(&FConfig);
        FShop = new TDeviceGroup;
        FShop->SetName("Цех");
        FConfig.GroupsList().Add(FShop);
        FA = AddDevice("A", FShop);
        FG1 = AddGroup(*FA, "G1", nullptr);
        AddGroup(*FA, "Sub", FG1);
        AddGroup(*FA, "G2", nullptr);
        for (const char* name : {"T1", "T2", "T3"})
            AddTag(*FA, *FG1, name);
        FB = AddDevice("B", FShop);
        FC = AddDevice("C", nullptr);
        FD = AddDevice("D", nullptr);
        FForm = std::make_unique<TMainForm>(FState, &FConfig);
        FForm->resize(1000, 600);
        FForm->show();
        FForm->Setup(false);
        // Scripted answers take the place of the dialogs the commands would otherwise open, so a
        // command runs to its end without a user.
        FForm->Commands().SetPorts(&FPorts);
        QApplication::processEvents();
    }
    ~MainFormTreeTest() override
    {
        // A test that ended early may have left polling on, so it is stopped while the window and
        // the engine still exist. Then the window lets go of FPorts and is destroyed ahead of the
        // configuration and state it works on.
        if (FState.Running())
            FForm->Logic().StopCommand();
        FForm->Commands().SetPorts(nullptr);
        FForm.reset();
        // The editors are shared by the whole process. Clearing them keeps a handler installed by
        // one test from reaching the next.
        ConfigEditors() = {};
    }

    // Devices of every group share the one list in the configuration. The owner decides only under
    // which node a device appears, and null puts it directly under the root. That is why the tests
    // check the tree order and the list order separately.
    TDevice* AddDevice(const std::string& name, TDeviceGroup* owner)
    {
        auto device = MakeDevice<TSimulationDevice>();
        device->SetName(name);
        device->SetOwner(owner);
        // Kept for the caller, since release() on the next line hands the object to the
        // configuration and empties the unique_ptr.
        TDevice* raw = device.get();
        FConfig.Devices().Add(device.release());
        return raw;
    }
    // Subgroups go into the same list of the device as their parents; the parent pointer alone
    // makes the nesting, and null means a group directly under the device.
    static TGroup* AddGroup(TDevice& device, const std::string& name, TGroup* parent)
    {
        auto* group = new TGroup;
        group->SetName(name);
        group->SetParent(parent);
        device.Groups().Add(group);
        return group;
    }
    static void AddTag(TDevice& device, TGroup& group, const std::string& name)
    {
        std::unique_ptr<TTag> tag = device.CreateTag();
        tag->SetName(name);
        tag->SetGroup(&group);
        tag->SetvType(VT_R8);
        device.AddTag(tag.release());
        // Repeated after each tag, so names are up to date whenever the helper returns.
        device.UpdateTagsNames();
    }

    // Looks the node up by the address of its engine object at the moment of the call. Tests call
    // it again after a move or a rebuild instead of keeping an item pointer, which might no longer
    // be valid.
    QTreeWidgetItem* Item(const void* object) const { return FForm->ItemOf(object); }
    // The ASSERT leaves only this helper: with a missing node the test is marked as failed but
    // goes on with the old selection.
    void Select(const void* object)
    {
        QTreeWidgetItem* item = Item(object);
        ASSERT_NE(item, nullptr);
        FForm->Tree()->setCurrentItem(item);
        QApplication::processEvents();
    }
    // The key event goes to the tree itself, whichever widget has the focus; ListKey does the same
    // for the list.
    void TreeKey(Qt::Key key) { QTest::keyClick(FForm->Tree(), key, Qt::ControlModifier); }
    void ListKey(Qt::Key key) { QTest::keyClick(FForm->List(), key, Qt::ControlModifier); }
    void SelectRow(int row)
    {
        // The current index and the selection are separate things in Qt. Both flags are needed so
        // that the earlier selection is dropped and the whole row, not a single cell, is selected
        // along with the move of the current index.
        FForm->List()->selectionModel()->setCurrentIndex(FForm->Model()->index(row, 0),
                                                         QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    }
    // The texts of an item's children, in the tree's order.
    static std::vector<std::string> Children(const QTreeWidgetItem* item)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < item->childCount(); ++i)
            texts.push_back(item->child(i)->text(0).toStdString());
        return texts;
    }
    QTreeWidgetItem* Root() const { return FForm->Tree()->topLevelItem(0); }
    // The order of the configuration's own list, across groups. Hidden devices are left out
    // because the configuration holds a "_System" device besides those added here.
    std::vector<std::string> DeviceOrder()
    {
        std::vector<std::string> names;
        for (const TDevice* device : FConfig.Devices())
            if (!device->Hidden())
                names.push_back(device->Name());
        return names;
    }
    // What the list shows, read through the model's tags, so it is meant for a selection whose
    // rows are tags. TagOrder gives the device's side of the same order, and a move must change
    // both alike.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> names;
        for (int row = 0; row < FForm->Model()->rowCount(); ++row)
            names.emplace_back(FForm->Model()->TagAt(row)->Name());
        return names;
    }
    static std::vector<std::string> TagOrder(const TDevice& device)
    {
        std::vector<std::string> names;
        for (int i = 0; i < device.Tags().Count(); ++i)
            names.emplace_back(device.Tags().GetItem(i)->Name());
        return names;
    }
    // The order in which the saved file names Pattern's first group's matches.
    std::vector<std::string> Saved(const std::string& pattern)
    {
        const std::string path = FFiles.File("saved.cfx");
        // Goes straight to the configuration, not through the window's save command, and
        // overwrites the same file on each call. The tests can thus still check the window's
        // changed flag afterwards.
        FConfig.SaveConfig(path);
        const std::string text = test::ReadFile(path);
        std::vector<std::string> found;
        const std::regex re(pattern);
        // The iterator refers to both text and re without copying them, so both are named locals
        // that outlive the loop.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
            found.push_back((*it)[1]);
        return found;
    }
    // An action that doesn't exist counts as not offered; one that does is judged by visibility,
    // not by whether it is enabled.
    bool Offered(const char* action) const { return FForm->Action(action) && FForm->Action(action)->isVisible(); }
    QMenu* Popup(const char* name) const { return FForm->findChild<QMenu*>(name); }

    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    test::TempDir FFiles;
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    // The window gets a pointer to this, so it is declared before FForm and outlives it.
    test::TScriptedPorts FPorts;
    // These pointers only observe: the objects were handed to the configuration or to a device.
    // They serve as keys for Item and Select.
    TDeviceGroup* FShop = nullptr;
    TDevice *FA = nullptr, *FB = nullptr, *FC = nullptr, *FD = nullptr;
    TGroup* FG1 = nullptr;
    std::unique_ptr<TMainForm> FForm;
};

} // namespace

TEST_F(MainFormTreeTest, CtrlUpAndDownMoveADeviceInTheTreeThePollingOrderAndTheSavedFile)
{
    // Opened before the move, so that the checks after it can tell a preserved subtree from one
    // that was closed all along.
    Item(FA)->setExpanded(true);
    Item(FG1)->setExpanded(true);
    Select(FA);
    EXPECT_TRUE(Offered("MoveDownItem"));
    EXPECT_FALSE(Offered("MoveUpItem")) << "the first device of its group";
    EXPECT_TRUE(Offered("MoveDownPopupMenu2"));
    EXPECT_TRUE(Popup("DevicePopup")->actions().contains(FForm->Action("MoveDownPopupMenu2")));

    // In the list A, B, C, D the sibling below A is B, so the two change places and the devices
    // outside the group stay where they are.
    TreeKey(Qt::Key_Down);
    EXPECT_EQ(Children(Item(FShop)), (std::vector<std::string>{"B (Симуляция)", "A (Симуляция)"}));
    EXPECT_EQ(DeviceOrder(), (std::vector<std::string>{"B", "A", "C", "D"}));
    // The raw string needs a delimiter of its own, since the pattern contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    EXPECT_EQ(Saved(R"re(<device type="[^"]*" name="([^"]*)")re"),
              (std::vector<std::string>{"B", "A", "C", "D"}));
    EXPECT_TRUE(FForm->Logic().ConfigChanged());
    EXPECT_EQ(FForm->Tree()->currentItem(), Item(FA)) << "the moved node stays selected";
    EXPECT_TRUE(Item(FA)->isExpanded());
    EXPECT_TRUE(Item(FG1)->isExpanded()) << "its open subtree stays open";

    // The last of its group: Ctrl+Down does nothing at all, not even move the cursor.
    EXPECT_FALSE(Offered("MoveDownItem"));
    TreeKey(Qt::Key_Down);
    EXPECT_EQ(DeviceOrder(), (std::vector<std::string>{"B", "A", "C", "D"}));
    EXPECT_EQ(FForm->Tree()->currentItem(), Item(FA));

    // The top-level devices follow the device group and move among themselves.
    Select(FD);
    // Goes through the menu action this time instead of the key. D passes C and lands right below
    // the device group, which is as far up as a device can go.
    FForm->Action("MoveUpItem")->trigger();
    EXPECT_EQ(Children(Root()), (std::vector<std::string>{"Цех", "D (Симуляция)", "C (Симуляция)"}));
    EXPECT_EQ(DeviceOrder(), (std::vector<std::string>{"B", "A", "D", "C"}));
    EXPECT_FALSE(Offered("MoveUpItem")) << "a device never moves above a device group";
}

TEST_F(MainFormTreeTest, TagGroupsAndDeviceGroupsMoveInTheirOwnLists)
{
    Select(FG1);
    ASSERT_TRUE(Offered("MoveDownPopupMenu3"));
    FForm->Action("MoveDownPopupMenu3")->trigger();
    EXPECT_EQ(Children(Item(FA)), (std::vector<std::string>{"G2", "G1"}));
    // The tree alone isn't enough, so the device's list is checked too. The groups were added as
    // G1, Sub, G2; exchanging just the two ends would leave Sub in front of G1, while this asks
    // for G2 directly before it.
    EXPECT_EQ(FA->Groups().GetItem(FA->Groups().IndexOf(FG1) - 1)->Name(), "G2");
    EXPECT_EQ(Children(Item(FG1)), std::vector<std::string>{"Sub"}) << "the subgroup goes with it";

    auto* other = new TDeviceGroup;
    other->SetName("Склад");
    FConfig.GroupsList().Add(other);
    // The new group went into the engine without the window being told, so the tree has to be
    // rebuilt before Select can find a node for it.
    FForm->Commands().RebuildTree(FShop);
    Select(other);
    TreeKey(Qt::Key_Up);
    EXPECT_EQ(Children(Root()), (std::vector<std::string>{"Склад", "Цех", "C (Симуляция)", "D (Симуляция)"}));
    EXPECT_EQ(FConfig.GroupsList().IndexOf(other), 0);
    // The saved device groups come before the devices and their tag groups.
    const std::vector<std::string> saved = Saved(R"re(<group name="([^"]*)" parent="")re");
    // Guards the begin() + 2 below. More than two matches are normal, because tag groups directly
    // under a device also have an empty parent, hence the comparison of the first two only.
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(saved.begin(), saved.begin() + 2), (std::vector<std::string>{"Склад", "Цех"}));
}

TEST_F(MainFormTreeTest, ATagRowMovesInTheListAndInItsDeviceButNotPastTheEnds)
{
    Select(FG1);
    ASSERT_EQ(Rows(), (std::vector<std::string>{"T1", "T2", "T3"}));
    SelectRow(0);
    EXPECT_FALSE(Offered("MoveTagUpItem"));
    EXPECT_TRUE(Offered("MoveTagDownItem"));
    EXPECT_TRUE(Popup("TagsPopup")->actions().contains(FForm->Action("MoveTagDownItem")));
    ListKey(Qt::Key_Up); // the first row: nothing
    EXPECT_EQ(Rows(), (std::vector<std::string>{"T1", "T2", "T3"}));
    // A key that moves nothing must not mark the configuration as changed either, or the user
    // would be told of edits that never happened.
    EXPECT_FALSE(FForm->Logic().ConfigChanged());

    // T1 goes from row 0 to row 1 and the selection follows it, so the second Ctrl+Down takes the
    // same tag on to row 2 without selecting again.
    ListKey(Qt::Key_Down);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"T2", "T1", "T3"}));
    EXPECT_EQ(TagOrder(*FA), (std::vector<std::string>{"T2", "T1", "T3"}));
    EXPECT_EQ(FForm->List()->selectionModel()->selectedRows().front().row(), 1) << "the moved row stays selected";
    EXPECT_TRUE(Offered("MoveTagUpItem"));
    ListKey(Qt::Key_Down);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"T2", "T3", "T1"}));
    EXPECT_FALSE(Offered("MoveTagDownItem")) << "now the last row";
    // Triggered from code although it is no longer offered: the order has to hold without relying
    // on the item being hidden.
    FForm->Action("MoveTagDownItem")->trigger();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"T2", "T3", "T1"}));
    EXPECT_EQ(Saved(R"re(<tag name="(T[0-9])")re"), (std::vector<std::string>{"T2", "T3", "T1"}));
    EXPECT_TRUE(FForm->Logic().ConfigChanged());

    // Several rows selected: nothing moves.
    FForm->List()->selectAll();
    ListKey(Qt::Key_Up);
    EXPECT_EQ(TagOrder(*FA), (std::vector<std::string>{"T2", "T3", "T1"}));
}

// The Configuration menu's move items follow where the user works: the
// list's selected tag while the list has the focus, the tree's node when
// the tree has it; their captions say which.
TEST_F(MainFormTreeTest, TheMenusMoveItemsActOnTheTagInTheListElseOnTheNode)
{
    Select(FG1);
    // One action serves both the tag and the node. The pointer stays the same throughout the test
    // and only its caption and effect change. The tab in the caption separates the text from the
    // shortcut shown beside it in the menu.
    QAction* down = FForm->Action("MoveDownItem");
    EXPECT_TRUE(Offered("MoveDownItem"));
    EXPECT_EQ(down->text().toStdString(), "Переместить группу тегов вниз\tCtrl+Down");

    // A widget has the focus only in the active window, and activation may take a while, so the
    // test waits for the focus for up to five seconds before it reads the caption.
    FForm->activateWindow();
    FForm->List()->setFocus();
    SelectRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->List()->hasFocus(); }, 5000));
    EXPECT_EQ(down->text().toStdString(), "Переместить тег вниз\tCtrl+Down");
    EXPECT_FALSE(Offered("MoveUpItem")) << "the first row";
    down->trigger();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"T2", "T1", "T3"}));
    EXPECT_EQ(Children(Item(FA)), (std::vector<std::string>{"G1", "G2"})) << "the group stays";

    FForm->Tree()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return FForm->Tree()->hasFocus(); }, 5000));
    EXPECT_EQ(down->text().toStdString(), "Переместить группу тегов вниз\tCtrl+Down");
    down->trigger();
    EXPECT_EQ(Children(Item(FA)), (std::vector<std::string>{"G2", "G1"}));
    // The second trigger went to the group, so the tag order is still that of the first.
    EXPECT_EQ(TagOrder(*FA), (std::vector<std::string>{"T2", "T1", "T3"})) << "the tags moved once";

    Select(FA);
    EXPECT_EQ(down->text().toStdString(), "Переместить устройство вниз\tCtrl+Down");
}

TEST_F(MainFormTreeTest, NothingMovesWhilePollingRuns)
{
    Select(FA);
    FForm->Logic().StartCommand();
    ASSERT_TRUE(FState.Running());
    EXPECT_FALSE(Offered("MoveDownItem"));
    // Both ways in are tried, the key and the action, because hiding the item alone wouldn't show
    // that the move itself is refused.
    TreeKey(Qt::Key_Down);
    FForm->Action("MoveDownItem")->trigger();
    EXPECT_EQ(DeviceOrder(), (std::vector<std::string>{"A", "B", "C", "D"}));

    // Selecting nodes still works during polling; it is the moves that are refused, here for tag
    // rows as for the device above.
    Select(FG1);
    SelectRow(0);
    EXPECT_FALSE(Offered("MoveTagDownItem"));
    ListKey(Qt::Key_Down);
    EXPECT_EQ(TagOrder(*FA), (std::vector<std::string>{"T1", "T2", "T3"}));
    EXPECT_FALSE(FForm->Logic().ConfigChanged());
}

TEST_F(MainFormTreeTest, ThePopupsExpandOrCollapseTheSelectedNodeAndSaySo)
{
    Select(FA);
    ASSERT_FALSE(Item(FA)->isExpanded());
    QAction* item = FForm->Action("ExpandCollapseItem2");
    ASSERT_TRUE(Popup("DevicePopup")->actions().contains(item));
    // The popup opened on the node: its item reads as the node is.
    emit FForm->Tree()->customContextMenuRequested(FForm->Tree()->visualItemRect(Item(FA)).center());
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->text().toStdString(), "Развернуть");
    // The signal stands in for a right click, and its handler returns with the popup still open.
    // It is closed here so that the next request starts afresh.
    Popup("DevicePopup")->close();
    item->trigger();
    EXPECT_TRUE(Item(FA)->isExpanded());
    emit FForm->Tree()->customContextMenuRequested(FForm->Tree()->visualItemRect(Item(FA)).center());
    EXPECT_EQ(item->text().toStdString(), "Свернуть");
    Popup("DevicePopup")->close();
    item->trigger();
    EXPECT_FALSE(Item(FA)->isExpanded());

    // A node with nothing below offers no such item.
    Select(FB);
    EXPECT_FALSE(item->isVisible());
    // The root's popup has its own.
    FForm->Tree()->setCurrentItem(Root());
    EXPECT_TRUE(FForm->Action("ExpandCollapseItem1")->isVisible());
    EXPECT_TRUE(Popup("DevicesGroupPopupMenu")->actions().contains(FForm->Action("ExpandCollapseItem1")));
}

TEST_F(MainFormTreeTest, TheConfigurationMenuOffersTheCommandsOfTheSelectedNode)
{
    QMenu* menu = nullptr;
    for (QAction* action : FForm->menuBar()->actions())
        if (action->objectName() == "ConfigMenuItem")
            menu = action->menu();
    ASSERT_NE(menu, nullptr);
    // Reads the menu at the time of the call, so the same lambda gives a new answer after each
    // change of selection. Hidden items and separators are skipped, which leaves what a user would
    // see.
    const auto shown = [menu] {
        std::vector<std::string> names;
        for (QAction* action : menu->actions())
            if (action->isVisible() && !action->isSeparator())
                names.push_back(action->text().toStdString());
        return names;
    };
    // Compares whole captions, so "Добавить устройство..." is not satisfied by "Добавить
    // устройство из шаблона...".
    const auto has = [&](const std::string& text) {
        const auto names = shown();
        return std::find(names.begin(), names.end(), text) != names.end();
    };
    FForm->Tree()->setCurrentItem(Root());
    for (const char* text : {"Добавить устройство...", "Добавить группу...", "Добавить устройство из шаблона..."})
        EXPECT_TRUE(has(text)) << text;
    EXPECT_FALSE(has("Удалить устройство"));
    EXPECT_TRUE(Popup("DevicesGroupPopupMenu")->actions().contains(FForm->Action("N31")));
    EXPECT_EQ(FForm->Action("N31")->text().toStdString(), "Добавить устройство...");

    Select(FA);
    for (const char* text : {"Удалить устройство", "Изменить устройство...", "Удалить все группы и теги",
                             "Сохранить устройство в шаблон...", "Добавить группу..."})
        EXPECT_TRUE(has(text)) << text;
    EXPECT_FALSE(has("Добавить устройство..."));

    // The menu's own item adds a tag group under the device.
    FPorts.GroupNames = {std::string("G3")};
    FForm->Action("AddGroupMenuItem")->trigger();
    // The search gives an index, negative when there is no such group. G3 lies directly under the
    // device, so its full name is just its name.
    EXPECT_GE(FA->Groups().FindGroupByFullName("G3"), 0);
    ASSERT_NE(FForm->Tree()->currentItem(), nullptr);
    EXPECT_EQ(FForm->Tree()->currentItem()->text(0).toStdString(), "G3");

    Select(FShop);
    for (const char* text : {"Добавить устройство...", "Добавить группу...", "Удалить группу", "Изменить группу...",
                             "Добавить устройство из шаблона..."})
        EXPECT_TRUE(has(text)) << text;
    EXPECT_TRUE(Popup("DevicesGroupPopupMenu")->actions().contains(FForm->Action("N31")));
}

// OK in a device's dialog: the device's node shows the new name and tag
// groups, stays open and selected, and the rest of the tree is as it was.
TEST_F(MainFormTreeTest, ADeviceDialogsOkKeepsTheTreeOpenAndTheDeviceSelected)
{
    Item(FA)->setExpanded(true);
    Item(FG1)->setExpanded(true);
    Select(FA);
    // The dialog's OK as the edit loop does it: new groups and tags replace the old.
    ConfigEditors().EditDevice = [](QWidget*, TDevice& device, bool) {
        // The edit is made on a copy and then assigned back, so the TDevice stays at its address
        // and FA remains usable. Its groups are replaced, so FG1 must not be used from here on,
        // and the test finds G1 by position or by name.
        std::unique_ptr<TDevice> copy = device.CloneSelf();
        copy->SetName("A2");
        copy->SetDescription("котёл");
        device.Assign(*copy);
        device.UpdateTagsNames();
        return true;
    };
    FForm->Action("EditDeviceMenuItem")->trigger();
    QTreeWidgetItem* item = FForm->Tree()->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0).toStdString(), "A2 (Симуляция) - котёл");
    // The same object as before the edit, although its name and its groups are new.
    EXPECT_EQ(FForm->Logic().Device(), FA);
    EXPECT_TRUE(item->isExpanded());
    EXPECT_EQ(Children(item), (std::vector<std::string>{"G1", "G2"}));
    EXPECT_TRUE(item->child(0)->isExpanded()) << "G1 was open";
    EXPECT_TRUE(Item(FShop)->isExpanded());
    EXPECT_EQ(FForm->Model()->rowCount(), 3) << "the device's tags, from its new groups";
    EXPECT_TRUE(FForm->Logic().ConfigChanged());
    // The new tag group's node holds the group the device has now.
    FForm->Tree()->setCurrentItem(item->child(0));
    // Compares addresses: a node still tied to the replaced group would show the right name and
    // yet fail here.
    EXPECT_EQ(FForm->Logic().Group(), FA->Groups().GetItem(FA->Groups().FindGroupByFullName("G1")));
}

// The open file stays in the status bar whatever the bar shows meanwhile.
TEST_F(MainFormTreeTest, TheOpenFileStaysInTheStatusBar)
{
    const std::string path = FFiles.File("plant.cfx");
    FConfig.SaveConfig(path);
    FForm->Commands().Files().OpenConfiguration(path, false);
    EXPECT_EQ(FForm->StatusPath(), path);
    // Asked for as a plain QWidget, so the test depends on the object name and not on the kind of
    // widget.
    auto* label = FForm->statusBar()->findChild<QWidget*>("StatusPathLabel");
    ASSERT_NE(label, nullptr);
    // A menu item's hint is a temporary message: it hides normal widgets of
    // the bar, never this one.
    FForm->statusBar()->showMessage("подсказка");
    QApplication::processEvents();
    EXPECT_TRUE(label->isVisible());
    FForm->statusBar()->clearMessage();
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->toolTip().toStdString(), path);
}

// A file that cannot be opened says why in its box: what the log says of it.
TEST_F(MainFormTreeTest, ADamagedFilesBoxCarriesTheReason)
{
    std::vector<std::string> boxes;
    // Takes the place of the message box, which would otherwise wait for a user, and records its
    // text.
    SetErrorBoxView([&boxes](const std::string&, const std::string& text) { boxes.push_back(text); });
    // Offsets count bytes from 0. In the second case the two opening tags take 6 + 10 = 16 bytes
    // and "</" two more, so 18 is where the wrong name starts. The last text is 41 bytes long, and
    // 40 is its final byte. The first case is well-formed XML, so its reason names a missing
    // element and gives no offset.
    const struct {
        std::string Bytes;
        std::string Reason;
    } cases[] = {
        {"<root><groups/><devices/></root>", "в файле нет элемента \"channels\""},
        {"<root><channels></devices></root>", "закрывающий тег не соответствует открывающему, смещение 18"},
        {"\x01\x02 not a configuration",
         "файл не является документом XML и не расшифрован: сохранён с другим ключом (cipherkey) или повреждён"},
        {"<root><channels><channel name=\"a\" host=\"1", "файл обрывается, смещение 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes);
        const std::string path = FFiles.File("bad.cfx");
        test::WriteFile(path, c.Bytes);
        // Emptied per case, so that exactly one box is expected each time. The log isn't emptied,
        // but the reasons all differ, so a count of one holds there too.
        boxes.clear();
        FForm->Commands().Files().OpenConfiguration(path, false);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Не удалось открыть конфигурацию. Ошибка: файл не является конфигурацией\nПричина: " +
                                c.Reason);
        EXPECT_EQ(FLog.Count("Ошибка чтения файла конфигурации: " + c.Reason), 1u);
        EXPECT_EQ(FForm->StatusPath(), path) << "the chosen file stays named";
    }
    // The installed view refers to the local vector, so it is removed before the vector goes out
    // of scope.
    SetErrorBoxView(nullptr);
}

// The list behind a move: a device trades places with its sibling of the
// same group, whatever other devices lie between them in the device list.
TEST(NodeMovesTest, ADeviceTakesItsSiblingsPlaceInTheDeviceList)
{
    test::TAppLogCapture log;
    TConfiguration config;
    auto* shop = new TDeviceGroup;
    shop->SetName("Цех");
    config.GroupsList().Add(shop);
    std::vector<TDevice*> devices;
    for (const auto& [name, owner] : std::vector<std::pair<const char*, TDeviceGroup*>>{
             {"A", shop}, {"X", nullptr}, {"B", shop}, {"Y", nullptr}}) {
        auto device = MakeDevice<TSimulationDevice>();
        device->SetName(name);
        device->SetOwner(owner);
        // The address is noted before release(), so that the tree's node can be compared with it.
        devices.push_back(device.get());
        config.Devices().Add(device.release());
    }
    std::unique_ptr<TConfigNode> root = BuildConfigTree(config);
    // The first child of the root is the group "Цех", and its first child is A. The reference
    // stays good through the move because the children are held by pointer: the nodes change
    // slots, not addresses.
    TConfigNode& a = *root->Children[0]->Children[0];
    ASSERT_EQ(a.AsDevice(), devices[0]);
    // The last argument chooses the direction, true for up and false for down. A refused move
    // returns false.
    EXPECT_FALSE(MoveConfigNode(config, a, true)) << "no sibling above";
    ASSERT_TRUE(MoveConfigNode(config, a, false));
    std::vector<std::string> order;
    for (const TDevice* device : config.Devices())
        order.push_back(device->Name());
    // A leaves index 1 and takes index 3, where B was, while X and B each shift up by one. A plain
    // exchange would give B, X, A, Y instead. "_System" is the configuration's own device and
    // keeps its place in front.
    EXPECT_EQ(order, (std::vector<std::string>{"_System", "X", "B", "A", "Y"}));
    EXPECT_EQ(root->Children[0]->Children[1].get(), &a);
    EXPECT_FALSE(MoveConfigNode(config, a, false)) << "no sibling below";
    // The root has no siblings to move among.
    EXPECT_FALSE(MoveConfigNode(config, *root, false)) << "the root stays";
}

} // namespace quarn
