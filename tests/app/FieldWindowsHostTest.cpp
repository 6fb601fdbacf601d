// The field-device dialogs in the real program's window on a virtual X
// server, driven by a user's keys: an SNMP device's tag editor adds a tag,
// and its device dialog opens from the device's popup.
#include "tests/app/HostProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {
namespace {

constexpr int kWaitMs = 20000;

bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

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
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    test::TempDir root;
    test::TXServer x(root.File("xvfb.log"));
    ASSERT_TRUE(x.Started());
    const std::string data = root.File("data");
    std::filesystem::create_directories(data);
    const std::string config = root.File("plant.cfx");
    test::WriteFile(config, kConfiguration);
    const test::TEnvironment env = {{"PATH", "/usr/bin:/bin"},          {"HOME", root.Path()},
                                    {"XDG_CONFIG_HOME", root.File("config")}, {"XDG_RUNTIME_DIR", root.File("xdg")},
                                    {"QUARN_DATA_DIR", data},              {"QUARN_RUN_DIR", root.File("run")},
                                    {"QUARN_DBUS_SERVICE_DIR", root.File("dbus")}, {"DISPLAY", x.Display()}};
    test::THostProcess host(QUARNHOST_PATH, {"-CONFIG:" + config}, env, root.File("out"));
    const auto shown = [&](const std::string& title) {
        const auto names = x.WindowNames();
        return std::find(names.begin(), names.end(), title) != names.end();
    };
    const auto titled = [&](const std::string& title) { return WaitFor([&] { return shown(title) || !host.Running(); }); };
    ASSERT_TRUE(titled("OPC сервер (Тегов: 0)")) << host.Stderr() << test::ReadFile(config);
    ASSERT_TRUE(host.Running()) << host.Stderr();
    const std::string xdotool = "LC_ALL=C.UTF-8 DISPLAY=" + x.Display() + " timeout 20 xdotool ";
    const auto run = [&](const std::string& args) { return std::system((xdotool + args).c_str()) == 0; };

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
    EXPECT_TRUE(WaitFor([&] { return !shown("Настройка SNMP устройства"); }));

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

} // namespace quarn
