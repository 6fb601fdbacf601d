// The real program with its window on a virtual X server.
#include "tests/app/WindowedHostSupport.h"
#include "tests/app/WindowsOnBus.h"
#include "tests/app/HostProcess.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/SessionManager.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quarn {

namespace {

constexpr int kWaitMs = test::kWindowWaitMs;
const std::string kTagDialog = "Настройки тега";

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

// An icon has been put into the tray's panel: a window of its own, mapped,
// somewhere below the panel.
bool HoldsAnIcon(const std::string& display, unsigned long panel)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool found = false;
    std::vector<Window> below = {panel};
    while (!below.empty() && !found) {
        const Window at = below.back();
        below.pop_back();
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, at, &root, &parent, &children, &count))
            continue;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable) {
                XClassHint hint{};
                if (XGetClassHint(x, children[i], &hint)) {
                    found = found || std::string(hint.res_name ? hint.res_name : "") == "Quarnhost";
                    XFree(hint.res_name);
                    XFree(hint.res_class);
                }
                below.push_back(children[i]);
            }
        }
        if (children)
            XFree(children);
    }
    XSync(x, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x);
    return found;
}

const char kConfiguration[] =
    "<root><channels/><mqttbrokers/><groups><group name=\"Цех\" parent=\"\"/></groups><devices>"
    "<device type=\"simulation\" name=\"Котельная\" owner=\"Цех\"><groups><group name=\"Котёл\" parent=\"\"/></groups>"
    "<tags><tag name=\"Температура\" type=\"5\" group=\"Котёл\"/><tag name=\"Давление\" type=\"5\" group=\"Котёл\"/>"
    "</tags></device></devices></root>";

class WindowedHostTest : public test::TWindowsOnBusTest {
protected:
    // The program in edit mode over kConfiguration.
    bool StartKeyed() { return Launch(kConfiguration, "OPC сервер (Тегов: 2)"); }
};

} // namespace

