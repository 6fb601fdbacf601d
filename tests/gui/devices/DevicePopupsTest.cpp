// The main window's device popups and the tree's double click, as a user
// meets them: only commands that do something for the device are offered,
// and a double click opens the device's dialog without toggling its node.
#include "drivers/field/RegisterFieldDrivers.h"
#include "engine/Configuration.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/WindowedApplication.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Members are initialised in the order they are declared, and this fixture depends on it:
// FPlatform sets the environment before FApplication starts Qt, FQueue exists before the
// application and the state that take it, and FForm comes last because it uses both FState and
// FConfig.
class DevicePopupsTest : public testing::Test {
protected:
    DevicePopupsTest()
        : FPlatform("QT_QPA_PLATFORM", "offscreen"), FQueue(CreateMainThreadQueue()), FApplication(FQueue),
          FState(FQueue)
    {
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        // The drivers are registered before the configuration is loaded, since the file names the
        // device types "dlms" and "vkt7".
        RegisterFieldDrivers();
        // The group G gives the first device's node a child, which the double click test needs for
        // a node that can be expanded. The second device has no groups in the file.
        test::WriteFile(FFiles.File("plant.cfx"),
                        "<root><channels/><groups/><devices>"
                        "<device type=\"dlms\" name=\"Счётчик\"><groups><group name=\"G\" parent=\"\"/></groups></device>"
                        "<device type=\"vkt7\" name=\"ВКТ\"/></devices></root>");
        FConfig.LoadConfig(FFiles.File("plant.cfx"));
        // The state gets its engine before the main window is built from that state.
        FState.SetEngine(&FConfig);
        FForm = std::make_unique<TMainForm>(FState, &FConfig);
        FForm->show();
        FForm->Setup(false);
    }
    ~DevicePopupsTest() override
    {
        // The window is destroyed before the editor hooks are cleared and before the members it
        // refers to. The hooks are global, and a test may have put in a lambda that captures its
        // own locals, so they must not reach the next test.
        FForm.reset();
        ConfigEditors() = {};
    }
    TDevice& Device(const std::string& name)
    {
        return *FConfig.Devices().GetDevice(FConfig.Devices().FindDeviceByFullName(name));
    }
    // The popup the tree offers on the device's node, with the items it shows.
    std::vector<std::string> PopupItems(const TDevice& device)
    {
        QTreeWidgetItem* item = FForm->ItemOf(&device);
        FForm->SelectNode(item, true);
        std::vector<std::string> items;
        QMenu* popup = nullptr;
        // The popup is found by its object name among the window's menus. It is fetched before the
        // signal below, which has to run before the items are read.
        for (QMenu* menu : FForm->findChildren<QMenu*>())
            if (menu->objectName() == "AbakDevicePopup")
                popup = menu;
        EXPECT_NE(popup, nullptr);
        // Stands in for a right click at the centre of the node. What the items show is read only
        // after this signal, when the window has had its chance to hide those that do not fit the
        // device.
        emit FForm->Tree()->customContextMenuRequested(FForm->Tree()->visualItemRect(item).center());
        // Hidden items and separators are left out, so a name missing from the result means that
        // the user is not offered the command.
        for (QAction* action : popup->actions())
            if (action->isVisible() && !action->isSeparator())
                items.push_back(action->objectName().toStdString());
        popup->close();
        return items;
    }
    static bool Holds(const std::vector<std::string>& items, const char* name)
    {
        return std::find(items.begin(), items.end(), name) != items.end();
    }

    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    test::TempDir FFiles;
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    std::unique_ptr<TMainForm> FForm;
};

} // namespace

// The two devices are asked one after the other through the same window, so the test also shows
// that items hidden for the first device come back for the second.
TEST_F(DevicePopupsTest, TheParameterGroupCommandsAreOfferedOnlyWhereTheDeviceHasGroups)
{
    const std::vector<std::string> dlms = PopupItems(Device("Счётчик"));
    EXPECT_TRUE(Holds(dlms, "MenuItem1")) << "an empty group may still be added";
    EXPECT_FALSE(Holds(dlms, "AddAbakGroupPopupMenuItem"));
    EXPECT_FALSE(Holds(dlms, "AddAbakFullConfigPopupMenuItem"));
    const std::vector<std::string> vkt = PopupItems(Device("ВКТ"));
    EXPECT_TRUE(Holds(vkt, "AddAbakGroupPopupMenuItem"));
    EXPECT_TRUE(Holds(vkt, "AddAbakFullConfigPopupMenuItem"));
}

TEST_F(DevicePopupsTest, ADoubleClickOpensTheDevicesDialogAndLeavesItsNodeAsItWas)
{
    TDevice& meter = Device("Счётчик");
    int opened = 0;
    // The hook takes the place of the real dialog. It checks that the very device under the mouse
    // is passed and counts the openings.
    ConfigEditors().EditDevice = [&](QWidget*, TDevice& device, bool) {
        EXPECT_EQ(&device, &meter);
        ++opened;
        return false;
    };
    QTreeWidgetItem* item = FForm->ItemOf(&meter);
    // A node without children has nothing to unfold, so the checks of the expanded state below
    // would prove little.
    ASSERT_GT(item->childCount(), 0);
    FForm->SelectNode(item, true);
    // Both starting states are tried, so that a toggle in either direction is caught.
    for (const bool expanded : {false, true}) {
        item->setExpanded(expanded);
        // What a double click delivers: press, release, then the double click.
        const QPointF at = FForm->Tree()->visualItemRect(item).center();
        const QPointF global = FForm->Tree()->viewport()->mapToGlobal(at);
        for (const QEvent::Type type :
             {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
              QEvent::MouseButtonRelease}) {
            // The button argument names the button that caused the event, while the next one holds
            // the buttons still down afterwards. A release therefore carries the left button first
            // and then no button.
            QMouseEvent event(type, at, global, Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(FForm->Tree()->viewport(), &event);
        }
        EXPECT_EQ(item->isExpanded(), expanded);
    }
    // One opening for each of the two rounds. If a single press or release opened the dialog as
    // well, the count would be higher.
    EXPECT_EQ(opened, 2);
}

} // namespace quarn
