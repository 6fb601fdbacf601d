// The main window's small windows on a virtual X server: opened from their
// commands, driven with the mouse and keys.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"
#include "gui/main/SmallWindows.h"
#include "gui/main/ViewSettings.h"
#include "gui/main/WindowNotices.h"
#include "gui/main/WindowedApplication.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/drivers/modbus/PointDeviceSimulator.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// Builds a small configuration, PLC on channel A and a converter on channel B, and opens the main
// window on it. The configuration and the converter's peer are declared before the window's
// objects, and members are destroyed in reverse, so the form goes first, then the state and the
// application, and what they work on outlives them.
class SmallWindowsXTest : public ::testing::Test {
protected:
    SmallWindowsXTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb")
    {
        // Must come before AddDevice, which creates its devices by type name.
        RegisterModbusDriver();
        BindColumnLayout(dtModbus, "modbus"); // as the Modbus windows do
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        FA = AddChannel("A", 502);
        // Channel B leads to the port on which the test's own converter answers, so polling has a
        // real partner there.
        FB = AddChannel("B", FConverterPort.Port());
        FPlc = AddDevice("modbus", "PLC", FA);
        FPump = AddDevice("pr6100", "Насос", FB);
        auto* group = new TGroup;
        group->SetName("G");
        FPlc->Groups().Add(group);
        for (const char* name : {"Давление", "Расход"}) {
            std::unique_ptr<TTag> tag = FPlc->CreateTag();
            tag->SetName(name);
            tag->SetGroup(group);
            FPlc->AddTag(tag.release());
        }
        // Called once both tags have their name and group, the parts from which the full names are
        // made up.
        FPlc->UpdateTagsNames();
    }
    // The editors are shared by the process, and a test may put in a lambda that holds this
    // fixture.
    ~SmallWindowsXTest() override { ConfigEditors() = {}; }

    TChannel* AddChannel(const std::string& name, uint16_t port)
    {
        auto* channel = new TEthernetChannel;
        channel->SetName(name);
        channel->SetHost("127.0.0.1");
        channel->SetPort(port);
        FConfig.Channels().Add(channel);
        return channel;
    }
    TDevice* AddDevice(const std::string& type, const std::string& name, TChannel* channel)
    {
        std::unique_ptr<TDevice> device = FConfig.CreateDevice(type);
        device->SetName(name);
        device->SetChannelsList(&FConfig.Channels());
        device->SetChannel(TDevice::kMainChannel, channel);
        TDevice* raw = device.get();
        FConfig.Devices().Add(device.release());
        return raw;
    }
    // The window, shown; the application and its state live in the test.
    void Open()
    {
        // The order is fixed: the application and the state need the queue, the form needs the
        // state and its engine, and no widget may be created before the application.
        FQueue = &CreateMainThreadQueue();
        FApplication = std::make_unique<TWindowedApplication>(*FQueue);
        FState = std::make_unique<TAppState>(*FQueue);
        FState->SetEngine(&FConfig);
        FForm = std::make_unique<TMainForm>(*FState, &FConfig);
        FForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
        FForm->Setup(false);
    }
    // Gives one column's texts from top to bottom, so a comparison checks the number and the order
    // of rows as well.
    static std::vector<std::string> Column(QTreeWidget* view, int column)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            texts.push_back(view->topLevelItem(i)->text(column).toStdString());
        return texts;
    }
    static void ClickRow(QTreeWidget* view, int row)
    {
        QTreeWidgetItem* item = view->topLevelItem(row);
        // An item view takes mouse events on its viewport, and visualItemRect() is measured in the
        // viewport too, so both must refer to it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(item).center());
    }

    test::TempDir FRoot;
    test::TAppLogCapture FLog;
    // The converter on channel B: Modbus TCP frames to the simulator.
    test::TConverterSimulator FConverter;
    test::TScriptedTCPPeer FConverterPort{[this](test::TScriptedTCPPeer& peer, const std::vector<uint8_t>& request) {
        // A Modbus TCP frame has six bytes of transaction, protocol and length, then the unit and
        // the function code. Below eight bytes there is no function code to answer.
        if (request.size() < 8)
            return;
        // Only the part from the unit byte on is passed, so in the recorded requests byte 0 is the
        // unit and byte 1 the function.
        const std::vector<uint8_t> reply = FConverter.Answer(std::vector<uint8_t>(request.begin() + 6, request.end()));
        // An empty answer sends nothing. Otherwise the reply repeats the transaction number of the
        // request, by which the client matches them; the first byte goes into the low half, so
        // bytes 1 and 2 give 1 + 2 * 256 = 513.
        if (!reply.empty())
            peer.Write(test::TCPFrame(static_cast<uint16_t>(request[0] | request[1] << 8), reply));
    }};
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    TConfiguration FConfig;
    // This pointer and the next three point at objects held by FConfig and are valid only while
    // those stay in it.
    TChannel* FA;
    TChannel* FB;
    TDevice* FPlc;
    TDevice* FPump;
    TMainThreadQueue* FQueue = nullptr;
    std::unique_ptr<TWindowedApplication> FApplication;
    std::unique_ptr<TAppState> FState;
    std::unique_ptr<TMainForm> FForm;
};

} // namespace

