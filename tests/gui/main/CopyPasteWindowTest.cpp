// Copy, cut, paste and duplicate in the main window on a virtual X server,
// driven through the popups and tool buttons with the mouse; at the end a
// copied device group whose Modbus device reaches libmodbus's own server
// polls it.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "engine/Tag.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"
#include "gui/main/ViewSettings.h"
#include "gui/main/WindowedApplication.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/DeviceElement.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// An upper limit for the polled value, not a fixed delay: the wait ends as soon as the value
// shows.
constexpr int kWaitMs = 15000;

// Provides the display, the Qt platform and the editors for a real main window. The application
// itself is made in each test body, because it has to start after the environment is set here.
class CopyPasteWindowTest : public ::testing::Test {
protected:
    // The members are set up in the order of their declaration: the folder first, as the X server
    // logs into it, then the server, whose display goes into the environment.
    CopyPasteWindowTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb")
    {
        RegisterModbusDriver();
        BindColumnLayout(dtModbus, "modbus"); // as the Modbus windows do
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        AppSettings().updateperiod = 250;
        // The editors are shared by the whole process. The tests put in lambdas that refer to
        // their local variables, so the destructor has to put the former ones back before the next
        // test.
        FSavedEditors = ConfigEditors();
    }
    ~CopyPasteWindowTest() override { ConfigEditors() = FSavedEditors; }

    static TDeviceGroup* AddDeviceGroup(TConfiguration& config, const std::string& name, TDeviceGroup* parent)
    {
        auto* group = new TDeviceGroup;
        group->SetName(name);
        group->SetParent(parent);
        config.GroupsList().Add(group);
        return group;
    }

    // Makes a simulation device with one group, "Параметры", and a VT_R8 tag for each given name.
    static TDevice* AddSimulation(TConfiguration& config, const std::string& name, TDeviceGroup* owner,
                                  const std::vector<std::string>& tags)
    {
        auto device = MakeDevice<TSimulationDevice>();
        device->SetName(name);
        device->SetOwner(owner);
        auto* group = new TGroup;
        group->SetName("Параметры");
        device->Groups().Add(group);
        for (const std::string& tagName : tags) {
            std::unique_ptr<TTag> tag = device->CreateTag();
            tag->SetName(tagName);
            tag->SetGroup(group);
            tag->SetvType(VT_R8);
            device->AddTag(tag.release());
        }
        TDevice* raw = device.get();
        config.Devices().Add(device.release());
        // Called when group, owner and configuration are in place, so that the full names carry
        // the whole path, as in "Завод.Котёл.Параметры.Темп5".
        raw->UpdateTagsNames();
        return raw;
    }

