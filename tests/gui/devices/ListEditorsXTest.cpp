// The channels and MQTT brokers editors opened from the main window on a
// virtual X server: what is typed there is what the engine polls and
// publishes once polling starts.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Tag.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/ChannelsForm.h"
#include "gui/devices/ListEditors.h"
#include "gui/devices/MQTTBrokersForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/WindowNotices.h"
#include "gui/main/WindowedApplication.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {

namespace {

constexpr int kWaitMs = 15000;
// Nothing listens there: the configuration as saved points nowhere.
constexpr uint16_t kClosedPort = 1;

class ListEditorsXTest : public ::testing::Test {
protected:
    ListEditorsXTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb"),
          FServer(1, 0, 100)
    {
        InitMQTTLibrary();
        RegisterModbusDriver();
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        AppSettings().updateperiod = 250;
        FServer.Mapping()->tab_registers[10] = 1234;
        SaveConfiguration(FRoot.File("plant.cfx"));
    }

    void SaveConfiguration(const std::string& path)
    {
        TConfiguration config;
        auto* tcp = new TEthernetChannel;
        tcp->SetName("A");
        tcp->SetHost("127.0.0.1");
        tcp->SetPort(kClosedPort);
        tcp->SetReconnectPeriod(100);
        tcp->SetTimeout(500);
        tcp->SetInterval(5);
        config.Channels().Add(tcp);
        const std::string text =
            "<root><mqttbrokers><broker name=\"Цех\" host=\"127.0.0.1\" port=\"" + std::to_string(kClosedPort) +
            "\" reconect_period=\"200\"/></mqttbrokers>"
            "<device type=\"modbus\" name=\"PLC\" channel=\"A\" id=\"1\" writepoll=\"0\">"
            "<groups><group name=\"G\" parent=\"\"/></groups>"
            "<blocks><block name=\"Defaults\" period=\"100\" rperiod=\"100\" trycount=\"1\" trydelay=\"200\" "
            "startreg=\"490\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>"
            "<tags><tag name=\"R10\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\" broker=\"Цех\" "
            "topic=\"plant/r10\" publish=\"-1\"/></tags></device></root>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(text.c_str()));
        dynamic_cast<TMQTTBrokersList&>(*config.MQTTBrokers()).LoadSettings(doc.child("root").child("mqttbrokers"));
        for (pugi::xml_node element : doc.child("root").children("device")) {
            std::unique_ptr<TDevice> device = config.CreateDevice(std::string(element.attribute("type").value()));
            ASSERT_NE(device, nullptr);
            device->SetChannelsList(&config.Channels());
            device->LoadSettings(element);
            config.Devices().Add(device.release());
        }
        config.AssignMQTT(true);
        config.SaveConfig(path);
    }

    // Replaces the text of the dialog's edit as a user does.
    static void Retype(QWidget* dialog, const char* name, const std::string& text)
    {
        auto* edit = dialog->findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        ASSERT_TRUE(edit->isVisible()) << name;
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    static void Click(QWidget* dialog, const char* name)
    {
        auto* button = dialog->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    test::TempDir FRoot;
    test::TAppLogCapture FLog;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    test::TLibmodbusTCPServer FServer;
    test::TMosquittoBroker FBroker;
};

} // namespace

TEST_F(ListEditorsXTest, TheEditedChannelAndBrokerAreWhatPollingUses)
{
    ASSERT_TRUE(FX.Started());
    test::TMqttTestClient subscriber;
    ASSERT_TRUE(subscriber.Connect(FBroker.Port()));
    ASSERT_TRUE(subscriber.Subscribe("plant/r10", 1));

    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(queue);
    state.SetEngine(&config);
    RegisterListEditors(config, state);
    TMainForm form(state, &config);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);
    TChannel* before = config.Channels().GetChannel(0);
    const TGUID channelGuid = before->UniqueNumber();
    int channelNotices = 0;
    QObject::connect(&WindowNotices(), &TWindowNotices::ChannelsChanged, [&] { ++channelNotices; });

