// The device dialog on a real X server, driven by keys and clicks.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/SimulationDevice.h"
#include "gui/devices/DeviceForm.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// The server and the application are shared by the whole suite through static pointers.
// Application stays null when the server did not start, and SetUp takes that as the sign to skip,
// so a machine without an X server reports skipped tests instead of failures.
class DeviceFormXTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Logs = new test::TempDir;
        Server = new test::TXServer(Logs->File("xvfb.log"));
        if (!Server->Started())
            return;
        // Both variables have to be set before QApplication is constructed, because Qt chooses its
        // platform plugin and connects to the display in that constructor.
        setenv("DISPLAY", Server->Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps a reference to argc and the argv pointer for its whole life, so they
        // are static and outlive this function.
        static int argc = 1;
        static char name[] = "quarn_gui_devices_xtests";
        static char* argv[] = {name, nullptr};
        Application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        // The application goes first, while the server it is connected to still runs, and the
        // folder goes last because the server's log lies in it. After a failed start Application
        // is null, and deleting null does nothing.
        delete Application;
        delete Server;
        delete Logs;
    }
    void SetUp() override
    {
        if (!Application)
            GTEST_SKIP() << "no X server";
    }

    static inline test::TempDir* Logs = nullptr;
    static inline test::TXServer* Server = nullptr;
    static inline QApplication* Application = nullptr;
};

TEST_F(DeviceFormXTest, ANameWithAPointIsRedAndKeepsTheDialogOpenUntilItIsCorrected)
{
    test::TEngineFixture engine;
    TDeviceForm form(dtSimulation, engine.Configuration());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    auto* name = form.findChild<QLineEdit*>("DeviceNameEdit");
    auto* ok = form.findChild<QPushButton*>("OKButton");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(name->text().toStdString(), "Устройство");

    name->selectAll();
    // The old text is selected, so the first key replaces it and the field ends up holding exactly
    // "a.b".
    QTest::keyClicks(name, "a.b");
    EXPECT_TRUE(name->styleSheet().contains("background-color: red"));
    EXPECT_TRUE(name->styleSheet().contains("color: yellow"));
    EXPECT_EQ(name->toolTip().toStdString(), "Некорректное имя!");
    QTest::mouseClick(ok, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.focusWidget(), name) << "the focus goes back to the name";
    // The refused text stays in the field only: the working device still has its placeholder name
    // after the click on OK.
    EXPECT_EQ(form.Device().Name(), kPlaceholderDeviceName);

    // Two backspaces take "a.b" to "a.", then to "a", and the typed "b" gives "ab". Real keys are
    // used so that the colour and the hint are checked as the text changes.
    QTest::keyClick(name, Qt::Key_Backspace);
    QTest::keyClick(name, Qt::Key_Backspace);
    QTest::keyClicks(name, "b");
    EXPECT_EQ(name->text().toStdString(), "ab");
    EXPECT_FALSE(name->styleSheet().contains("red"));
    EXPECT_TRUE(name->toolTip().isEmpty());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.Device().Name(), "ab");
}

TEST_F(DeviceFormXTest, TheDeleteKeyReleasedInTheBlockListAsksBeforeRemovingTheSelectedBlocks)
{
    RegisterModbusDriver();
    test::TEngineFixture engine;
    TDeviceForm form(dtModbus, engine.Configuration());
    auto& device = dynamic_cast<TModbusDevice&>(form.Device());
    // The blocks are added before the dialog is shown, so the list has its two rows by the time
    // the test selects them.
    device.ReadBlocks().Add(new TModbusBlock);
    device.ReadBlocks().Add(new TModbusBlock);
    std::vector<std::string> asked;
    // Replaces the question box with a function that records the text and answers yes, so no modal
    // window stops the test.
    form.Form().Ask = [&asked](const std::string& text) {
        asked.push_back(text);
        return true;
    };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    auto* list = form.findChild<QListWidget*>("BlockListBox");
    ASSERT_NE(list, nullptr);
    list->item(1)->setSelected(true); // with the first, selected when shown
    // Only the release is sent, without a press, so the test fails if the removal is moved to the
    // key press.
    QTest::keyRelease(list, Qt::Key_Delete);
    EXPECT_EQ(asked, std::vector<std::string>{"Вы действительно хотите удалить выбранные блоки?"});
    EXPECT_EQ(device.ReadBlocks().Count(), 0);
    EXPECT_EQ(list->count(), 0);
}

} // namespace
} // namespace quarn