// Autostart set: the window opens with polling running, its title counts
// the user tags, and SIGTERM closes it, stopping polling first.
TEST_F(WindowedHostTest, AutostartStartsPollingAndSigtermEndsTheRunCleanly)
{
    test::TWindowedHost& window = Window;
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
TEST_F(WindowedHostTest, WithoutAutostartTheWindowWaitsInEditMode)
{
    test::TWindowedHost& window = Window;
    const std::string data = window.Data();
    window.Launch(kConfiguration);
    test::THostProcess& host = *window.Host;
    EXPECT_TRUE(window.Titled("OPC сервер (Тегов: 2)")) << host.Stderr();
    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
    EXPECT_EQ(CountLines(test::AppLogTexts(data), "Запуск опроса устройств"), 0u);
}

// A user's keys on the real window: the tag group's popup menu adds a tag
// named as typed, and the title counts it.
TEST_F(WindowedHostTest, TheTagGroupPopupAddsATagTypedByTheUser)
{
    ASSERT_TRUE(StartKeyed()) << Why();
    // Down the tree to the tag group Цех > Котельная > Котёл; its popup's
    // first item is the tag editor: a name, OK.
    ASSERT_TRUE(Keys(Main(), "Down Right Right Right Right"));
    ASSERT_TRUE(OpenPopup(Main())) << Why();
    ASSERT_TRUE(InPopup("Down Return"));
    ASSERT_TRUE(ClickInto(kTagDialog, "Имя тега")) << Shown();
    ASSERT_TRUE(Type(kTagDialog, "Расход")) << Shown();
    ASSERT_TRUE(Keys(kTagDialog, "Return"));
    EXPECT_TRUE(Window.Titled("OPC сервер (Тегов: 3)")) << Why();
    EXPECT_TRUE(SeenOnBus("Расход")) << Shown();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// Copy and paste by the user's keys on the real window: the tag group
// copied from its popup and pasted onto its own device from the device's
// popup arrives as "Копия Котёл" with both tags.
TEST_F(WindowedHostTest, ATagGroupCopiedAndPastedFromThePopupsBringsItsTags)
{
    ASSERT_TRUE(StartKeyed()) << Why();
    // The tag group Цех > Котельная > Котёл; its popup: "Добавить тег...",
    // then "Вырезать", "Копировать", "Вставить".
    ASSERT_TRUE(Keys(Main(), "Down Right Right Right Right"));
    ASSERT_TRUE(OpenPopup(Main())) << Why();
    ASSERT_TRUE(InPopup("Down Down Down Return"));
    // Up to the device; its popup: "Изменить устройство...", "Вставить".
    ASSERT_TRUE(Keys(Main(), "Left"));
    ASSERT_TRUE(OpenPopup(Main())) << Why();
    ASSERT_TRUE(InPopup("Down Down Return"));
    EXPECT_TRUE(Window.Titled("OPC сервер (Тегов: 4)")) << Why();
    EXPECT_TRUE(SeenOnBus("Копия Котёл")) << Shown();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// The user's keys on the real window: a tag added, then Save As through
// the program's own file dialog writes the configuration where the user
// typed, and the window goes on with it.
TEST_F(WindowedHostTest, SaveAsWritesTheChangedConfigurationToTheTypedFile)
{
    ASSERT_TRUE(StartKeyed()) << Why();
    ASSERT_TRUE(Keys(Main(), "Down Right Right Right Right"));
    ASSERT_TRUE(OpenPopup(Main())) << Why();
    ASSERT_TRUE(InPopup("Down Return"));
    ASSERT_TRUE(Keys(kTagDialog, "Return")) << Why();
    ASSERT_TRUE(Window.Titled("OPC сервер (Тегов: 3)")) << Why();

    const std::string copy = Window.Root.File("copy"); // the dialog adds ".cfx"
    ASSERT_TRUE(Keys(Main(), "ctrl+shift+s"));
    ASSERT_TRUE(Type("Сохранить как", copy)) << Shown();
    // The file name's completions come in a list of their own; none is
    // left for "copy", and Return must reach the dialog, not the list.
    ASSERT_TRUE(test::WaitForScreen([&] { return !Window.X.PopupShown(); }, kStepMs)) << Shown();
    ASSERT_TRUE(Keys("Сохранить как", "Return"));
    const auto tags = [](const std::string& text) {
        size_t count = 0;
        const std::string mark = "group=\"Котёл\""; // the user tags of the group
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            ++count;
        return count;
    };
    EXPECT_TRUE(test::WaitForScreen([&] { return tags(test::ReadFile(copy + ".cfx")) == 3; }, kStepMs))
        << test::ReadFile(copy + ".cfx") << Why();
    EXPECT_EQ(tags(test::ReadFile(Config)), 2u) << "the old file stays as it was";
    EXPECT_TRUE(test::WaitForLogText(Window.Data(), "Сохранение конфигурации в файл: " + copy + ".cfx", kStepMs));
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// A configuration with a password opens locked in the real program: the
// tag group offers no popup. The protection command asks for the password
// and its dialog unlocks editing; then the popup adds a tag.
TEST_F(WindowedHostTest, AProtectedConfigurationOpensLockedUntilThePasswordUnlocksIt)
{
    std::string locked = kConfiguration;
    locked.replace(0, 6, "<root password=\"Key-42\" blocked=\"0\">");
    ASSERT_TRUE(Launch(locked, "OPC сервер (Тегов: 2)")) << Why();
    const std::string protection = "Управление защитой";

    // Locked: the popup key on the tag group opens nothing. (Only a wait
    // can show that nothing comes; a late popup would pass, never fail.)
    ASSERT_TRUE(Keys(Main(), "Down Right Right Right Right Menu"));
    EXPECT_FALSE(test::WaitForScreen([&] { return Window.X.PopupShown(); }, 3000)) << "editing is locked";

    // "Файл" > "Защита конфигурации...": the password, then the dialog's
    // unlock button, then it is closed.
    ASSERT_TRUE(Active(Main()));
    ASSERT_TRUE(OpenPopup(Main(), ClickArgs(A11y.CentreOf(Main(), "Файл")))) << Shown();
    ASSERT_TRUE(InPopup("Down Down Down Down Return"));
    ASSERT_TRUE(Type(protection, "Key-42", true)) << Shown();
    ASSERT_TRUE(Keys(protection, "Return"));
    ASSERT_TRUE(SeenOnBus("Разблокировать редактирование")) << Shown();
    ASSERT_TRUE(Do(protection, ClickArgs(A11y.CentreOf(protection, "Разблокировать редактирование")))) << Shown();
    ASSERT_TRUE(SeenOnBus("Блокировать редактирование")) << Shown();
    ASSERT_TRUE(Keys(protection, "Escape"));
    EXPECT_TRUE(Window.Gone(protection)) << Why();

    ASSERT_TRUE(Keys(Main(), "Home Down Right Right Right Right"));
    ASSERT_TRUE(OpenPopup(Main())) << Why();
    ASSERT_TRUE(InPopup("Down Return"));
    ASSERT_TRUE(Keys(kTagDialog, "Return")) << Why();
    EXPECT_TRUE(Window.Titled("OPC сервер (Тегов: 3)")) << Why();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// With a system tray on the desktop: closing the window while polling runs
// hides it to the tray (polling goes on), and a double click on the tray
// icon shows it again.
TEST_F(WindowedHostTest, ClosingWhilePollingHidesToTheTrayAndTheIconBringsTheWindowBack)
{
    if (!std::filesystem::exists("/usr/bin/trayer"))
        GTEST_SKIP() << "trayer is missing (scripts/setup installs it)";
    const test::TXServer& x = Window.X;
    // The tray manager: a panel in the top right corner, one icon wide.
    test::TPeerProcess tray;
    ASSERT_TRUE(tray.Start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                            "32", "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"},
                           {"DISPLAY=" + x.Display(), "HOME=" + Window.Root.Path()}, Window.Root.File("trayer.log"),
                           true, [&] { return Window.Shown("panel"); }))
        << test::ReadFile(Window.Root.File("trayer.log"));

    const std::string data = Window.Data();
    std::filesystem::create_directories(Window.Root.File("config/autostart"));
    test::WriteFile(Window.Root.File("config/autostart/quarn.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Quarn\nExec=\"" QUARNHOST_PATH "\"\n");
    const std::string title = "OPC сервер (Тегов: 2)";
    ASSERT_TRUE(Launch(kConfiguration, title)) << Why();
    ASSERT_TRUE(test::WaitForLogText(data, "Запуск опроса устройств", kWaitMs));
    const unsigned long panel = FindWindow(x.Display(), "^panel$");
    ASSERT_NE(panel, 0u);
    ASSERT_TRUE(test::WaitForScreen([&] { return HoldsAnIcon(x.Display(), panel); }, kStepMs)) << "no icon in the tray";

    // The window's close box.
    const unsigned long window = FindWindow(x.Display(), "^OPC");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(SendDeleteWindow(x.Display(), window));
    EXPECT_TRUE(Window.Gone(title, kStepMs)) << "the window stays on the screen";
    ASSERT_TRUE(Window.Host->Running()) << Why();

    // A double click on the icon in the panel.
    ASSERT_TRUE(Window.Keys("search --sync --onlyvisible --name '^panel$' mousemove --window %1 16 16 click --repeat 2 "
                            "--delay 80 1"));
    EXPECT_TRUE(Window.Titled(title, kStepMs)) << Why();
    EXPECT_TRUE(Window.Shown(title));

    EXPECT_EQ(Window.Stop(), 0) << Why();
    const std::vector<std::string> lines = test::AppLogTexts(data);
    EXPECT_EQ(CountLines(lines, "Запуск опроса устройств"), 1u) << "hiding leaves polling running";
    EXPECT_EQ(CountLines(lines, "Останов опроса устройств"), 1u);
    tray.Stop(2000);
}

// The desktop session ends while polling runs: the program logs it and lets
// the session end (no cancel); at the session manager's last word it stops
// polling and exits instead of hiding its window.
TEST_F(WindowedHostTest, TheSessionsEndIsLoggedAllowedAndEndsThePollingProgram)
{
    test::TWindowedHost& window = Window;
    test::TSessionManager session;
    ASSERT_FALSE(session.Address().empty()) << session.Error();
    const std::string data = window.Data();
    std::filesystem::create_directories(window.Root.File("config/autostart"));
    test::WriteFile(window.Root.File("config/autostart/quarn.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Quarn\nExec=\"" QUARNHOST_PATH "\"\n");
    window.Launch(kConfiguration, "plant.cfx", {{"SESSION_MANAGER", session.Address()}});
    test::THostProcess& host = *window.Host;
    ASSERT_TRUE(window.Titled("OPC сервер (Тегов: 2)")) << host.Stderr();
    ASSERT_TRUE(test::WaitForLogText(data, "Запуск опроса устройств", kWaitMs)) << host.Stderr();
    ASSERT_TRUE(session.WaitForClient(kWaitMs)) << "the program never joined the session; " << host.Stderr();

    EXPECT_EQ(session.EndSession(kWaitMs), std::optional<bool>(true)) << "the program must let the session end";
    EXPECT_TRUE(test::WaitForLogText(data, "Завершение работы Windows", kWaitMs)) << host.Stderr();
    EXPECT_TRUE(host.Running()) << "the program waits for the session's last word";
    ASSERT_TRUE(session.Die());
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
    EXPECT_TRUE(session.WaitForClientGone(kWaitMs));
    const std::vector<std::string> lines = test::AppLogTexts(data);
    EXPECT_EQ(CountLines(lines, "Завершение работы Windows"), 1u);
    EXPECT_EQ(CountLines(lines, "Останов опроса устройств"), 1u);
    EXPECT_EQ(CountLines(lines, "Ошибка"), 0u);
}

} // namespace quarn
