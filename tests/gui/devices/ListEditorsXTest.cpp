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
#include "gui/main/DialogsControl.h"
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
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// Upper bound for a wait in milliseconds: qWaitFor returns as soon as its condition holds, so a
// generous value costs time only when the test fails.
constexpr int kWaitMs = 15000;
// Nothing listens there: the configuration as saved points nowhere.
constexpr uint16_t kClosedPort = 1;

// The main window over a configuration file, with the editors registered.
struct TWindowRig {
    // Members are initialised in the order they are declared, not in the order written here, and
    // the rig leans on that: the file is loaded before State exists, and the engine is set and the
    // editors registered before Form is built. Moving a field below would silently move its step.
    explicit TWindowRig(const std::string& path)
        : Queue(CreateMainThreadQueue()), Application(Queue), Loaded((Config.LoadConfig(path), true)), State(Queue),
          Registered((State.SetEngine(&Config), RegisterListEditors(Config, State), true)), Form(State, &Config)
    {
        Form.show();
        Form.Setup(false);
    }

    TMainThreadQueue& Queue;
    TWindowedApplication Application;
    TConfiguration Config;
    // Carries no result: the comma expression discards whatever LoadConfig does and yields true.
    // The field exists to give the load a place between Config and State in the initialiser list.
    bool Loaded;
    TAppState State;
    // Like Loaded, a slot for calls that must run between two members. SetEngine comes first
    // inside it, then RegisterListEditors, and Form is constructed after both.
    bool Registered;
    TMainForm Form;
};

class ListEditorsXTest : public ::testing::Test {
protected:
    // FX has to be up before FDisplay asks it for the display name, and both environment entries
    // must be in place before a test constructs its TWindowedApplication, because Qt picks its
    // platform plugin when the application object is created. That is why the application is built
    // in the test bodies and is not a member here.
    ListEditorsXTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb"),
          FServer(1, 0, 100)
    {
        InitMQTTLibrary();
        // Comes before SaveConfiguration, which creates a device by the type name "modbus".
        RegisterModbusDriver();
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        AppSettings().updateperiod = 250;
        // Register 10 is the one the tag R10 reads (addr="10" below). 1234 is 0x04D2, which the
        // first test later finds in the published payload as the bytes D2 04.
        FServer.Mapping()->tab_registers[10] = 1234;
        SaveConfiguration(FRoot.File("plant.cfx"));
    }

    // Builds a configuration in memory and writes it out, so that the tests load it from disk like
    // a user's file. It is a void method of its own because the ASSERT macros return from the
    // function they stand in, which a constructor does not allow. A failed ASSERT here leaves no
    // file, and the constructor carries on.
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
        // The parts refer to each other by name: the device to channel "A", the tag to broker
        // "Цех" and group "G". Channel and broker both start on kClosedPort, so a value can arrive
        // only after both were edited. The reconect_period of 200 is checked again after the
        // broker dialog closes.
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
        // Brokers are loaded ahead of the devices, whose tags name them. The cast is to a
        // reference, so a list of another type throws std::bad_cast instead of giving null.
        dynamic_cast<TMQTTBrokersList&>(*config.MQTTBrokers()).LoadSettings(doc.child("root").child("mqttbrokers"));
        for (pugi::xml_node element : doc.child("root").children("device")) {
            std::unique_ptr<TDevice> device = config.CreateDevice(std::string(element.attribute("type").value()));
            ASSERT_NE(device, nullptr);
            // The device gets the channel list before its settings, since the element it is about
            // to read names its channel as "A".
            device->SetChannelsList(&config.Channels());
            device->LoadSettings(element);
            // release() ends the unique_ptr's ownership; from here on the raw pointer belongs with
            // the configuration's device list and must not be deleted here.
            config.Devices().Add(device.release());
        }
        // Called once brokers and devices are both in place, and before the file is saved.
        config.AssignMQTT(true);
        config.SaveConfig(path);
    }

    // Replaces the text of the dialog's edit as a user does.
    static void Retype(QWidget* dialog, const char* name, const std::string& text)
    {
        // findChild matches object name and type together, so an edit that was renamed or became
        // another widget class gives null. The ASSERTs leave Retype alone; the calling test goes
        // on and fails at its own checks.
        auto* edit = dialog->findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        // False also when a parent panel is hidden, so a test cannot type into a field the user
        // would not see.
        ASSERT_TRUE(edit->isVisible()) << name;
        edit->setFocus();
        // Selecting all and pressing Delete empties the field first. The new text then arrives one
        // key at a time, so the dialog sees the values in between: "70000" passes through 7, 70,
        // 700 and 7000 before it becomes invalid.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // QTest types ASCII only: other letters go in as a paste does.
        const QString typed = QString::fromStdString(text);
        // The cast matters where char is signed: the UTF-8 byte 0xD0 of a Cyrillic letter would be
        // -48 there, pass as less than 0x80, and be sent to keyClicks.
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            QTest::keyClicks(edit, typed);
        else
            edit->insert(typed);
    }
    // Returns after the button's handlers have run, including the whole life of a modal dialog
    // they open. Whatever answers such a dialog has to be scheduled before the call.
    static void Click(QWidget* dialog, const char* name)
    {
        auto* button = dialog->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Declared first, so it is destroyed last: the X server's log and the saved configuration live
    // in this directory.
    test::TempDir FRoot;
    test::TAppLogCapture FLog;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    // The real peers of the two edits. GoogleTest builds a new fixture for each test, so the port
    // numbers are read from FServer and FBroker at run time and never written into the saved file.
    test::TLibmodbusTCPServer FServer;
    test::TMosquittoBroker FBroker;
};

} // namespace

