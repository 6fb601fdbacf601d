// A Modbus device made as a user makes it, in the main window on a virtual
// X server: the device dialog with a fixed block, the tag editor for two
// tags, Start shows what libmodbus's own server holds, and a third tag with
// "Пересчитать блоки опроса" gives a second block.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"
#include "gui/main/WindowedApplication.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Plays a user's whole session against a live Modbus TCP server: a device and its tags are entered
// through real dialogs in the main window, polling is started, and the grid is read back. The
// fixture brings up the X display, the Qt platform settings and the server before the test body
// creates the application. A command that opens a modal dialog returns only when the dialog
// closes, so a repeating timer finds the dialog from inside its event loop and runs a step
// supplied by the test. The step ends by closing the dialog, which lets the command return.
constexpr int kWaitMs = 15000;

class ModbusEndToEndXTest : public testing::Test {
protected:
    // DISPLAY and QT_QPA_PLATFORM have to be set before an application object exists, because Qt
    // picks its platform plugin when the application is constructed.
    ModbusEndToEndXTest()
        : FX(FRoot.File("xvfb.log")), FDisplay("DISPLAY", FX.Display()), FPlatform("QT_QPA_PLATFORM", "xcb"),
          FServer(1, 0, 100)
    {
        RegisterModbusDriver();
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        AppSettings().updateperiod = 250;
    }
    // The editor table is global and outlives the test, while the configuration and state given to
    // RegisterDeviceEditors are locals of the test body. Emptying it keeps one test's editors from
    // reaching the next.
    ~ModbusEndToEndXTest() override { ConfigEditors() = {}; }

    // Runs Step on every modal dialog that shows until Step says it is done
    // with the command (however long the machine takes to show each one).
    void AnswerDialogs(std::function<void(QDialog&)> step)
    {
        // Drops the previous step, whose captured references point to variables of a call that has
        // ended.
        FUser.disconnect();
        QObject::connect(&FUser, &QTimer::timeout, [this, step] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog == FAnswered)
                return;
            // Marked before the step runs, so that a tick arriving while the step handles events
            // does not start it again on the same dialog. A second dialog of the same command is
            // another object and gets its own run.
            FAnswered = dialog;
            step(*dialog);
        });
        // Cleared for each command, because a new dialog may be allocated at the address of an old
        // one and would then be taken as already answered.
        FAnswered = nullptr;
        FUser.start(50);
    }

    // Replaces the text key by key, so the field's own change handling runs as it does for a user.
    // A failed ASSERT leaves only this helper; the calling step goes on.
    static void Type(QDialog& dialog, const char* name, const char* text)
    {
        auto* edit = dialog.findChild<QLineEdit*>(name);
        ASSERT_NE(edit, nullptr) << name;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromUtf8(text));
    }
    // Finds the item by its text, so the test does not depend on item order. The index must be
    // found first, since -1 would clear the box.
    static void Choose(QDialog& dialog, const char* name, const char* item)
    {
        auto* box = dialog.findChild<QComboBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        const int index = box->findText(QString::fromUtf8(item));
        ASSERT_GE(index, 0) << name << " lacks " << item;
        box->setCurrentIndex(index);
    }
    // Widgets on a page that is not current are hidden, so a step shows the page before it clicks
    // there. An unknown caption changes nothing.
    static void ShowPage(QDialog& dialog, const char* caption)
    {
        auto* tabs = dialog.findChild<QTabWidget*>("PageControl");
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QString::fromUtf8(caption))
                tabs->setCurrentIndex(i);
    }
    static void Press(QDialog& dialog, const char* name)
    {
        auto* button = dialog.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Looks the column up by name, so its position does not matter. A missing column gives a
    // readable text that ends up in the failure message.
    std::string Cell(const std::string& caption, int row) const
    {
        for (int i = 0; i < FForm->Model()->columnCount(); ++i)
            if (FForm->Model()->ColumnAt(i)->Name == caption)
                return FForm->Model()->index(row, i).data().toString().toStdString();
        return "<no column " + caption + ">";
    }
    // A tag made in the editor: name, type item, address.
    void AddTag(TGroup* group, const char* name, const char* type, const char* address, std::string* order = nullptr)
    {
        // The command works on the selected node, so the group is selected and the pending events
        // are handled before the command is triggered.
        FForm->SelectNode(FForm->ItemOf(group), false);
        QApplication::processEvents();
        AnswerDialogs([&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle().toStdString(), "Настройки тега");
            Type(dialog, "TagNameEdit", name);
            // The type goes in before the address, because "5.3" is a valid address for a Bool tag
            // but is refused for the Word type a new tag starts with.
            Choose(dialog, "TagDataTypeBox", type);
            Type(dialog, "TagAddressEdit", address);
            // Read after the type was chosen, so this is the byte order the editor picked for that
            // type.
            if (order)
                *order = dialog.findChild<QComboBox*>("TagDataFormatBox")->currentText().toStdString();
            Press(dialog, "OKButton");
        });
        // Returns after the step has pressed OK. That is why the step can capture this method's
        // arguments by reference.
        FForm->Action("AddTagMenuItem")->trigger();
        FUser.stop();
    }

    // Members are built in this order and destroyed in reverse: the X server needs the directory
    // for its log, and the DISPLAY setting needs the X server.
    test::TempDir FRoot;
    test::TAppLogCapture FLog;
    test::TXServer FX;
    test::ScopedEnv FDisplay;
    test::ScopedEnv FPlatform;
    test::TLibmodbusTCPServer FServer;
    std::unique_ptr<TMainForm> FForm;
    QTimer FUser;
    // Only compared with the active dialog, never dereferenced, so it does no harm that the dialog
    // may be gone.
    QDialog* FAnswered = nullptr;
};