TEST_F(SmallWindowsXTest, DevicesByChannelFollowTheNoticesAndSurviveTheirChannelsDeletion)
{
    ASSERT_TRUE(FX.Started());
    Open();
    FForm->Action("DevicesByChannels")->trigger();
    auto* window = FForm->findChild<QDialog*>("DevicesToChannelsBindsForm");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* channels = window->findChild<QTreeWidget*>("ChannelsView");
    auto* devices = window->findChild<QTreeWidget*>("DevicesListView");
    EXPECT_EQ(Column(channels, 1), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
    // Row 1 is channel B, which has only the pump.
    ClickRow(channels, 1);
    EXPECT_EQ(Column(devices, 0), (std::vector<std::string>{"Насос"}));

    // The device's editor moves the pump to "A": the edit's notice refills.
    ConfigEditors().EditDevice = [this](QWidget*, TDevice& device, bool) {
        // Plays the user's edit without a dialog. Returning true reports the change as accepted,
        // so that the main window sends its notice.
        device.SetChannel(TDevice::kMainChannel, FA);
        return true;
    };
    // The edit command works on the selected node, so the pump is selected first.
    FForm->SelectNode(FForm->ItemOf(FPump), true);
    FForm->Action("EditDeviceMenuItem")->trigger();
    EXPECT_TRUE(Column(devices, 0).empty()) << "B has nothing left";
    // Now both devices have A as their main channel, so the window must list the two in
    // configuration order.
    ClickRow(channels, 0);
    EXPECT_EQ(Column(devices, 0), (std::vector<std::string>{"PLC", "Насос"}));
    EXPECT_EQ(Column(devices, 3), (std::vector<std::string>{"PLC", "Насос"}));

    // A double click on a device row selects it in the main window.
    QTreeWidgetItem* pump = devices->topLevelItem(1);
    ClickRow(devices, 1);
    // A real double click comes after a first press, hence the single click before it.
    QTest::mouseDClick(devices->viewport(), Qt::LeftButton, {}, devices->visualItemRect(pump).center());
    EXPECT_EQ(FForm->Logic().Device(), FPump);

    // The shown channel deleted (as the channels editor does): gone at its notice.
    FConfig.Channels().Remove(FA);
    // The notice is what makes the open window refill; it must happen before the window is used
    // again, as its rows were built from the removed channel.
    NotifyChannelsChanged();
    EXPECT_EQ(Column(channels, 0), (std::vector<std::string>{"B"}));
    // PLC and the pump still exist, but the chosen channel does not, so no devices are shown.
    EXPECT_TRUE(Column(devices, 0).empty());
    FForm->ForceClose();
}

TEST_F(SmallWindowsXTest, TheTagListGoesToItsTagWithCtrlG)
{
    ASSERT_TRUE(FX.Started());
    Open();
    TTagsListForm* list = FForm->TagsListForm();
    ASSERT_NE(list, nullptr);
    // Each row has a caption and a full tag name. The first two name tags made by the fixture; the
    // third names one that does not exist.
    list->Fill({{"Давление", "PLC.G.Давление"}, {"Расход", "PLC.G.Расход"}, {"Был", "PLC.G.Был"}});
    list->show();
    list->activateWindow();
    // Keys go to the active window, so the test waits for that before it sends any.
    ASSERT_TRUE(QTest::qWaitForWindowActive(list));
    EXPECT_EQ(list->windowTitle().toStdString(), "Список тегов");

    // A row whose tag has gone since the search does nothing.
    list->TagsListView()->setCurrentItem(list->TagsListView()->topLevelItem(2));
    list->TagsListView()->setFocus();
    QTest::keyClick(list->TagsListView(), Qt::Key_G, Qt::ControlModifier);
    // Still being open shows that the search for the tag failed without a jump, since a successful
    // one closes the list.
    EXPECT_TRUE(list->isVisible());

    ClickRow(list->TagsListView(), 1);
    QTest::keyClick(list->TagsListView(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(list->isVisible()) << "closed after going";
    EXPECT_EQ(FForm->Logic().Device(), FPlc);
    ASSERT_NE(FForm->Logic().Group(), nullptr);
    EXPECT_EQ(FForm->Logic().Group()->Name(), "G");
    const QModelIndex current = FForm->List()->currentIndex();
    ASSERT_TRUE(current.isValid());
    // The row number is turned into a tag by the model, so this holds however the list is sorted.
    EXPECT_EQ(FForm->Model()->TagAt(current.row())->Name(), "Расход");
    // Being current and being selected are separate states in a Qt view, and the jump must set
    // both.
    EXPECT_TRUE(FForm->List()->selectionModel()->isSelected(FForm->Model()->index(current.row(), 0)));
    FForm->ForceClose();
}

TEST_F(SmallWindowsXTest, StatisticsAboutAndTheConverterOpenFromTheirCommands)
{
    ASSERT_TRUE(FX.Started());
    Open();
    FForm->Action("StatisticMenuItem")->trigger();
    auto* statistics = FForm->findChild<TStatisticForm*>("StatisticForm");
    ASSERT_NE(statistics, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(statistics));
    EXPECT_TRUE(statistics->UpdateTimer()->isActive());
    EXPECT_EQ(statistics->findChild<QLabel*>("Label1")->text().toStdString(), "Количество устройств: 2");
    EXPECT_EQ(statistics->findChild<QLabel*>("Label2")->text().toStdString(), "Количество каналов: 2");
    // Only the beginning is compared, because the seconds depend on how long the test has been
    // running.
    EXPECT_EQ(statistics->findChild<QLabel*>("Label5")->text().toStdString().rfind("Время работы: 0 д. 0 ч. 0 м. ", 0),
              0u);
    statistics->close();
    EXPECT_FALSE(statistics->UpdateTimer()->isActive()) << "no ticks while closed";

    // About: modal; read and closed from inside its loop.
    std::string caption, version;
    // The command below blocks in the dialog's own loop, so the reading and the closing click are
    // scheduled before it.
    QTimer::singleShot(300, [&] {
        if (auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            caption = about->windowTitle().toStdString();
            version = about->findChild<QLabel*>("Label1")->text().toStdString();
            QTest::mouseClick(about->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
        }
    });
    FForm->Action("InfoMenuItem")->trigger();
    // Stays empty if no dialog came up, so this also shows that the lambda found one.
    EXPECT_FALSE(caption.empty());
    EXPECT_EQ(version.rfind("Версия продукта: ", 0), 0u) << version;

    // The converter's dialog from the button under the list while polling
    // runs: 50,5 writes nothing; 50.5 the frequency and the start, which
    // reach the converter in one command.
    FForm->Action("StartMenuItem")->trigger();
    ASSERT_TRUE(FState->Running());
    // The connection is made in the background. Without this wait the count of writes below could
    // be 0 merely because nothing was connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FB->Connected(); }, 10000));
    FForm->SelectNode(FForm->ItemOf(FPump), true);
    auto* control = FForm->findChild<QPushButton*>("ControlButton1");
    ASSERT_TRUE(control->isVisible());
    // Counts requests with function code 16, Write Multiple Registers. The reads of the running
    // polling have other codes and do not disturb the count.
    const auto writes = [&] {
        size_t count = 0;
        for (const std::vector<uint8_t>& request : FConverter.Requests())
            count += request.size() > 1 && request[1] == 16;
        return count;
    };
    // The three results start with values that fail their checks, so a lambda that never ran or
    // stopped early cannot pass.
    bool redForComma = false;
    size_t writesForComma = 1;
    bool writtenForPoint = false;
    QTimer::singleShot(300, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* freq = dialog->findChild<QLineEdit*>("FreqEdit");
        freq->selectAll();
        QTest::keyClicks(freq, "50,5");
        redForComma = !freq->styleSheet().isEmpty();
        QTest::mouseClick(dialog->findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        // Gives a wrongly accepted frequency half a second to reach the converter before the
        // writes are counted; events go on being handled meanwhile.
        QTest::qWait(500);
        writesForComma = writes();
        freq->selectAll();
        QTest::keyClicks(freq, "50.5");
        QTest::mouseClick(dialog->findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        // The register holds hundredths, so 50.5 arrives as 5050.
        writtenForPoint = QTest::qWaitFor([&] { return FConverter.Register(8193) == 5050; }, 10000);
        dialog->accept();
    });
    // Returns only after the lambda has accepted the dialog, so its results are complete below.
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_TRUE(redForComma);
    EXPECT_EQ(writesForComma, 0u);
    EXPECT_TRUE(writtenForPoint);
    EXPECT_EQ(FConverter.Register(8192), 18) << "run";
    // Registers 8192 and 8193 are neighbours, so one command can carry both values, and the comma
    // attempt must have added none.
    EXPECT_EQ(writes(), 1u) << "frequency and start in one command";
    FForm->Action("StopMenuItem")->trigger();
    FForm->ForceClose();
}

} // namespace quarn