    // "Каналы связи": "A" is the first row and shown; its port becomes the server's.
    bool channelsDone = false;
    QTimer::singleShot(200, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName().toStdString(), "ChannelsForm");
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Каналы связи");
        auto* list = dialog->findChild<QTreeWidget*>("ChannelsView");
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), std::to_string(kClosedPort));
        Retype(dialog, "PortEdit", "70000");
        Click(dialog, "OkButton");
        EXPECT_TRUE(dialog->isVisible()) << "a red port refuses OK";
        Retype(dialog, "PortEdit", std::to_string(FServer.Port()));
        EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), std::to_string(FServer.Port()));
        Click(dialog, "OkButton");
        channelsDone = true;
    });
    QTest::mouseClick(form.findChild<QToolBar*>("ToolBar")->widgetForAction(form.Action("ChannelsToolButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(channelsDone);
    ASSERT_EQ(config.Channels().Count(), 1);
    auto* edited = dynamic_cast<TEthernetChannel*>(config.Channels().GetChannel(0));
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->Port(), FServer.Port());
    EXPECT_EQ(edited->UniqueNumber(), channelGuid);
    TDevice* plc = config.Devices().GetDevice(config.Devices().FindDeviceByFullName("PLC"));
    ASSERT_NE(plc, nullptr);
    EXPECT_EQ(plc->GetChannel(0), edited) << "bound to the taken-over channel by GUID";
    EXPECT_EQ(channelNotices, 1);
    EXPECT_TRUE(form.Logic().ConfigChanged());

    // "MQTT": the broker's port becomes the mosquitto's.
    bool brokersDone = false;
    QTimer::singleShot(200, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName().toStdString(), "MQTTForm");
        Retype(dialog, "PortEdit", "abc");
        Click(dialog, "OkButton");
        EXPECT_TRUE(dialog->isVisible()) << "a red port refuses OK";
        Retype(dialog, "PortEdit", std::to_string(FBroker.Port()));
        Click(dialog, "OkButton");
        brokersDone = true;
    });
    form.Action("MQTTMenuItem")->trigger();
    ASSERT_TRUE(brokersDone);
    auto& brokers = dynamic_cast<TMQTTBrokersList&>(*config.MQTTBrokers());
    ASSERT_EQ(brokers.Count(), 1);
    EXPECT_EQ(brokers.GetItem(0)->Port(), FBroker.Port());
    EXPECT_EQ(brokers.GetItem(0)->ReconnectPeriod(), 200) << "what the dialog does not show is kept";

    // Start: the device reads the register through the edited channel and
    // the tag reaches the subscriber through the edited broker.
    QTest::mouseClick(form.findChild<QToolBar*>("ToolBar")->widgetForAction(form.Action("StartToolButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(state.Running());
    TTag* r10 = plc->Tags().GetItem(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return r10->ValueAsString() == "1234"; }, kWaitMs)) << r10->ValueAsString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !subscriber.Messages().empty(); }, kWaitMs)) << FBroker.LogText();
    if (!subscriber.Messages().empty())
        EXPECT_EQ(subscriber.Messages().back().Payload, std::string("\xD2\x04", 2)) << "1234, low byte first";
    form.Action("StopToolButton")->trigger();
    EXPECT_FALSE(state.Running());
    form.ForceClose();
}

TEST_F(ListEditorsXTest, ConfirmedWhilePollingRunsChangesNothing)
{
    ASSERT_TRUE(FX.Started());
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    config.LoadConfig(FRoot.File("plant.cfx"));
    TAppState state(queue);
    state.SetEngine(&config);
    RegisterListEditors(config, state);
    TMainForm form(state, &config);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Setup(false);
    TChannel* channel = config.Channels().GetChannel(0);

    // The start while the dialog is open cancels it; nothing is taken over.
    bool dialogWasUp = false;
    QTimer::singleShot(200, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        dialogWasUp = dialog && dialog->objectName() == "ChannelsForm";
        if (dialogWasUp)
            Retype(dialog, "PortEdit", "2502");
        form.Logic().StartPolling(false);
    });
    form.Action("ChannelsMenuItem")->trigger();
    EXPECT_TRUE(dialogWasUp);
    EXPECT_TRUE(state.Running());
    EXPECT_EQ(config.Channels().GetChannel(0), channel);
    EXPECT_EQ(dynamic_cast<TEthernetChannel*>(channel)->Port(), kClosedPort);
    form.Logic().StopPolling();
    form.ForceClose();
}

} // namespace quarn
