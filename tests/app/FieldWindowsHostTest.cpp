// The field-device dialogs in the real program's window on a virtual X
// server, driven by a user's keys: an SNMP device's tag editor adds a tag,
// and its device dialog opens from the device's popup.
#include "tests/app/WindowedHostSupport.h"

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

TEST(FieldWindowsHostTest, TheSNMPTagEditorAndDeviceDialogOpenInTheRealWindow)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    test::TWindowedHost window;
    ASSERT_TRUE(window.X.Started());
    const std::string config = window.Launch(kConfiguration);
    test::THostProcess& host = *window.Host;
    const auto shown = [&](const std::string& title) { return window.Shown(title); };
    const auto titled = [&](const std::string& title) { return window.Titled(title); };
    ASSERT_TRUE(titled("OPC сервер (Тегов: 0)")) << host.Stderr() << test::ReadFile(config);
    ASSERT_TRUE(host.Running()) << host.Stderr();
    const auto run = [&](const std::string& args) { return window.Keys(args); };

    // Down to the tag group Цех > Агент > Система; its popup adds a tag in
    // the SNMP tag editor (a device kind without an editor adds nothing).
    ASSERT_TRUE(run("search --sync --onlyvisible --name '^OPC' windowfocus --sync"));
    ASSERT_TRUE(run("key --delay 100 Down Right Right Right Right"));
    ASSERT_TRUE(run("key Menu"));
    ASSERT_TRUE(run("sleep 1 key --delay 100 Down Return"));
    ASSERT_TRUE(titled("Настройки тега")) << host.Stderr();
    ASSERT_TRUE(run("key ctrl+a type --delay 30 'sysName'"));
    ASSERT_TRUE(run("key Return"));
    EXPECT_TRUE(titled("OPC сервер (Тегов: 1)")) << host.Stderr();

    // Up to the device; its popup opens the SNMP device dialog (a kind
    // without a frame opens none); Escape closes it.
    ASSERT_TRUE(run("search --sync --onlyvisible --name '^OPC' windowfocus --sync"));
    ASSERT_TRUE(run("key --delay 100 Left"));
    ASSERT_TRUE(run("key Menu"));
    ASSERT_TRUE(run("sleep 1 key --delay 100 Down Return"));
    ASSERT_TRUE(titled("Настройка SNMP устройства")) << host.Stderr();
    ASSERT_TRUE(run("key Escape"));
    EXPECT_TRUE(test::WaitForScreen([&] { return !shown("Настройка SNMP устройства"); }));

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

} // namespace quarn
