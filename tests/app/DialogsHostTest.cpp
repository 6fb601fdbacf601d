// The settings dialog and the small windows of the real program, driven
// with keys on a virtual X server.
#include "foundation/InstanceLocks.h"
#include "gui/main/SmallWindows.h"
#include "platform/Guid.h"
#include "opc/interfaces/OpcIds.h"
#include "foundation/Registry.h"
#include "tests/app/WindowsOnBus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

constexpr int kWaitMs = test::kWindowWaitMs;

const char kConfiguration[] =
    "<root><channels/><mqttbrokers/><groups/><devices>"
    "<device type=\"simulation\" name=\"Котельная\"><groups><group name=\"Котёл\" parent=\"\"/></groups>"
    "<tags><tag name=\"Температура\" type=\"5\" group=\"Котёл\"/></tags></device></devices></root>";

bool WaitFor(const std::function<bool()>& done) { return test::WaitForScreen(done, kWaitMs, 20); }

class DialogsHostTest : public test::TWindowsOnBusTest {
protected:
    DialogsHostTest() : FRunDir("QUARN_RUN_DIR", Window.Root.File("run"))
    {
        for (const char* folder : {"data", "run", "bin", "config"})
            std::filesystem::create_directories(Window.Root.File(folder));
    }

    void Start()
    {
        ASSERT_TRUE(Launch(kConfiguration, "OPC сервер (Тегов: 1)", {{"PATH", Window.Root.File("bin") + ":/usr/bin:/bin"}}))
            << Why();
    }
    // Работа > Настройки... from the keyboard: Alt takes the menu bar.
    void OpenSettings()
    {
        MenuCommand(4, 5);
        // The modal dialog takes the focus from its owner.
        ASSERT_TRUE(Active("Настройки")) << Why();
    }
    // A command of the menu bar: Alt, Right to the menu, Down opens it on
    // its first item, Down to the item.
    void MenuCommand(int menu, int item)
    {
        std::string keys = "key --delay 50 alt";
        for (int i = 0; i < menu; ++i)
            keys += " Right";
        ASSERT_TRUE(OpenPopup(Main(), keys + " Down")) << Why();
        std::string inMenu;
        for (int i = 0; i < item; ++i)
            inMenu += "Down ";
        ASSERT_TRUE(InPopup(inMenu + "Return"));
    }
    std::vector<std::string> LogLines() { return test::AppLogTexts(Window.Data()); }

    test::ScopedEnv FRunDir;
};

// A systemctl of shell built-ins: "activating" until the third query and
// the file "ready" (made by the test's service once it holds its lock),
// then "active" until a stop was asked for, then "inactive". It keeps its
// count and the commands it was given next to itself.
std::string StandInSystemctl(const std::string& folder)
{
    return "#!/bin/sh\n"
           "case \"$*\" in\n"
           "*is-enabled*) echo disabled; exit 1 ;;\n"
           "*show*) n=0; [ -f '" + folder + "/queries' ] && read n < '" + folder + "/queries'; n=$((n+1))\n"
           "  echo $n > '" + folder + "/queries'\n"
           "  state=activating; [ $n -ge 3 ] && [ -f '" + folder + "/ready' ] && state=active\n"
           "  if [ -f '" + folder + "/commands' ]; then while read line; do case $line in *stop*) state=inactive ;; esac; "
           "done < '" + folder + "/commands'; fi\n"
           "  printf 'LoadState=loaded\\nActiveState=%s\\n' $state ;;\n"
           "*start*|*stop*) echo \"$*\" >> '" + folder + "/commands'; exit 0 ;;\n"
           "*) exit 1 ;;\n"
           "esac\n";
}

} // namespace

TEST_F(DialogsHostTest, LogsTurnedOffAndAppliedStopTheLogAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    // The page's first control is "Включить протоколирование"; Enter applies.
    ASSERT_TRUE(Keys("Настройки", "Tab space Return"));
    ASSERT_TRUE(WaitFor([&] {
        return test::ReadFile(Window.Root.File("data/settings.xml")).find("<enablelogs>0") != std::string::npos;
    })) << test::ReadFile(Window.Root.File("data/settings.xml"));
    EXPECT_EQ(Window.Stop(), 0) << Why();
    const std::vector<std::string> lines = LogLines();
    EXPECT_FALSE(lines.empty()) << "logged until then";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Останов Quarn сервер") != std::string::npos; }),
              0)
        << "nothing is logged after Применить";
}

