// The field-device dialogs in the real program's window on a virtual X
// server, driven by a user's keys: an SNMP device's tag editor adds a tag,
// and its device dialog opens from the device's popup.
#include "tests/app/WindowsOnBus.h"

#include <csignal>
#include <gtest/gtest.h>

namespace quarn {
namespace {

constexpr int kWaitMs = test::kWindowWaitMs;

// An SNMP channel and, in the device group "Цех", an SNMP device with one
// empty tag group.
const char kConfiguration[] =
    "<root><channels><channel type=\"snmp\" name=\"Агенты\" host=\"127.0.0.1\" port=\"161\"/></channels>"
    "<mqttbrokers/><groups><group name=\"Цех\" parent=\"\"/></groups><devices>"
    "<device type=\"snmp\" name=\"Агент\" owner=\"Цех\" channel=\"Агенты\">"
    "<groups><group name=\"Система\" parent=\"\"/></groups><tags/></device></devices></root>";

} // namespace

class FieldWindowsHostTest : public test::TWindowsOnBusTest {};

TEST_F(FieldWindowsHostTest, TheSNMPTagEditorAndDeviceDialogOpenInTheRealWindow)
{
    ASSERT_TRUE(Launch(kConfiguration, "OPC сервер (Тегов: 0)")) << Why() << test::ReadFile(Config);

    // Down to the tag group Цех > Агент > Система; its popup adds a tag in
    // the SNMP tag editor (a device kind without an editor adds nothing).
    const std::string tagDialog = "Настройки тега";
    ASSERT_TRUE(Keys(Main(), "Down Right Right Right Right") && OpenPopup(Main()) && InPopup("Down Return")) << Why();
    ASSERT_TRUE(Active(tagDialog)) << Why();
    ASSERT_TRUE(ClickInto(tagDialog, "Имя тега")) << Shown();
    ASSERT_TRUE(Type(tagDialog, "sysName")) << Shown();
    ASSERT_TRUE(Keys(tagDialog, "Return"));
    EXPECT_TRUE(Window.Titled("OPC сервер (Тегов: 1)", kStepMs)) << Why();

    // Up to the device; its popup opens the SNMP device dialog (a kind
    // without a frame opens none); Escape closes it.
    const std::string deviceDialog = "Настройка SNMP устройства";
    ASSERT_TRUE(Keys(Main(), "Left") && OpenPopup(Main()) && InPopup("Down Return")) << Why();
    ASSERT_TRUE(Keys(deviceDialog, "Escape")) << Why();
    EXPECT_TRUE(Window.Gone(deviceDialog, kStepMs));
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
