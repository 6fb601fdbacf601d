// The settings dialog and the small windows of the real program, driven
// with keys on a virtual X server.
#include "foundation/InstanceLocks.h"
#include "gui/main/SmallWindows.h"
#include "platform/Guid.h"
#include "platform/opc/OpcIds.h"
#include "platform/registry/Registry.h"
#include "tests/app/WindowedHostSupport.h"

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

class DialogsHostTest : public ::testing::Test {
protected:
    DialogsHostTest() : FX(FRoot.File("xvfb.log")), FRunDir("QUARN_RUN_DIR", FRoot.File("run"))
    {
        for (const char* folder : {"data", "run", "bin", "config"})
            std::filesystem::create_directories(FRoot.File(folder));
        test::WriteFile(FRoot.File("plant.cfx"), kConfiguration);
    }

    void Start()
    {
        test::TEnvironment env = test::WindowedEnvironment(FRoot, FX.Display());
        env["PATH"] = FRoot.File("bin") + ":/usr/bin:/bin";
        FHost = std::make_unique<test::THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + FRoot.File("plant.cfx")},
                                                     env, FRoot.File("out"));
        ASSERT_TRUE(Titled("OPC сервер (Тегов: 1)")) << FHost->Stderr();
    }
    bool Titled(const std::string& title)
    {
        return WaitFor([&] { return test::WindowShown(FX, title) || !FHost->Running(); }) && FHost->Running();
    }
    bool Keys(const std::string& args) { return test::Xdotool(FX, args); }
    // Работа > Настройки... from the keyboard: Alt takes the menu bar.
    void OpenSettings()
    {
        MenuCommand(4, 5);
        // The modal dialog takes the focus from its owner.
        ASSERT_TRUE(Titled("Настройки")) << FHost->Stderr();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // A command of the menu bar: Alt, Right to the menu, Down to the item.
    void MenuCommand(int menu, int item)
    {
        ASSERT_TRUE(test::FocusMainWindow(FX));
        std::string keys = "key --delay 150 alt";
        for (int i = 0; i < menu; ++i)
            keys += " Right";
        for (int i = 0; i <= item; ++i)
            keys += " Down";
        ASSERT_TRUE(Keys(keys + " Return"));
    }
    std::vector<std::string> LogLines() { return test::AppLogTexts(FRoot.File("data")); }

    test::TempDir FRoot;
    test::TXServer FX;
    test::ScopedEnv FRunDir;
    std::unique_ptr<test::THostProcess> FHost;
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
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(FX.Started());
    Start();
    OpenSettings();
    // The page's first control is "Включить протоколирование"; Enter applies.
    ASSERT_TRUE(Keys("key --delay 150 Tab space Return"));
    ASSERT_TRUE(WaitFor([&] {
        return test::ReadFile(FRoot.File("data/settings.xml")).find("<enablelogs>0") != std::string::npos;
    })) << test::ReadFile(FRoot.File("data/settings.xml"));
    ASSERT_TRUE(FHost->Signal(SIGTERM));
    EXPECT_EQ(FHost->Wait(kWaitMs), 0) << FHost->Stderr();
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
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(FX.Started());
    const std::string bin = FRoot.File("bin");
    test::WriteFile(bin + "/systemctl", StandInSystemctl(bin));
    chmod((bin + "/systemctl").c_str(), 0755);
    TRegistry store(FRoot.File("config/quarn/registry.xml"));
    store.WriteValue("AppID\\" + GUIDToString(CLSID_QuarnServer), "RunAs", "nt authority\\system");
    store.Save();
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
    Start();
    OpenSettings();
    // The second page; the chosen mode, "Запуск", "Старт".
    ASSERT_TRUE(Keys("key --delay 150 ctrl+Tab Tab Tab Tab space"));
    const bool started = WaitFor([&] {
        return std::filesystem::exists(bin + "/ready") && std::stoi("0" + test::ReadFile(bin + "/queries")) >= 3;
    });
    // A disabled "Старт" hands the focus on to "Стоп".
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(Keys("key space"));
    const bool stopped = WaitFor([&] {
        return test::ReadFile(bin + "/commands").find("stop") != std::string::npos && GUIInstanceRunning();
    });
    done = true;
    service.join();
    EXPECT_TRUE(started) << test::ReadFile(bin + "/queries");
    EXPECT_TRUE(stopped);
    EXPECT_EQ(test::ReadFile(bin + "/commands"),
              "--no-block start -- quarnservice.service\n--no-block stop -- quarnservice.service\n");
    EXPECT_EQ(windowLockWhileStarting, std::vector<bool>{false}) << "the window let its lock go for the start";
    EXPECT_TRUE(GUIInstanceRunning()) << "and took it back";
    ASSERT_TRUE(FHost->Signal(SIGTERM));
    EXPECT_EQ(FHost->Wait(kWaitMs), 0) << FHost->Stderr();
}

// Работа > Статистика and Устройства по каналам open their windows beside
// the main window; Справка > О программе... its modal box.
TEST_F(DialogsHostTest, TheSmallWindowsOpenFromTheMenus)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(FX.Started());
    Start();
    MenuCommand(4, 6);
    EXPECT_TRUE(Titled("Статистика")) << FHost->Stderr();
    MenuCommand(4, 7);
    EXPECT_TRUE(Titled("Устройства по каналам")) << FHost->Stderr();
    MenuCommand(5, 1);
    EXPECT_TRUE(Titled(AboutCaption())) << FHost->Stderr();
    ASSERT_TRUE(Keys("key Escape"));
    EXPECT_TRUE(WaitFor([&] { return !test::WindowShown(FX, AboutCaption()); }));
    ASSERT_TRUE(FHost->Signal(SIGTERM));
    EXPECT_EQ(FHost->Wait(kWaitMs), 0) << FHost->Stderr();
}

} // namespace quarn
