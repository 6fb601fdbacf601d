// The main window on a virtual X server, driven with mouse clicks, over a
// configuration file with a simulation device and a Modbus device whose TCP
// channel reaches libmodbus's own server.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Tag.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"
#include "gui/main/ViewSettings.h"
#include "gui/main/WindowedApplication.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 15000;
constexpr int kUpdatePeriodMs = 250;

class MainWindowEndToEndTest : public ::testing::Test {
protected:
    // The declaration order of the members carries the set-up: the X server needs a folder for its
    // log, DISPLAY needs the server's answer, and both variables must be set before a test creates
    // its application. Teardown runs the other way.
    MainWindowEndToEndTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb"),
          FServer(1, 0, 100)
    {
        // Has to come before SaveConfiguration, which creates a device by the type name "modbus".
        RegisterModbusDriver();
        BindColumnLayout(dtModbus, "modbus"); // as the Modbus windows do
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        AppSettings().updateperiod = kUpdatePeriodMs;
        // A holding register of the libmodbus server, the one the tag R10 reads through addr="10"
        // in the configuration below.
        FServer.Mapping()->tab_registers[10] = 1234;
        SaveConfiguration(FRoot.File("plant.cfx"));
    }

    // Written by code instead of kept as a ready file because the server's port is known only at
    // run time. It is also a separate function because ASSERT macros need one that returns void,
    // which a constructor doesn't.
    void SaveConfiguration(const std::string& path)
    {
        TConfiguration config;
        auto* tcp = new TEthernetChannel;
        // The Modbus device below refers to its channel by this name, so the two must match.
        tcp->SetName("Сеть");
        tcp->SetHost("127.0.0.1");
        tcp->SetPort(FServer.Port());
        tcp->SetReconnectPeriod(100);
        tcp->SetTimeout(500);
        tcp->SetInterval(5);
        tcp->SetDelay(0);
        config.Channels().Add(tcp);
        const std::string devices =
            "<root><device type=\"simulation\" name=\"Котельная\"><groups><group name=\"Котёл\" parent=\"\"/></groups>"
            "<tags><tag name=\"Температура\" type=\"5\" group=\"Котёл\"/></tags></device>"
            "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\" writepoll=\"0\">"
            "<groups><group name=\"G\" parent=\"\"/></groups>"
            "<blocks><block name=\"Defaults\" period=\"100\" rperiod=\"100\" trycount=\"1\" trydelay=\"200\" "
            "startreg=\"490\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>"
            "<tags><tag name=\"R10\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\"/></tags></device></root>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(devices.c_str()));
        for (pugi::xml_node element : doc.child("root").children("device")) {
            std::unique_ptr<TDevice> device = config.CreateDevice(std::string(element.attribute("type").value()));
            ASSERT_NE(device, nullptr);
            // Comes before LoadSettings, since the settings name a channel that is looked up in
            // this list.
            device->SetChannelsList(&config.Channels());
            device->LoadSettings(element);
            config.Devices().Add(device.release());
        }
        config.SaveConfig(path);
    }

    std::vector<std::string> Headers(const TMainForm& form) const
    {
        std::vector<std::string> headers;
        for (int i = 0; i < form.Model()->columnCount(); ++i)
            headers.push_back(form.Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
        return headers;
    }
    // Finds the column by caption, because its number differs between edit and run mode. A column
    // that isn't there gives a marker text no cell would hold, so the tests can also check that a
    // column is absent.
    static std::string Cell(const TMainForm& form, const std::string& caption, int row = 0)
    {
        for (int i = 0; i < form.Model()->columnCount(); ++i)
            if (form.Model()->ColumnAt(i)->Name == caption)
                return form.Model()->index(row, i).data().toString().toStdString();
        return "<no column " + caption + ">";
    }
    // Presses the real button the toolbar made for the action, unlike trigger(), which would
    // bypass the mouse. The action must be on that toolbar, or there is no widget to click.
    static void Click(QToolBar* tools, QAction* action) { QTest::mouseClick(tools->widgetForAction(action), Qt::LeftButton); }

    test::TempDir FRoot;
    test::TAppLogCapture FLog;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    test::TLibmodbusTCPServer FServer;
};

} // namespace