// Edits both ports through the dialogs, then starts polling and follows 1234 from the Modbus
// register to the MQTT subscriber. Each dialog blocks the call that opens it, so its script is put
// on a timer first and runs inside the dialog's own event loop.
TEST_F(ListEditorsXTest, TheEditedChannelAndBrokerAreWhatPollingUses)
{
    ASSERT_TRUE(FX.Started());
    test::TMqttTestClient subscriber;
    ASSERT_TRUE(subscriber.Connect(FBroker.Port()));
    // Subscribed before polling starts, so the first publication cannot be missed.
    ASSERT_TRUE(subscriber.Subscribe("plant/r10", 1));

    TWindowRig rig(FRoot.File("plant.cfx"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.Form));
    TConfiguration& config = rig.Config;
    TAppState& state = rig.State;
    TMainForm& form = rig.Form;
    TChannel* before = config.Channels().GetChannel(0);
    // The GUID is kept because the edit may replace the channel object: after the dialog closes,
    // the test compares this value and no longer touches the old pointer.
    const TGUID channelGuid = before->UniqueNumber();
    int channelNotices = 0;
    // Expected to reach exactly 1: the refused OK must not announce a change, the accepted one
    // must do so once.
    QObject::connect(&WindowNotices(), &TWindowNotices::ChannelsChanged, [&] { ++channelNotices; });

    // "Каналы связи": "A" is the first row and shown; its port becomes the server's.
    bool channelsDone = false;
    // An ASSERT in the lambda leaves just the lambda, so channelsDone is set on the last line and
    // checked outside. It proves that the script ran to its end and not merely that the dialog
    // closed.
    QTimer::singleShot(200, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName().toStdString(), "ChannelsForm");
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Каналы связи");
        auto* list = dialog->findChild<QTreeWidget*>("ChannelsView");
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), std::to_string(kClosedPort));
        // Numeric but above 65535, the highest TCP port. The broker dialog gets "abc" instead, so
        // the two scripts cover both kinds of bad port.
        Retype(dialog, "PortEdit", "70000");
        Click(dialog, "OkButton");
        EXPECT_TRUE(dialog->isVisible()) << "a red port refuses OK";
        Retype(dialog, "PortEdit", std::to_string(FServer.Port()));
        // The row follows the edit while typing, before OK is pressed.
        EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), std::to_string(FServer.Port()));
        Click(dialog, "OkButton");
        channelsDone = true;
    });
    // widgetForAction gives the tool button that the toolbar made for the action. The click
    // returns when the dialog has closed, so the checks below see the finished edit.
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
    // Compares pointers: the device must refer to the channel object now in the list, not to the
    // one it was loaded with.
    EXPECT_EQ(plc->GetChannel(0), edited) << "bound to the taken-over channel by GUID";
    EXPECT_EQ(channelNotices, 1);
    EXPECT_TRUE(form.Logic().ConfigChanged());

    // "MQTT": the broker's port becomes the mosquitto's.
    bool brokersDone = false;
    // Armed after the first dialog is gone, so the active modal widget it finds is the one opened
    // by the trigger below.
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
    // 200 comes from the saved file. Taking over the dialog's brokers must carry along fields
    // without an editor and not reset them to defaults.
    EXPECT_EQ(brokers.GetItem(0)->ReconnectPeriod(), 200) << "what the dialog does not show is kept";

    // Start: the device reads the register through the edited channel and
    // the tag reaches the subscriber through the edited broker.
    QTest::mouseClick(form.findChild<QToolBar*>("ToolBar")->widgetForAction(form.Action("StartToolButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(state.Running());
    TTag* r10 = plc->Tags().GetItem(0);
    // qWaitFor keeps processing events while it tests the condition, so the window goes on working
    // during the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return r10->ValueAsString() == "1234"; }, kWaitMs)) << r10->ValueAsString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !subscriber.Messages().empty(); }, kWaitMs)) << FBroker.LogText();
    // The EXPECT above does not stop the test, and back() on an empty vector is undefined, so the
    // check needs its own guard. 1234 is 4 * 256 + 210, that is 0x04D2, sent as D2 then 04.
    if (!subscriber.Messages().empty())
        EXPECT_EQ(subscriber.Messages().back().Payload, std::string("\xD2\x04", 2)) << "1234, low byte first";
    form.Action("StopToolButton")->trigger();
    EXPECT_FALSE(state.Running());
    form.ForceClose();
}

// The typed port 2502 is valid, so validation cannot be what keeps it out: if the channel still
// has kClosedPort afterwards, the dialog was cancelled by the start of polling.
TEST_F(ListEditorsXTest, ConfirmedWhilePollingRunsChangesNothing)
{
    ASSERT_TRUE(FX.Started());
    TWindowRig rig(FRoot.File("plant.cfx"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.Form));
    TConfiguration& config = rig.Config;
    TAppState& state = rig.State;
    TMainForm& form = rig.Form;
    TChannel* channel = config.Channels().GetChannel(0);

    // The start while the dialog is open cancels it; nothing is taken over.
    bool dialogWasUp = false;
    QTimer::singleShot(200, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        dialogWasUp = dialog && dialog->objectName() == "ChannelsForm";
        if (dialogWasUp)
            Retype(dialog, "PortEdit", "2502");
        // Called from inside the dialog's event loop. It is also what ends that loop: nothing in
        // this script presses OK or Cancel, and the trigger below returns once the dialog is
        // closed.
        form.Logic().StartPolling(false);
    });
    form.Action("ChannelsMenuItem")->trigger();
    EXPECT_TRUE(dialogWasUp);
    EXPECT_TRUE(state.Running());
    // The very same object is expected here, unlike the first test, which allows for a replaced
    // channel and compares GUIDs.
    EXPECT_EQ(config.Channels().GetChannel(0), channel);
    EXPECT_EQ(dynamic_cast<TEthernetChannel*>(channel)->Port(), kClosedPort);
    form.Logic().StopPolling();
    form.ForceClose();
}

} // namespace quarn