    // Shown and set up, with every node open.
    static bool Show(TMainForm& form)
    {
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        form.Setup(false);
        // The mouse helpers aim at the rectangle of an item, and an item below a closed node has
        // none.
        form.Tree()->expandAll();
        return true;
    }
    // A null item fails the test, but the assertion leaves just this helper; the test body goes
    // on.
    static void ClickItem(TMainForm& form, QTreeWidgetItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(item, nullptr);
        // Brings the item into the visible part first, or its centre could lie outside the
        // viewport and the click would miss it.
        form.Tree()->scrollToItem(item);
        QTest::mouseClick(form.Tree()->viewport(), button, {}, form.Tree()->visualItemRect(item).center());
    }
    static void ClickRow(TMainForm& form, int row)
    {
        QTest::mouseClick(form.List()->viewport(), Qt::LeftButton, {},
                          form.List()->visualRect(form.Model()->index(row, 0)).center());
    }
    // The popup a right click at Pos opens; nullptr when none opens.
    static QMenu* ContextMenu(QWidget* viewport, QPoint pos)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        // sendEvent returns once the handler is done, so the popup has to be opened without
        // blocking; the wait below then gives it up to five seconds to appear.
        QApplication::sendEvent(viewport, &event);
        QMenu* menu = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            },
            5000);
        return menu;
    }
    // Doesn't scroll, so the item must be in view; the tests click it first, which sees to that.
    static QMenu* TreeMenu(TMainForm& form, QTreeWidgetItem* item)
    {
        return ContextMenu(form.Tree()->viewport(), form.Tree()->visualItemRect(item).center());
    }
    static QMenu* RowMenu(TMainForm& form, int row)
    {
        return ContextMenu(form.List()->viewport(), form.List()->visualRect(form.Model()->index(row, 0)).center());
    }
    // Clicks the popup's item of that name; false when the popup has no
    // such item, or it is hidden or disabled.
    static bool ClickMenuItem(QMenu* menu, const char* name)
    {
        if (!menu)
            return false;
        for (QAction* action : menu->actions())
            if (action->objectName() == name) {
                // The popup is closed on this way out too, as an open one would catch the next
                // clicks of the test.
                if (!action->isVisible() || !action->isEnabled()) {
                    menu->hide();
                    return false;
                }
                // Clicks where the item is drawn, then waits for the popup to close. True means
                // that the item was clicked; what the command did is for the caller to check.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                (void)QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000);
                return true;
            }
        menu->hide();
        return false;
    }
    static std::vector<std::string> Children(const QTreeWidgetItem* item)
    {
        std::vector<std::string> texts;
        // A null item gives an empty list, so a missing node shows up as a failed comparison in
        // the test.
        for (int i = 0; item && i < item->childCount(); ++i)
            texts.push_back(item->child(i)->text(0).toStdString());
        return texts;
    }
    // The names as the list shows them, in the order of the model's rows, which need not be that
    // of a device's own tag list.
    static std::vector<std::string> Rows(const TMainForm& form)
    {
        std::vector<std::string> names;
        for (int row = 0; row < form.Model()->rowCount(); ++row)
            names.emplace_back(form.Model()->TagAt(row)->Name());
        return names;
    }
    // Presses the button that the tool bar made for the action, so the command takes the same way
    // as with a user's click.
    static void Click(QToolBar* tools, QAction* action)
    {
        QTest::mouseClick(tools->widgetForAction(action), Qt::LeftButton);
    }

    // The order of these members matters, also at the end: the environment settings go before the
    // X server, and the server before the folder with its log.
    test::TempDir FRoot;
    test::TAppLogCapture FLog;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    TConfigEditors FSavedEditors;
};

} // namespace