TEST_F(ModbusEndToEndXTest, ADeviceMadeInItsDialogPollsTheServerAndRecalculatesItsBlocks)
{
    // Checked before the application is created, because Qt ends the process when the xcb platform
    // finds no display.
    ASSERT_TRUE(FX.Started());
    // 1234.5 in the order "1032": the low word first.
    const float level = 1234.5f;
    uint32_t bits = 0;
    std::memcpy(&bits, &level, sizeof bits);
    // 1234.5f has the bits 0x449A5000, so register 2 gets 0x5000 and register 3 gets 0x449A.
    FServer.Mapping()->tab_registers[2] = static_cast<uint16_t>(bits & 0xFFFF);
    FServer.Mapping()->tab_registers[3] = static_cast<uint16_t>(bits >> 16);
    // Sets bit 3 alone (value 8), which the tag address "5.3" reads as true.
    FServer.Mapping()->tab_registers[5] = 1 << 3;

    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    auto* tcp = new TEthernetChannel;
    tcp->SetName("Сеть");
    tcp->SetHost("127.0.0.1");
    tcp->SetPort(FServer.Port());
    tcp->SetReconnectPeriod(100);
    tcp->SetTimeout(1000);
    config.Channels().Add(tcp);
    TAppState state(queue);
    state.SetEngine(&config);
    RegisterDeviceEditors(config, state);
    FForm = std::make_unique<TMainForm>(state, &config);
    FForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
    FForm->Setup(false);
    FForm->SelectNode(FForm->ItemOf(nullptr), false);

    // The device: chosen, named, on the TCP channel, with a fixed block 0-9.
    std::vector<std::string> blockLabels;
    // One command shows two dialogs in turn, the kind list and then the device form. The step runs
    // once for each and tells them apart by object name.
    AnswerDialogs([&](QDialog& dialog) {
        if (dialog.objectName() == "SelectDeviceForm") {
            auto* list = dialog.findChild<QListWidget*>("DevicesListBox");
            list->setCurrentItem(list->findItems("Modbus", Qt::MatchExactly).value(0));
            dialog.accept();
            return;
        }
        ASSERT_EQ(dialog.objectName().toStdString(), "DeviceForm");
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Настройка Modbus устройства");
        Type(dialog, "DeviceNameEdit", "PLC");
        Choose(dialog, "ChannelsBox", "Сеть");
        EXPECT_TRUE(dialog.findChild<QWidget*>("RTUOverIPCheckBox")->isVisible());
        ShowPage(dialog, "Блоки опроса");
        Press(dialog, "AddBlockButton");
        // A new block covers 0 - 0, so an end of 9 makes the count 9 - 0 + 1 = 10.
        Type(dialog, "EndRegEdit", "9");
        EXPECT_EQ(dialog.findChild<QLineEdit*>("CountEdit")->text().toStdString(), "10");
        EXPECT_EQ(dialog.findChild<QComboBox*>("CmdBox")->currentText().toStdString(), "READ HOLDING REGS (0x03)");
        auto* list = dialog.findChild<QListWidget*>("BlockListBox");
        for (int i = 0; i < list->count(); ++i)
            blockLabels.push_back(list->item(i)->text().toStdString());
        // Tags need a group; the group commands are not part of these windows.
        auto* group = new TGroup;
        group->SetName("G");
        // Added to the device that the dialog edits, before OK, so the group reaches the
        // configuration together with the device. It is looked up by name afterwards.
        static_cast<TDeviceForm&>(dialog).Device().Groups().Add(group);
        Press(dialog, "OKButton");
    });
    FForm->Action("AddDeviceMenuItem")->trigger();
    FUser.stop();
    EXPECT_EQ(blockLabels, std::vector<std::string>{"Блок №1 (0 - 9)"});
    const int index = config.Devices().FindDeviceByFullName("PLC");
    ASSERT_GE(index, 0);
    auto* plc = dynamic_cast<TModbusDevice*>(config.Devices().GetDevice(index));
    ASSERT_NE(plc, nullptr);
    ASSERT_EQ(plc->GetChannel(0), tcp);
    TGroup* group = nullptr;
    for (int i = 0; i < plc->Groups().Count(); ++i)
        if (plc->Groups().GetItem(i)->Name() == "G")
            group = plc->Groups().GetItem(i);
    ASSERT_NE(group, nullptr);

    std::string floatOrder;
    // The order of these two calls fixes the grid rows used below: Level is row 0 and Alarm is row
    // 1.
    AddTag(group, "Level", "Float", "2", &floatOrder);
    AddTag(group, "Alarm", "Bool", "5.3");
    EXPECT_EQ(floatOrder, "1032");
    ASSERT_EQ(FForm->Model()->rowCount(), 2);

    FForm->Action("StartToolButton")->trigger();
    ASSERT_TRUE(state.Running());
    // qWaitFor keeps handling events while it waits, so polled values can reach the window. It
    // returns as soon as the text matches.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell("Значение", 0) == "1234.5"; }, kWaitMs)) << Cell("Значение", 0);
    TTag* alarm = FForm->Model()->TagAt(1);
    ASSERT_EQ(alarm->Name(), "Alarm");
    // Waits for the tag's value first and for its cell second, since the grid may show a new value
    // later than the tag holds it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alarm->Value().AsBoolean(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell("Значение", 1) == alarm->ValueAsString(); }, kWaitMs));
    // rfind with position 0 matches only at the start, so any text may follow "Good".
    EXPECT_EQ(Cell("Качество", 1).rfind("Good", 0), 0u) << Cell("Качество", 1);
    FForm->Action("StopToolButton")->trigger();
    ASSERT_FALSE(state.Running());

    // A tag far away and a recalculation: a second block beside the fixed one.
    AddTag(group, "Far", "Word", "200");
    std::vector<std::string> recalculated;
    // The edit command acts on the selected node, which is still the group after AddTag.
    FForm->SelectNode(FForm->ItemOf(plc), false);
    QApplication::processEvents();
    AnswerDialogs([&](QDialog& dialog) {
        ShowPage(dialog, "Блоки опроса");
        Press(dialog, "RecalcBlocksButton");
        auto* list = dialog.findChild<QListWidget*>("BlockListBox");
        // The labels are copied while the dialog is open, because its list cannot be read after
        // the command returns.
        for (int i = 0; i < list->count(); ++i)
            recalculated.push_back(list->item(i)->text().toStdString());
        Press(dialog, "OKButton");
    });
    FForm->Action("EditDeviceMenuItem")->trigger();
    FUser.stop();
    ASSERT_EQ(recalculated.size(), 2u);
    EXPECT_EQ(recalculated[0], "Блок №1 (0 - 9)");
    EXPECT_NE(recalculated[1].find("(200 - 200)"), std::string::npos) << recalculated[1];
    ASSERT_EQ(plc->ReadBlocks().Count(), 2);
    // Register 200 lies outside the fixed block 0 - 9, so the plan needs a block for it. One Word
    // tag takes one register, hence 200 - 200.
    EXPECT_EQ(plc->ReadBlock(1)->StartReg(), 200);
    EXPECT_FALSE(plc->ReadBlock(1)->Fixed());
    FForm->ForceClose();
}

} // namespace
} // namespace quarn
