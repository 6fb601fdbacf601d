// The field-device dialogs behind the main window on a virtual X server:
// a device and its tag made in the dialogs poll a real peer after Start.
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/field/snmp/SNMPTag.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/ChannelsFrame.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/WindowedApplication.h"
#include "tests/drivers/field/FieldSimulators.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/SnmpAgent.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 20000;

// Each test builds its own engine, state and main window, then works through AsUser for commands
// that open dialogs and Click for toolbar buttons. The fixture supplies the X server, the
// environment that points Qt at it, and the list of messages shown on the way.
class FieldWindowsEndToEndTest : public testing::Test {
protected:
    // Qt reads DISPLAY and QT_QPA_PLATFORM when the application object is built. Both are set
    // here, before a test body creates its TWindowedApplication.
    FieldWindowsEndToEndTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb")
    {
        RegisterFieldDrivers();
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        AppSettings().updateperiod = 250;
    }
    // The editors were registered with a test's local configuration and state, which are already
    // destroyed when this runs. Emptying the table keeps a later test from calling into them.
    ~FieldWindowsEndToEndTest() override { ConfigEditors() = {}; }

    // What the user does in whatever modal window comes up, until the
    // command that opened it returns.
    using TUser = std::function<void(QDialog&)>;
    // trigger() does not return while the command's modal window is open, so the work is done from
    // a timer that ticks inside that window's event loop. User is called on each tick that finds a
    // dialog, possibly for several dialogs in turn, and has to close each one itself; otherwise
    // the command never returns.
    void AsUser(TMainForm& form, const char* command, const TUser& user)
    {
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Between two windows of one command there may be no modal window for a moment; the
            // next tick, 50 ms later, looks again.
            if (!window || !window->isVisible())
                return;
            // Tested before User is called, since a message box is a QDialog too. Its text is kept
            // for the failure output and the box is closed, so an unexpected message does not
            // leave the command waiting.
            if (auto* box = qobject_cast<QMessageBox*>(window)) {
                FErrors.push_back(box->text().toStdString());
                box->accept();
                return;
            }
            user(*window);
        });
        timer.start(50);
        form.Action(command)->trigger();
        timer.stop();
    }

    // A failed ASSERT leaves only this helper, not the test that called it; the same holds for
    // Choose.
    static void Type(QDialog& window, const char* name, const std::string& text)
    {
        auto* edit = window.findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        // With everything selected, the new text replaces the loaded value instead of joining it.
        // Both ways of entering text below overwrite a selection.
        edit->selectAll();
        // QTest types only ASCII keys; other letters come as the input method gives them.
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
        // "3" goes in key by key, while "Сервер" has UTF-8 bytes of 128 and above and is inserted
        // whole.
        if (ascii)
            QTest::keyClicks(edit, QString::fromUtf8(text.c_str()));
        else
            edit->insert(QString::fromUtf8(text.c_str()));
    }
    static void Choose(QComboBox* box, const std::string& text)
    {
        ASSERT_NE(box, nullptr);
        const int index = box->findText(QString::fromUtf8(text.c_str()));
        // findText gives -1 for a missing item, and setting that index would silently clear the
        // selection.
        ASSERT_GE(index, 0) << text;
        box->setCurrentIndex(index);
    }
    static void Ok(QDialog& window) { QTest::mouseClick(window.findChild<QPushButton*>("OKButton"), Qt::LeftButton); }

    // The chooser, then the device dialog: name, channel and what Fill adds.
    TDevice* AddDevice(TMainForm& form, TConfiguration& config, const std::string& kindItem, const std::string& name,
                       const std::string& channel, const TUser& fill)
    {
        form.SelectNode(form.ItemOf(nullptr), false);
        // One command opens both windows one after the other, so the object name decides which
        // step a tick performs.
        AsUser(form, "AddDeviceMenuItem", [&](QDialog& window) {
            if (window.objectName() == "SelectDeviceForm") {
                auto* list = window.findChild<QListWidget*>("DevicesListBox");
                // If no item has this exact text, value(0) yields null and no row becomes current.
                list->setCurrentItem(list->findItems(QString::fromUtf8(kindItem.c_str()), Qt::MatchExactly).value(0));
                window.accept();
            } else if (window.objectName() == "DeviceForm") {
                Type(window, "DeviceNameEdit", name);
                Choose(window.findChild<TChannelsFrame*>("ChannelsFrame")->ChannelBox(0), channel);
                if (fill)
                    fill(window);
                Ok(window);
            }
        });
        // The result is looked up in the configuration rather than taken from the dialog, so it
        // also proves that OK stored the device. Null means it did not; callers then print
        // FErrors.
        const int index = config.Devices().FindDeviceByFullName(name);
        return index >= 0 ? config.Devices().GetDevice(index) : nullptr;
    }

    // Clicks the button's widget on the toolbar, so the button itself is exercised and not just
    // its action.
    static void Click(TMainForm& form, const char* button)
    {
        QTest::mouseClick(form.findChild<QToolBar*>("ToolBar")->widgetForAction(form.Action(button)), Qt::LeftButton);
    }

    // Declaration order matters: the server logs into FRoot, and FDisplay takes its value from FX.
    // Destruction runs the other way, so the folder outlives the server.
    test::TempDir FRoot;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    // Texts of the message boxes met by AsUser; both tests expect it to be empty at the end.
    std::vector<std::string> FErrors;
};