TEST_F(CopyPasteWindowTest, DuplicateCopyAndPasteThroughThePopups)
{
    ASSERT_TRUE(FX.Started());
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    TDeviceGroup* plant = AddDeviceGroup(config, "Завод", nullptr);
    TDevice* boiler = AddSimulation(config, "Котёл", plant, {"Темп5", "Давление"});
    TDevice* pump = AddSimulation(config, "Насос", plant, {"Обороты"});
    TAppState state(queue);
    state.SetEngine(&config);
    // Made last and so destroyed first, while the state and the configuration it works with still
    // exist.
    TMainForm form(state, &config);
    ASSERT_TRUE(Show(form));

    std::vector<std::string> edited;
    bool editorAnswer = false;
    // Takes the place of the tag editor's window: it notes which tag was opened and gives
    // editorAnswer as the user's Cancel (false) or OK (true).
    ConfigEditors().EditTag = [&](QWidget*, TDevice&, TTag& tag, bool readOnly) {
        EXPECT_FALSE(readOnly);
        edited.emplace_back(tag.FullName());
        return editorAnswer;
    };

    // Duplicate from the row's popup: the editor opens on the new tag only;
    // Cancel takes it back, OK keeps it.
    TGroup* boilerGroup = boiler->Groups().GetItem(0);
    ClickItem(form, form.ItemOf(boilerGroup));
    ASSERT_EQ(Rows(form), (std::vector<std::string>{"Темп5", "Давление"}));
    ClickRow(form, 0);
    ASSERT_TRUE(ClickMenuItem(RowMenu(form, 0), "DublicateTagMenuItem"));
    // The tag exists while the editor is open, already under its new name; the checks below show
    // it gone again after Cancel.
    EXPECT_EQ(edited, std::vector<std::string>{"Завод.Котёл.Параметры.Темп6"});
    EXPECT_EQ(Rows(form), (std::vector<std::string>{"Темп5", "Давление"}));
    EXPECT_EQ(boiler->Tags().Count(), 2);

    editorAnswer = true;
    ClickRow(form, 0);
    ASSERT_TRUE(ClickMenuItem(RowMenu(form, 0), "DublicateTagMenuItem"));
    // The cancelled tag left its name free, so the second try gets "Темп6" again and not "Темп7".
    EXPECT_EQ(Rows(form), (std::vector<std::string>{"Темп5", "Давление", "Темп6"}));
    EXPECT_TRUE(form.Logic().ConfigChanged());
    // Three tags in "Котёл" and one in "Насос".
    EXPECT_EQ(form.windowTitle().toStdString(), "OPC сервер (Тегов: 4)");

    // A tag group copied from its popup and pasted onto another device,
    // which has a group of that name already.
    ClickItem(form, form.ItemOf(boilerGroup));
    ASSERT_TRUE(ClickMenuItem(TreeMenu(form, form.ItemOf(boilerGroup)), "CopyMenuPopupItem"));
    ClickItem(form, form.ItemOf(pump));
    ASSERT_TRUE(ClickMenuItem(TreeMenu(form, form.ItemOf(pump)), "PasteMenuPopupItem"));
    // Looked up after the paste, which may have rebuilt the items of the tree.
    QTreeWidgetItem* pumpItem = form.ItemOf(pump);
    // "Параметры" has no number at its end, so the copy gets the prefix.
    EXPECT_EQ(Children(pumpItem), (std::vector<std::string>{"Параметры", "Копия Параметры"}));
    EXPECT_TRUE(pumpItem->isExpanded());
    EXPECT_EQ(form.Tree()->currentItem(), pumpItem);
    EXPECT_NE(pump->Tags().FindTagByFullName("Завод.Насос.Копия Параметры.Темп6"), nullptr);

    // Rows cut from their popup move to the other device's group.
    ClickItem(form, form.ItemOf(boilerGroup));
    // Row 1 is "Давление", between "Темп5" and the kept duplicate "Темп6".
    ClickRow(form, 1);
    ASSERT_TRUE(ClickMenuItem(RowMenu(form, 1), "CutMenuPopupItem"));
    TGroup* pumpGroup = pump->Groups().GetItem(0);
    ClickItem(form, form.ItemOf(pumpGroup));
    ASSERT_TRUE(ClickMenuItem(TreeMenu(form, form.ItemOf(pumpGroup)), "PasteMenuPopupItem"));
    // The tag keeps its name although "Копия Параметры" on the same device has a "Давление" too:
    // names clash only within one group.
    EXPECT_EQ(Rows(form), (std::vector<std::string>{"Обороты", "Давление"}));
    EXPECT_EQ(boiler->Tags().FindTagByFullName("Завод.Котёл.Параметры.Давление"), nullptr);

    // A device marked with the tool button, then edited: the edit forgets
    // the marks, so the paste makes nothing.
    auto* tools = form.findChild<QToolBar*>("ToolBar");
    ASSERT_NE(tools, nullptr);
    ClickItem(form, form.ItemOf(pump));
    Click(tools, form.Action("CopyToolButton"));
    // Answers OK without changing anything; that answer alone has to count as an edit.
    ConfigEditors().EditDevice = [](QWidget*, TDevice&, bool) { return true; };
    form.Action("EditDeviceMenuItem")->trigger();
    const int devices = config.Devices().Count();
    // The root, where a copy of the device would be welcome, so nothing but the missing marks can
    // stop the paste.
    ClickItem(form, form.Tree()->topLevelItem(0));
    Click(tools, form.Action("PasteToolButton"));
    EXPECT_EQ(config.Devices().Count(), devices);

    // Marked again, it pastes at the root under its own name.
    ClickItem(form, form.ItemOf(pump));
    Click(tools, form.Action("CopyToolButton"));
    ClickItem(form, form.Tree()->topLevelItem(0));
    Click(tools, form.Action("PasteToolButton"));
    EXPECT_EQ(config.Devices().Count(), devices + 1);
    // No prefix: the original is in "Завод", and the name is free at the root.
    EXPECT_GE(config.Devices().FindDeviceByFullName("Насос"), 0);

    // Locked: the items are off and their commands do nothing.
    config.SetLocked(true);
    // The lock was set on the configuration directly, so the form has to be told to update its
    // commands.
    form.CommandsChanged();
    EXPECT_FALSE(form.Action("PasteToolButton")->isEnabled());
    EXPECT_FALSE(form.Action("PasteMenuItem")->isEnabled());
    EXPECT_FALSE(form.Action("PasteMenuPopupItem")->isEnabled());
    // A disabled action ignores trigger(). The count checked next would rise if the command ran,
    // as the pump is still marked for copying.
    form.Action("PasteMenuItem")->trigger();
    EXPECT_EQ(config.Devices().Count(), devices + 1);
    config.SetLocked(false);
    form.ForceClose();
}

