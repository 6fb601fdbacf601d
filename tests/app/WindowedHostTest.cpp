// The real program with its window on a virtual X server.
#include "tests/app/WindowedHostSupport.h"
#include "tests/app/HostProcess.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace quarn {

namespace {

constexpr int kWaitMs = test::kWindowWaitMs;

size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// What a window manager sends when the user clicks a window's close box.
bool SendDeleteWindow(const std::string& display, unsigned long window)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
    XCloseDisplay(x);
    return sent;
}

// The id of the first visible window whose name matches, 0 when none.
unsigned long FindWindow(const std::string& display, const std::string& namePattern)
{
    FILE* out = popen(("DISPLAY=" + display + " timeout 20 xdotool search --sync --onlyvisible --name '" + namePattern + "'").c_str(), "r");
    if (!out)
        return 0;
    unsigned long id = 0;
    if (std::fscanf(out, "%lu", &id) != 1)
        id = 0;
    pclose(out);
    return id;
}

const char kConfiguration[] =
    "<root><channels/><mqttbrokers/><groups><group name=\"Цех\" parent=\"\"/></groups><devices>"
    "<device type=\"simulation\" name=\"Котельная\" owner=\"Цех\"><groups><group name=\"Котёл\" parent=\"\"/></groups>"
    "<tags><tag name=\"Температура\" type=\"5\" group=\"Котёл\"/><tag name=\"Давление\" type=\"5\" group=\"Котёл\"/>"
    "</tags></device></devices></root>";

// The real program in edit mode over kConfiguration, its main window
// focused for the user's keys; false when the window never showed its title.
bool StartKeyed(test::TWindowedHost& host)
{
    if (!host.X.Started())
        return false;
    host.Launch(kConfiguration);
    return host.Titled("OPC сервер (Тегов: 2)") && host.Host->Running() && host.FocusMain();
}

} // namespace

// Autostart set: the window opens with polling running, its title counts
// the user tags, and SIGTERM closes it, stopping polling first.
TEST(WindowedHostTest, AutostartStartsPollingAndSigtermEndsTheRunCleanly)
{
    test::TWindowedHost window;
    ASSERT_TRUE(window.X.Started()) << test::ReadFile(window.Root.File("xvfb.log"));
    const std::string data = window.Data();
    std::filesystem::create_directories(window.Root.File("config/autostart"));
    test::WriteFile(window.Root.File("config/autostart/quarn.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Quarn\nExec=\"" QUARNHOST_PATH "\"\n");
    window.Launch(kConfiguration, "plant & co.cfx");
    test::THostProcess& host = *window.Host;

    EXPECT_TRUE(window.Titled("OPC сервер (Тегов: 2)")) << host.Stderr();
    ASSERT_TRUE(host.Running()) << host.Stderr();
    EXPECT_TRUE(test::WaitForLogText(data, "Запуск опроса устройств", kWaitMs));

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
    const std::vector<std::string> lines = test::AppLogTexts(data);
    EXPECT_EQ(CountLines(lines, "Запуск опроса устройств"), 1u);
    EXPECT_EQ(CountLines(lines, "Останов опроса устройств"), 1u);
    EXPECT_EQ(CountLines(lines, "Ошибка"), 0u);
}

// Without the entry nothing starts by itself.
TEST(WindowedHostTest, WithoutAutostartTheWindowWaitsInEditMode)
{
    test::TWindowedHost window;
    ASSERT_TRUE(window.X.Started());
    const std::string data = window.Data();
    window.Launch(kConfiguration);
    test::THostProcess& host = *window.Host;
    EXPECT_TRUE(window.Titled("OPC сервер (Тегов: 2)")) << host.Stderr();
    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
    EXPECT_EQ(CountLines(test::AppLogTexts(data), "Запуск опроса устройств"), 0u);
}

// A user's keys on the real window: the tag group's popup menu adds a tag,
// and the title counts it.
TEST(WindowedHostTest, TheTagGroupPopupAddsATagTypedByTheUser)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    test::TWindowedHost host;
    ASSERT_TRUE(StartKeyed(host)) << host.Why();
    // The tree has the focus: down to the tag group Цех > Котельная > Котёл.
    ASSERT_TRUE(host.Keys("key --delay 100 Down Right Right Right Right"));
    ASSERT_TRUE(host.Keys("key Menu"));
    // The popup's first item, then the tag editor: a name, OK.
    ASSERT_TRUE(host.Keys("sleep 1 key --delay 100 Down Return"));
    ASSERT_TRUE(host.Titled("Настройки тега")) << host.Host->Stderr();
    ASSERT_TRUE(host.Keys("key ctrl+a type --delay 30 'Расход'"));
    ASSERT_TRUE(host.Keys("key Return"));
    EXPECT_TRUE(host.Titled("OPC сервер (Тегов: 3)")) << host.Host->Stderr();
    EXPECT_EQ(host.Stop(), 0) << host.Host->Stderr();
}