namespace quarn {

namespace {

// Answers the next message box with Yes, noting its caption and text.
void AnswerNextBox(QObject* context, std::string& caption, std::string& text)
{
    // Both strings are captured by reference, so they must outlive the timer; callers declare them
    // as locals and then make the call that blocks on the box. If no box is up after 200 ms they
    // stay empty and the caller's text comparisons fail. Destroying the context cancels the shot.
    QTimer::singleShot(200, context, [&caption, &text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        caption = box->windowTitle().toStdString();
        text = box->text().toStdString();
        box->button(QMessageBox::Yes)->click();
    });
}

} // namespace

// Drives the dialog directly, without a main window, and shows it without exec. The steps build on
// each other: rows added, duplicated and sorted early on are addressed by index later.
TEST_F(ListEditorsXTest, TheChannelsDialogsButtonsKeysAndHeader)
{
    ASSERT_TRUE(FX.Started());
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TChannelsList channels(true);
    auto* tcp = new TEthernetChannel;
    tcp->SetName("Б-линия");
    channels.Add(tcp);
    TChannelsForm form(channels, {"ttyUSB0"});
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTreeWidget* list = form.ChannelsView();

    // "Добавить": the chooser, registered while shown; "SNMP" is chosen.
    std::string chooserTitle;
    int registered = 0;
    QTimer::singleShot(200, &form, [&] {
        auto* chooser = dynamic_cast<TCreateChannelForm*>(QApplication::activeModalWidget());
        ASSERT_NE(chooser, nullptr);
        chooserTitle = chooser->windowTitle().toStdString();
        // Read while the chooser is open. The expected 1 is the chooser alone: the channels form,
        // opened with show(), is not counted.
        registered = DialogsControl().Count();
        chooser->KindBox()->setCurrentIndex(3);
        Click(chooser, "OkButton");
    });
    Click(&form, "AddButton");
    EXPECT_EQ(chooserTitle, "Создание канала связи");
    EXPECT_EQ(registered, 1);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The second row is named №1, so the number is not the row's position. The duplicate made
    // below becomes №2 and does not repeat the name it was copied from.
    EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), "Канал №1");
    EXPECT_EQ(list->topLevelItem(1)->text(3).toStdString(), "SNMP");
    EXPECT_TRUE(list->topLevelItem(1)->isSelected());
    auto* password = form.findChild<QLineEdit*>("SNMPPasswordEdit");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    // Ctrl+D in the list duplicates the focused channel (keys through the
    // window, as the system delivers them, so that shortcuts apply).
    // Without a window manager the dialog is made active again by hand.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    list->setFocus();
    QTest::keyClick(form.windowHandle(), 'd', Qt::ControlModifier);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), "Канал №2");

    // A click on "Название" sorts descending, the next one ascending.
    QHeaderView* header = list->header();
    // Five pixels inside the first section's corner, away from its right edge. After this click
    // the order is "Канал №2", "Канал №1", "Б-линия", and the indices used further down depend on
    // it.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Канал №2");
    EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), "Б-линия");

    // Two kinds selected with the mouse: the name is hidden, the timing shown.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    // Ctrl adds row 2 to the selection; a plain click would replace it. Row 0 is an SNMP channel
    // and row 2 the Ethernet one, so what stays visible is what both kinds share.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->topLevelItem(2)).center());
    EXPECT_EQ(form.Model().Selected().size(), 2u);
    EXPECT_FALSE(form.findChild<QLineEdit*>("NameEdit")->isVisible());
    EXPECT_TRUE(form.findChild<QLineEdit*>("TimeoutEdit")->isVisible());

    // The Delete key in the list asks once and removes both.
    std::string caption, question;
    // Armed before the key press, because keyClick does not return until the question is answered.
    AnswerNextBox(&form, caption, question);
    list->setFocus();
    QTest::keyClick(form.windowHandle(), Qt::Key_Delete);
    EXPECT_EQ(caption, "Каналы связи");
    EXPECT_EQ(question, "Вы действительно хотите удалить выбранные каналы?");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Канал №1");
    EXPECT_FALSE(form.findChild<QLineEdit*>("TimeoutEdit")->isVisible()) << "every editor hidden";

    // The remaining row's name typed as another channel's is red; OK refuses.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    // One row is left and no row ever bore this name, so the refusal does not come from a clash
    // with something visible in the list.
    Retype(&form, "NameEdit", "Не Используется");
    auto* name = form.findChild<QLineEdit*>("NameEdit");
    EXPECT_TRUE(name->styleSheet().contains("background-color: red"));
    EXPECT_EQ(name->toolTip().toStdString(), "Недопустимое имя канала связи");
    Click(&form, "OkButton");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.focusWidget(), name);
    Retype(&form, "NameEdit", "Коммутатор");
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Коммутатор");
    Click(&form, "OkButton");
    // A QDialog's result starts as Rejected, so Accepted shows that this last OK went through.
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// The form starts without brokers. The panel of edits is expected to show for exactly one selected
// row: it is hidden with none and hidden again with two.
TEST_F(ListEditorsXTest, TheBrokersDialogsButtons)
{
    ASSERT_TRUE(FX.Started());
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TMQTTForm form(nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle().toStdString(), "Настройка связи с MQTT брокерами");
    QTreeWidget* list = form.BrokersListView();
    auto* panelName = form.findChild<QLineEdit*>("NameEdit");
    EXPECT_FALSE(panelName->isVisible()) << "nothing to edit yet";

    Click(&form, "AddButton");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(panelName->isVisible());
    EXPECT_EQ(form.findChild<QLineEdit*>("PasswordEdit")->echoMode(), QLineEdit::Password);
    Retype(&form, "AddressEdit", "127.0.0.1");
    EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "127.0.0.1");
    Click(&form, "DublicateButton");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The copy gets the next name but keeps the address typed into the first broker.
    EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), "Брокер №2");
    EXPECT_EQ(list->topLevelItem(1)->text(1).toStdString(), "127.0.0.1");

    list->selectAll();
    EXPECT_FALSE(panelName->isVisible()) << "two rows: no settings";
    // With two rows selected the button does nothing, and the count stays at 2.
    Click(&form, "DublicateButton");
    EXPECT_EQ(list->topLevelItemCount(), 2);
    std::string caption, question;
    AnswerNextBox(&form, caption, question);
    Click(&form, "DeleteButton");
    EXPECT_EQ(caption, "Настройка связи с MQTT брокерами");
    EXPECT_EQ(question, "Вы действительно хотите удалить выбранные MQTT брокеры?");
    EXPECT_EQ(list->topLevelItemCount(), 0);
    // An empty list is a valid outcome: OK is accepted with no broker left.
    Click(&form, "OkButton");
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

} // namespace quarn