TEST_F(CopyPasteWindowTest, ACopiedDeviceGroupPollsItsModbusDevice)
{
    ASSERT_TRUE(FX.Started());
    test::TLibmodbusTCPServer server(1, 0, 100);
    // The value the window has to show at the end. Tag R10 in the device below reads the same
    // address 10.
    server.Mapping()->tab_registers[10] = 1234;
    {
        // This configuration lives just long enough to be saved. The window then works on one
        // loaded from the file, so the test covers groups and devices as they come from a saved
        // plant.
        TConfiguration config;
        auto* tcp = new TEthernetChannel;
        tcp->SetName("Сеть");
        tcp->SetHost("127.0.0.1");
        tcp->SetPort(server.Port());
        tcp->SetReconnectPeriod(100);
        tcp->SetTimeout(500);
        tcp->SetInterval(5);
        tcp->SetDelay(0);
        config.Channels().Add(tcp);
        TDeviceGroup* plant = AddDeviceGroup(config, "Завод", nullptr);
        TDeviceGroup* boilerHouse = AddDeviceGroup(config, "Котельная", plant);
        AddSimulation(config, "Котёл", boilerHouse, {"Температура"});
        // The channel is given by name and has to match the one added above. The block reads with
        // command 3, the Modbus function for holding registers, and tag type 18 is VT_UI2.
        const std::string plc =
            "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\" writepoll=\"0\">"
            "<groups><group name=\"G\" parent=\"\"/></groups>"
            "<blocks><block name=\"Defaults\" period=\"100\" rperiod=\"100\" trycount=\"1\" trydelay=\"200\" "
            "startreg=\"490\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>"
            "<tags><tag name=\"R10\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\"/></tags></device>";
        test::LoadDeviceElement(config, "modbus", plc).SetOwner(boilerHouse);
        config.SaveConfig(FRoot.File("plant.cfx"));
        // A failed save is reported through the configuration's message, so it is checked here and
        // not left to fail at the load.
        ASSERT_TRUE(config.ErrorMessage().empty()) << config.ErrorMessage();
    }

    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    ASSERT_EQ(config.Devices().FindDeviceByFullName("Завод.Котельная.PLC") >= 0, true);
    TAppState state(queue);
    state.SetEngine(&config);
    TMainForm form(state, &config);
    ASSERT_TRUE(Show(form));
    auto* tools = form.findChild<QToolBar*>("ToolBar");
    ASSERT_NE(tools, nullptr);

    // Copy the device group with the tool button, paste it at the root from the root's popup.
    TGroup* boilerHouse = config.GroupsList().GetItem(config.GroupsList().FindGroupByFullName("Завод.Котельная"));
    ClickItem(form, form.ItemOf(boilerHouse));
    Click(tools, form.Action("CopyToolButton"));
    QTreeWidgetItem* root = form.Tree()->topLevelItem(0);
    ClickItem(form, root);
    ASSERT_TRUE(ClickMenuItem(TreeMenu(form, root), "PasteMenuPopupItem"));
    // "Температура" and R10, each in the source and in the copy.
    EXPECT_EQ(form.windowTitle().toStdString(), "OPC сервер (Тегов: 4)");
    const int pasted = config.Devices().FindDeviceByFullName("Котельная.PLC");
    ASSERT_GE(pasted, 0);
    EXPECT_GE(config.Devices().FindDeviceByFullName("Котельная.Котёл"), 0);
    EXPECT_GE(config.Devices().FindDeviceByFullName("Завод.Котельная.PLC"), 0) << "the source stays";
    // Fetched again, as the item from before the paste may no longer exist.
    root = form.Tree()->topLevelItem(0);
    const std::vector<std::string> top = Children(root);
    EXPECT_NE(std::find(top.begin(), top.end(), "Котельная"), top.end());

    // Start: the pasted device reads the server's register.
    TDevice* copy = config.Devices().GetDevice(pasted);
    // Opens the pasted nodes as well, so that the clicks below can reach them.
    form.Tree()->expandAll();
    ClickItem(form, form.ItemOf(copy));
    // The template commands have their twins in the device's and the device group's popups.
    const auto offers = [](QMenu* menu, const char* name) {
        // Tells whether the popup shows the item and lets it be chosen, without running it. The
        // popup is closed again; a null menu counts as not offering it.
        bool offered = false;
        if (menu) {
            for (QAction* action : menu->actions())
                offered = offered || (action->objectName() == name && action->isVisible() && action->isEnabled());
            menu->hide();
        }
        return offered;
    };
    EXPECT_TRUE(offers(TreeMenu(form, form.ItemOf(copy)), "SaveDeviceToTemplateMenuItem"));
    QTreeWidgetItem* copiedGroup = form.ItemOf(copy)->parent();
    ClickItem(form, copiedGroup);
    EXPECT_TRUE(offers(TreeMenu(form, copiedGroup), "AddDeviceFromTemplateMenuItem"));
    // Back from the group to the device, so that the list holds the copy's single tag and not the
    // rows of the whole group.
    ClickItem(form, form.ItemOf(copy));
    ASSERT_EQ(form.Model()->rowCount(), 1);
    Click(tools, form.Action("StartToolButton"));
    ASSERT_TRUE(state.Running());
    // Reads the text in the list as the user sees it. The column is found by its name, so its
    // position doesn't matter, and a missing column gives a text that explains the failure.
    const auto value = [&] {
        for (int i = 0; i < form.Model()->columnCount(); ++i)
            if (form.Model()->ColumnAt(i)->Name == "Значение")
                return form.Model()->index(0, i).data().toString().toStdString();
        return std::string("<no value column>");
    };
    // qWaitFor keeps the event loop running between the checks, which the form needs to refresh
    // its list while the device is being polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return value() == "1234"; }, kWaitMs)) << value();
    // Makes sure that the value came from the pasted device: the source has a tag R10 too, with
    // "Завод" in front of its path.
    EXPECT_EQ(copy->Tags().GetItem(0)->FullName(), "Котельная.PLC.G.R10");
    // Polling is stopped before the window is closed and the objects of the test are destroyed.
    Click(tools, form.Action("StopToolButton"));
    EXPECT_FALSE(state.Running());
    form.ForceClose();
}

} // namespace quarn