// Copy and paste by the user's keys on the real window: the tag group
// copied from its popup and pasted onto its own device from the device's
// popup arrives as "Копия Котёл" with both tags.
TEST(WindowedHostTest, ATagGroupCopiedAndPastedFromThePopupsBringsItsTags)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    test::TWindowedHost host;
    ASSERT_TRUE(StartKeyed(host)) << host.Why();
    // The tag group Цех > Котельная > Котёл; its popup: "Добавить тег...",
    // then "Вырезать", "Копировать", "Вставить".
    ASSERT_TRUE(host.Keys("key --delay 100 Down Right Right Right Right"));
    ASSERT_TRUE(host.Keys("key Menu"));
    ASSERT_TRUE(host.Keys("sleep 1 key --delay 100 Down Down Down Return"));
    // Up to the device; its popup: "Изменить устройство...", "Вставить".
    ASSERT_TRUE(host.Keys("sleep 1 key --delay 100 Left"));
    ASSERT_TRUE(host.Keys("key Menu"));
    ASSERT_TRUE(host.Keys("sleep 1 key --delay 100 Down Down Return"));
    EXPECT_TRUE(host.Titled("OPC сервер (Тегов: 4)")) << host.Host->Stderr();
    EXPECT_EQ(host.Stop(), 0) << host.Host->Stderr();
}

// The user's keys on the real window: a tag added, then Save As through
// the program's own file dialog writes the configuration where the user
// typed, and the window goes on with it.
TEST(WindowedHostTest, SaveAsWritesTheChangedConfigurationToTheTypedFile)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    test::TWindowedHost window;
    ASSERT_TRUE(window.X.Started());
    const test::TempDir& root = window.Root;
    const test::TXServer& x = window.X;
    const std::string data = window.Data();
    const std::string config = window.Launch(kConfiguration);
    test::THostProcess& host = *window.Host;
    const auto titled = [&](const std::string& title) { return window.Titled(title); };
    ASSERT_TRUE(titled("OPC сервер (Тегов: 2)")) << host.Stderr();
    const auto run = [&](const std::string& args) { return window.Keys(args); };
    ASSERT_TRUE(window.FocusMain());
    ASSERT_TRUE(run("key --delay 100 Down Right Right Right Right"));
    ASSERT_TRUE(run("key Menu"));
    ASSERT_TRUE(run("sleep 1 key --delay 100 Down Return"));
    ASSERT_TRUE(titled("Настройки тега")) << host.Stderr();
    ASSERT_TRUE(run("key Return"));
    ASSERT_TRUE(titled("OPC сервер (Тегов: 3)")) << host.Stderr();

    const std::string copy = root.File("copy"); // the dialog adds ".cfx"
    ASSERT_TRUE(run("search --sync --onlyvisible --name '^OPC' windowfocus --sync key ctrl+shift+s"));
    ASSERT_TRUE(titled("Сохранить как")) << ::testing::PrintToString(x.WindowNames()) << host.Stderr();
    ASSERT_TRUE(run("sleep 1 type --delay 20 '" + copy + "'"));
    ASSERT_TRUE(run("key Return"));
    const auto tags = [](const std::string& text) {
        size_t count = 0;
        const std::string mark = "group=\"Котёл\""; // the user tags of the group
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            ++count;
        return count;
    };
    EXPECT_TRUE(test::WaitForScreen([&] { return tags(test::ReadFile(copy + ".cfx")) == 3; }))
        << test::ReadFile(copy + ".cfx") << host.Stderr();
    EXPECT_EQ(tags(test::ReadFile(config)), 2u) << "the old file stays as it was";
    EXPECT_TRUE(test::WaitForLogText(data, "Сохранение конфигурации в файл: " + copy + ".cfx", kWaitMs));

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