TEST_F(MainWindowEndToEndTest, StartShowsLiveRegisterValuesAndStopGoesBackToEditing)
{
    // Nothing below can work without a display, so the test ends here if the server didn't start.
    ASSERT_TRUE(FX.Started());
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(queue);
    state.SetEngine(&config);
    // Declared after the state and configuration it uses, so it is destroyed before them.
    TMainForm form(state, &config);
    form.show();
    // Mouse clicks need a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);
    EXPECT_EQ(form.windowTitle().toStdString(), "OPC сервер (Тегов: 2)");

    // Pick the Modbus device in the tree with the mouse.
    QTreeWidgetItem* plc = form.ItemOf(config.Devices().GetDevice(config.Devices().FindDeviceByFullName("PLC")));
    ASSERT_NE(plc, nullptr);
    // Brings the row into view first, as the rectangle used for the click is in viewport
    // coordinates and would otherwise lie outside it.
    form.Tree()->scrollToItem(plc);
    QTest::mouseClick(form.Tree()->viewport(), Qt::LeftButton, {}, form.Tree()->visualItemRect(plc).center());
    ASSERT_EQ(form.Model()->rowCount(), 1);
    EXPECT_EQ(Cell(form, "Тег"), "R10");
    EXPECT_EQ(Cell(form, "Адрес"), "10") << "edit columns";
    EXPECT_EQ(Cell(form, "Значение"), "<no column Значение>");

    auto* tools = form.findChild<QToolBar*>("ToolBar");
    ASSERT_NE(tools, nullptr);
    Click(tools, form.Action("StartToolButton"));
    ASSERT_TRUE(state.Running());
    // Waiting runs the event loop, which is what lets the polled value reach the list through the
    // window's timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(form, "Значение") == "1234"; }, kWaitMs)) << Cell(form, "Значение");
    // rfind with position 0 tests for a prefix, so text after "Good" is allowed.
    EXPECT_EQ(Cell(form, "Качество").rfind("Good", 0), 0u) << Cell(form, "Качество");
    EXPECT_EQ(Cell(form, "Адрес"), "<no column Адрес>") << "run columns";

    // A new value in the server: once the tag has it, two ticks show it.
    FServer.Mapping()->tab_registers[10] = 4321;
    TTag* r10 = form.Model()->TagAt(0);
    // Waits on the tag, not on the list, which separates the time polling takes from the time the
    // display takes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r10->ValueAsString() == "4321"; }, kWaitMs));
    // Ticks counted after the window's own handler has run for them.
    auto* ticker = form.findChild<QTimer*>("UpdateRegsTimer");
    ASSERT_NE(ticker, nullptr);
    int ticks = 0;
    // Qt calls slots in the order they were connected. The window connected its handler earlier,
    // so a counted tick has already been handled by it.
    const QMetaObject::Connection counting = QObject::connect(ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, kWaitMs));
    // The lambda writes to a local that goes out of scope before the form and its timer do.
    QObject::disconnect(counting);
    EXPECT_EQ(Cell(form, "Значение"), "4321");

    Click(tools, form.Action("StopToolButton"));
    EXPECT_FALSE(state.Running());
    EXPECT_EQ(Cell(form, "Адрес"), "10");
    EXPECT_EQ(FLog.Count("Опрос устройств завершен, переход в режим редактирования."), 1u);
    form.ForceClose();
}

TEST_F(MainWindowEndToEndTest, StartingPollingCancelsTheColumnsDialog)
{
    ASSERT_TRUE(FX.Started());
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(queue);
    state.SetEngine(&config);
    TMainForm form(state, &config);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);

    // While the dialog is open, a client (or the Start command) starts polling.
    bool dialogWasUp = false;
    // Set up before the dialog opens, because trigger() below doesn't return while it is up. The
    // timer runs inside the dialog's event loop, and the dialog is looked up there since it exists
    // only then.
    QTimer::singleShot(300, &form, [&] {
        QDialog* dialog = form.findChild<QDialog*>("ColumnsViewForm");
        dialogWasUp = dialog && dialog->isVisible();
        form.Logic().StartPolling(false);
    });
    form.Action("ColumnsViewItem")->trigger(); // modal until the start closes it
    EXPECT_TRUE(dialogWasUp);
    EXPECT_TRUE(state.Running());
    // The dialog is not just hidden: no child of that name is left in the window.
    EXPECT_EQ(form.findChild<QDialog*>("ColumnsViewForm"), nullptr) << "closed and gone";
    form.Logic().StopPolling();
    EXPECT_FALSE(state.Running()) << "a start on demand ends with no client";
    form.ForceClose();
}

} // namespace quarn