// The service mode registered and a systemctl on PATH that reports the
// service running after three queries: "Старт" waits for it with the
// window's lock let go, then offers "Стоп", which waits until the
// service's process has let its own lock go.
TEST_F(DialogsHostTest, StartWaitsForTheServiceThenStopIsOffered)
{
    const std::string bin = Window.Root.File("bin");
    test::WriteFile(bin + "/systemctl", StandInSystemctl(bin));
    chmod((bin + "/systemctl").c_str(), 0755);
    TRegistry store(Window.Root.File("config/quarn/registry.xml"));
    store.WriteValue("AppID\\" + GUIDToString(CLSID_QuarnServer), "RunAs", "nt authority\\system");
    store.Save();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    // The service's process: holds its lock from its start to its stop.
    std::atomic<bool> done{false};
    std::vector<bool> windowLockWhileStarting;
    std::thread service([&] {
        std::unique_ptr<TInstanceLock> lock;
        while (!done) {
            const std::string commands = test::ReadFile(bin + "/commands");
            if (windowLockWhileStarting.empty() && std::filesystem::exists(bin + "/queries")) {
                windowLockWhileStarting.push_back(GUIInstanceRunning());
                lock = CreateSecuredMutex(kServiceLockName);
                test::WriteFile(bin + "/ready", "");
            }
            if (lock && commands.find("stop") != std::string::npos)
                lock.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto focusOn = [&](const std::string& name) {
        return test::WaitForScreen(
            [&] {
                const auto focused = A11y.Focused();
                return focused && focused->Name == name;
            },
            kStepMs, 100);
    };
    // The second page; once the service's state is known "Старт" takes
    // input: the chosen mode, "Запуск", "Старт".
    const bool keyed = Keys("Настройки", "ctrl+Tab") &&
                       test::WaitForScreen([&] { return A11y.Enabled("Настройки", "Старт"); }, kStepMs, 100) &&
                       Keys("Настройки", "Tab Tab Tab") && focusOn("Старт") && Keys("Настройки", "space");
    const bool started = keyed && WaitFor([&] {
        return std::filesystem::exists(bin + "/ready") && std::stoi("0" + test::ReadFile(bin + "/queries")) >= 3;
    });
    // A disabled "Старт" hands the focus on to "Стоп".
    const bool stopFocused = keyed && focusOn("Стоп");
    const bool stopped = stopFocused && Keys("Настройки", "space") && WaitFor([&] {
        return test::ReadFile(bin + "/commands").find("stop") != std::string::npos && GUIInstanceRunning();
    });
    done = true;
    service.join();
    EXPECT_TRUE(keyed) << Shown();
    EXPECT_TRUE(started) << test::ReadFile(bin + "/queries");
    EXPECT_TRUE(stopFocused) << Shown();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(test::ReadFile(bin + "/commands"),
              "--no-block start -- quarnservice.service\n--no-block stop -- quarnservice.service\n");
    EXPECT_EQ(windowLockWhileStarting, std::vector<bool>{false}) << "the window let its lock go for the start";
    EXPECT_TRUE(GUIInstanceRunning()) << "and took it back";
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// Работа > Статистика and Устройства по каналам open their windows beside
// the main window; Справка > О программе... its modal box.
TEST_F(DialogsHostTest, TheSmallWindowsOpenFromTheMenus)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(MenuCommand(4, 6));
    EXPECT_TRUE(Window.Titled("Статистика", kStepMs)) << Why();
    ASSERT_NO_FATAL_FAILURE(MenuCommand(4, 7));
    EXPECT_TRUE(Window.Titled("Устройства по каналам", kStepMs)) << Why();
    ASSERT_NO_FATAL_FAILURE(MenuCommand(5, 1));
    ASSERT_TRUE(Keys(AboutCaption(), "Escape")) << Why();
    EXPECT_TRUE(Window.Gone(AboutCaption(), kStepMs));
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