// Returns the first tag whose name matches exactly, or null when there is none.
TTag* FindTag(TDevice& device, const std::string& name)
{
    for (int i = 0; i < device.Tags().Count(); ++i)
        if (device.Tags().GetItem(i)->Name() == name)
            return device.Tags().GetItem(i);
    return nullptr;
}

// Goes from an empty configuration with one channel to a device, a group inside it and a tag
// inside that, all made in dialogs, then starts polling and waits for the agent's answer.
TEST_F(FieldWindowsEndToEndTest, AnSNMPDeviceAndTagMadeInTheDialogsReadTheAgentsSysName)
{
    ASSERT_TRUE(FX.Started());
    test::TSnmpAgent agent;
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    // Declared before the state and the form, which both hold on to it, so it is destroyed after
    // them.
    TConfiguration config;
    auto* channel = new TSNMPChannel;
    channel->SetName("Агенты");
    channel->SetHost("127.0.0.1");
    channel->SetPort(agent.Port());
    channel->SetVersion(1);
    channel->SetReadCommunity(test::TSnmpAgent::kReadCommunity);
    channel->SetTimeout(1000);
    // Added before the device dialog opens, since the test picks the channel there by its name.
    config.Channels().Add(channel);
    TAppState state(queue);
    state.SetEngine(&config);
    RegisterDeviceEditors(config, state);
    TMainForm form(state, &config);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);

    TDevice* device = AddDevice(form, config, "SNMP устройство", "Сервер", "Агенты", nullptr);
    ASSERT_NE(device, nullptr) << ::testing::PrintToString(FErrors);
    EXPECT_EQ(device->GetChannel(0), channel);

    // Add commands work on the selected node: the device is selected to receive the group, and
    // further down the group to receive the tag.
    form.SelectNode(form.ItemOf(device), false);
    AsUser(form, "AddGroupMenuItem", [&](QDialog& window) {
        Type(window, "GroupNameEdit", "Система");
        Ok(window);
    });
    const int groupIndex = device->Groups().FindGroupByFullName("Система");
    ASSERT_GE(groupIndex, 0) << ::testing::PrintToString(FErrors);
    TGroup* group = device->Groups().GetItem(groupIndex);

    form.SelectNode(form.ItemOf(group), false);
    AsUser(form, "AddTagMenuItem", [&](QDialog& window) {
        EXPECT_EQ(window.windowTitle().toStdString(), "Настройки тега");
        Type(window, "TagNameEdit", "Имя");
        Type(window, "OIDEdit", ".1.3.6.1.2.1.1.5.0");
        Choose(window.findChild<QComboBox*>("DataTypeBox"), "OCTET STRING");
        Ok(window);
    });
    auto* tag = dynamic_cast<TSNMPTag*>(FindTag(*device, "Имя"));
    ASSERT_NE(tag, nullptr) << ::testing::PrintToString(FErrors);
    // The leading dot that was typed is not kept in the stored OID.
    EXPECT_EQ(tag->OID(), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(tag->ASNType(), 4);
    // The value type follows from the data type chosen in the box: OCTET STRING gives a string.
    EXPECT_EQ(tag->vType(), VT_BSTR);

    Click(form, "StartToolButton");
    ASSERT_TRUE(state.Running());
    // qWaitFor keeps processing events while it waits, so the window and the main-thread work go
    // on running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tag->ValueAsString() == test::TSnmpAgent::kSysName; }, kWaitMs))
        << tag->ValueAsString();
    Click(form, "StopToolButton");
    EXPECT_FALSE(state.Running());
    EXPECT_TRUE(FErrors.empty()) << ::testing::PrintToString(FErrors);
    form.ForceClose();
}