// A configuration with a password opens locked in the real program: the
// tag group offers no popup. The protection command asks for the password
// and its dialog unlocks editing; then the popup adds a tag.
TEST(WindowedHostTest, AProtectedConfigurationOpensLockedUntilThePasswordUnlocksIt)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    test::TWindowedHost window;
    ASSERT_TRUE(window.X.Started());
    std::string locked = kConfiguration;
    locked.replace(0, 6, "<root password=\"Key-42\" blocked=\"0\">");
    window.Launch(locked);
    test::THostProcess& host = *window.Host;
    const auto titled = [&](const std::string& title, int timeoutMs = kWaitMs) { return window.Titled(title, timeoutMs); };
    ASSERT_TRUE(titled("OPC сервер (Тегов: 2)")) << host.Stderr();
    const auto run = [&](const std::string& args) { return window.Keys(args); };
    const auto addTag = [&] {
        return run("search --sync --onlyvisible --name '^OPC' windowfocus --sync") &&
               run("key --delay 100 Home Down Right Right Right Right") && run("key Menu") &&
               run("sleep 1 key --delay 100 Down Return");
    };

    // Locked: no popup, so no tag editor.
    ASSERT_TRUE(addTag());
    EXPECT_FALSE(titled("Настройки тега", 3000)) << "editing is locked";
    ASSERT_TRUE(run("key Escape"));

    // File menu, "Защита конфигурации...", the password, then the lock button.
    ASSERT_TRUE(run("search --sync --onlyvisible --name '^OPC' windowfocus --sync mousemove --window %1 20 10 click 1"));
    ASSERT_TRUE(run("sleep 1 key --delay 100 Down Down Down Down Return"));
    ASSERT_TRUE(titled("Управление защитой")) << host.Stderr();
    ASSERT_TRUE(run("sleep 1 type --delay 30 'Key-42'"));
    ASSERT_TRUE(run("key Return"));
    ASSERT_TRUE(run("sleep 1 key --delay 100 Tab Tab Tab Tab space"));
    ASSERT_TRUE(run("key Escape"));
    EXPECT_TRUE(window.Gone("Управление защитой"));

    ASSERT_TRUE(addTag());
    ASSERT_TRUE(titled("Настройки тега")) << host.Stderr();
    ASSERT_TRUE(run("key Return"));
    EXPECT_TRUE(titled("OPC сервер (Тегов: 3)")) << host.Stderr();

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

// With a system tray on the desktop: closing the window while polling runs
// hides it to the tray (polling goes on), and a double click on the tray
// icon shows it again.
TEST(WindowedHostTest, ClosingWhilePollingHidesToTheTrayAndTheIconBringsTheWindowBack)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0 || !std::filesystem::exists("/usr/bin/trayer"))
        GTEST_SKIP() << "xdotool or trayer is missing (scripts/setup installs them)";
    test::TempDir root;
    test::TXServer x(root.File("xvfb.log"));
    ASSERT_TRUE(x.Started());
    const auto shown = [&](const std::string& title) {
        const auto names = x.WindowNames();
        return std::find(names.begin(), names.end(), title) != names.end();
    };
    // The tray manager: a panel in the top right corner, one icon wide.
    test::TPeerProcess tray;
    ASSERT_TRUE(tray.Start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                            "32", "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"},
                           {"DISPLAY=" + x.Display(), "HOME=" + root.Path()}, root.File("trayer.log"), true,
                           [&] { return shown("panel"); }))
        << test::ReadFile(root.File("trayer.log"));

    const std::string data = root.File("data");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(root.File("config/autostart"));
    test::WriteFile(root.File("config/autostart/quarn.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Quarn\nExec=\"" QUARNHOST_PATH "\"\n");
    const std::string config = root.File("plant.cfx");
    test::WriteFile(config, kConfiguration);
    const test::TEnvironment env = {{"PATH", "/usr/bin:/bin"},          {"HOME", root.Path()},
                                    {"XDG_CONFIG_HOME", root.File("config")}, {"XDG_RUNTIME_DIR", root.File("xdg")},
                                    {"QUARN_DATA_DIR", data},              {"QUARN_RUN_DIR", root.File("run")},
                                    {"QUARN_DBUS_SERVICE_DIR", root.File("dbus")}, {"DISPLAY", x.Display()}};
    test::THostProcess host(QUARNHOST_PATH, {"-CONFIG:" + config}, env, root.File("out"));
    const std::string title = "OPC сервер (Тегов: 2)";
    ASSERT_TRUE(test::WaitForScreen([&] { return shown(title) || !host.Running(); })) << host.Stderr();
    ASSERT_TRUE(host.Running()) << host.Stderr();
    ASSERT_TRUE(test::WaitForLogText(data, "Запуск опроса устройств", kWaitMs));

    const std::string xdotool = "LC_ALL=C.UTF-8 DISPLAY=" + x.Display() + " timeout 20 xdotool ";
    const auto run = [&](const std::string& args) { return std::system((xdotool + args).c_str()) == 0; };
    // The window's close box.
    const unsigned long window = FindWindow(x.Display(), "^OPC");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(SendDeleteWindow(x.Display(), window));
    EXPECT_TRUE(test::WaitForScreen([&] { return !shown(title) || !host.Running(); })) << "the window stays on the screen";
    ASSERT_TRUE(host.Running()) << host.Stderr();

    // The icon sits in the panel; a double click on it.
    ASSERT_TRUE(run("search --sync --onlyvisible --name '^panel$' mousemove --window %1 16 16 click --repeat 2 --delay 80 1"));
    EXPECT_TRUE(test::WaitForScreen([&] { return shown(title) || !host.Running(); })) << host.Stderr();
    EXPECT_TRUE(shown(title));

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
    const std::vector<std::string> lines = test::AppLogTexts(data);
    EXPECT_EQ(CountLines(lines, "Запуск опроса устройств"), 1u) << "hiding leaves polling running";
    EXPECT_EQ(CountLines(lines, "Останов опроса устройств"), 1u);
    tray.Stop(2000);
}

} // namespace quarn