// Two modules share the line with different readings, so a request to the wrong address would show
// up as a wrong value: module 1 reports 9, module 3 starts with 1.5.
TEST_F(FieldWindowsEndToEndTest, AnI7017SetToId3InItsDialogReadsItsModuleOnASerialLine)
{
    ASSERT_TRUE(FX.Started());
    test::TDCONBusSimulator bus;
    bus.SetModule(1, {test::TDCONBusSimulator::kAnalog7017, "+09.000"});
    // Eight readings of seven characters each, sign included. The first, "+01.500", becomes 1.5 in
    // AI01 and the second, "-02.250", becomes -2.25 in AI02.
    bus.SetModule(3, {test::TDCONBusSimulator::kAnalog7017, "+01.500-02.250+00.000+00.000+00.000+00.000+00.000+00.000"});
    test::TPtyPeer pty(FRoot.File("ttyDCON"));
    // The handler uses bus by reference, so bus is declared before the peer. An empty answer means
    // silence on the line, as when no module responds.
    test::TScriptedPeer peer(pty, [&bus](test::TPtyPeer& line, const std::vector<uint8_t>& request) {
        const auto answer = bus.Answer(request);
        if (!answer.empty())
            line.Write(answer);
    });
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    auto* serial = new TSerialChannel;
    serial->SetName("Шина");
    serial->SetPortName(pty.LinkPath());
    serial->SetBaudRate(9600);
    serial->SetTimeout(300);
    serial->SetInterval(5);
    serial->SetDelay(0);
    config.Channels().Add(serial);
    TAppState state(queue);
    state.SetEngine(&config);
    RegisterDeviceEditors(config, state);
    TMainForm form(state, &config);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);

    TDevice* device = AddDevice(form, config, "I-7017", "Щит", "Шина", [&](QDialog& window) {
        Type(window, "IDEdit", "3");
        Type(window, "PeriodEdit", "200");
    });
    ASSERT_NE(device, nullptr) << ::testing::PrintToString(FErrors);
    EXPECT_EQ(device->GetIDString(), "3");
    // No tag was created by hand here: AI01 and AI02 come with the device.
    TTag* first = FindTag(*device, "AI01");
    TTag* second = FindTag(*device, "AI02");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    Click(form, "StartToolButton");
    ASSERT_TRUE(state.Running());
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->ValueAsString() == "1.5" && second->ValueAsString() == "-2.25"; },
                                kWaitMs))
        << first->ValueAsString() << " " << second->ValueAsString();
    // Polling is stopped before the recorded requests are walked. In each of them the two
    // characters after the first one are the module address, "03" for ID 3.
    Click(form, "StopToolButton");
    EXPECT_FALSE(state.Running());
    // Only module 3 was asked.
    for (const std::string& request : bus.Requests())
        EXPECT_EQ(request.substr(1, 2), "03") << request;
    EXPECT_TRUE(FErrors.empty()) << ::testing::PrintToString(FErrors);
    form.ForceClose();
}

} // namespace
} // namespace quarn
