// Quarnhost started as a child process, with data, run-time and unit
// folders of the test's own.
#include "platform/Guid.h"
#include "platform/LockedFile.h"
#include "opc/interfaces/OpcIds.h"
#include "foundation/Registry.h"
#include "tests/app/HostProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/NetPeers.h"
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quarn {

namespace {

constexpr int kStartMs = 20000; // generous: the machine may be busy with other tests
constexpr int kStopMs = 20000;
// Passing such a check costs the full time, so the value is kept small.
constexpr int kQuietMs = 300;   // how long "nothing more comes" is watched

using test::TEnvironment;
using test::THostProcess;
using test::TNotifyListener;

// Compares whole texts; ContainsStart serves lines whose end varies or does not matter.
bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool ContainsStart(const std::vector<std::string>& texts, const std::string& start)
{
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); });
}

// Tests start one or more host processes that share the run folder below FRoot and so compete for
// the same locks, while separate data folders keep their logs apart. BaseEnv is the common ground;
// ServiceEnv and WindowedEnv add what selects the mode. Results are read from locks, notify
// messages, exit codes and the log files.
class HostTest : public ::testing::Test {
protected:
    HostTest()
    {
        std::filesystem::create_directories(FRoot.File("xdg"));
        chmod(FRoot.File("xdg").c_str(), 0700);
    }

    std::string Data(const std::string& name = "data") const { return FRoot.File(name); }
    std::string RunDir() const { return FRoot.File("run"); }
    // The locks are probed from the test process with IsFileLockedByOther; the mere existence of
    // such a file says nothing about its holder.
    std::string Lock(const std::string& name) const { return RunDir() + "/" + name + ".lock"; }

    // Nothing of the machine is touched: the folders, the group and the
    // group's creation are the test's own.
    TEnvironment BaseEnv(const std::string& data = "data") const
    {
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", FRoot.Path()},
                {"QUARN_DATA_DIR", Data(data)},
                {"QUARN_RUN_DIR", RunDir()},
                {"QUARN_UNIT_DIR", FRoot.File("units")},
                {"QUARN_TMPFILES_DIR", FRoot.File("tmpfiles.d")},
                {"QUARN_DBUS_POLICY_DIR", FRoot.File("system.d")},
                {"QUARN_DBUS_INTERFACES_DIR", FRoot.File("interfaces")},
                {"QUARN_GROUP", TestGroup()},
                {"QUARN_GROUPADD", GroupAdd()},
                {"XDG_RUNTIME_DIR", FRoot.File("xdg")}};
    }
    // An existing group that stands in for the program's own.
    static std::string TestGroup()
    {
        const struct group* users = getgrnam("users");
        // Where there is no "users" group, the name of group 0 is taken.
        return users ? "users" : getgrgid(0)->gr_name;
    }
    static gid_t TestGid() { return getgrnam(TestGroup().c_str())->gr_gid; }
    // A groupadd of the test's own: it writes its arguments into
    // "groupadd.args" and does what Behaviour says.
    std::string GroupAdd(const std::string& behaviour = "exit 1") const
    {
        // The hash puts each behaviour into a script of its own, so a second call with the same
        // text finds the script and leaves it alone.
        const std::string path = FRoot.File("groupadd-" + std::to_string(std::hash<std::string>()(behaviour)));
        if (!std::filesystem::exists(path)) {
            // Arguments are appended one per line before the behaviour runs, so they are on record
            // even when the script then fails. The default behaviour, exit 1, makes an unexpected
            // attempt to create a group fail.
            test::WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + FRoot.File("groupadd.args") + "\n" + behaviour + "\n");
            chmod(path.c_str(), 0755);
        }
        return path;
    }
    // No display: the service runs in the foreground. Its bus is a socket
    // that is not there (not the machine's system bus), so it says so.
    TEnvironment ServiceEnv(const TNotifyListener& notify, const std::string& data = "data") const
    {
        TEnvironment env = BaseEnv(data);
        env["NOTIFY_SOCKET"] = notify.Path();
        // Both additions point below FRoot: the listener's socket, and a bus address where nothing
        // listens.
        env["QUARN_DBUS_ADDRESS"] = NoBus();
        return env;
    }
    std::string NoBus() const { return "unix:path=" + FRoot.File("no-bus"); }
    // A service's lines without the one line about its missing bus, which
    // comes while the polling thread starts, before or after its line.
    std::vector<std::string> WithoutNoBusLine(std::vector<std::string> texts) const
    {
        const std::string line = "Шина D-Bus недоступна, OPC клиенты других процессов не обслуживаются: the message bus " +
                                 NoBus() + " cannot be reached: No such file or directory";
        // The line must be there exactly once. It is then taken out of the copy, so that the
        // remaining lines can be compared in order.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1) << ::testing::PrintToString(texts);
        texts.erase(std::remove(texts.begin(), texts.end(), line), texts.end());
        return texts;
    }
    TEnvironment WindowedEnv(const std::string& data = "data") const
    {
        TEnvironment env = BaseEnv(data);
        // Qt's offscreen platform needs no display server, so the windowed mode can run on a
        // machine without one.
        env["QT_QPA_PLATFORM"] = "offscreen";
        return env;
    }

    std::unique_ptr<THostProcess> Start(const std::vector<std::string>& args, const TEnvironment& env,
                                        const std::optional<test::TRunAs>& runAs = std::nullopt)
    {
        // The counter gives each run its own output files, out1, out2 and so on, so one test can
        // read the output of several runs.
        return std::make_unique<THostProcess>(QUARNHOST_PATH, args, env, FRoot.File("out" + std::to_string(++FRuns)),
                                              runAs);
    }
    std::unique_ptr<TNotifyListener> Notify(const std::string& name = "notify")
    {
        return std::make_unique<TNotifyListener>(FRoot.File(name));
    }

    // A service started and ready.
    std::unique_ptr<THostProcess> StartService(TNotifyListener& notify, const std::string& data = "data",
                                               const std::vector<std::string>& args = {})
    {
        // The listener must have no unread messages: the first one taken has to be this service's
        // READY=1.
        auto host = Start(args, ServiceEnv(notify, data));
        EXPECT_EQ(notify.Next(kStartMs), "READY=1");
        return host;
    }
    // A windowed instance that holds its lock.
    std::unique_ptr<THostProcess> StartWindowed(const std::string& data = "data",
                                                const std::vector<std::string>& args = {})
    {
        auto host = Start(args, WindowedEnv(data));
        // The windowed mode sends no readiness message, so the lock is the sign that it is up. The
        // wait also ends when the process does, and the next expectation then reports it.
        EXPECT_TRUE(WaitFor([&] { return IsFileLockedByOther(Lock("quarn")) || !host->Running(); }));
        EXPECT_TRUE(host->Running());
        return host;
    }
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = kStartMs)
    {
        return test::WaitUntil(done, timeoutMs);
    }
    static void Stop(THostProcess& host, int expected = 0)
    {
        // The exit code is compared as an optional, so a host that still runs after the timeout
        // fails here too.
        EXPECT_TRUE(host.Signal(SIGTERM));
        EXPECT_EQ(host.Wait(kStopMs), expected) << host.Stderr();
    }
    // The start-up lines, in order, for the given mode line.
    static void ExpectStartupLines(const std::vector<std::string>& texts, const std::string& modeLine)
    {
        // A failed assertion leaves only this helper; the calling test goes on with the same
        // texts.
        ASSERT_GE(texts.size(), 5u) << ::testing::PrintToString(texts);
        EXPECT_TRUE(texts[0].starts_with("Запуск Quarn, version is (")) << texts[0];
        EXPECT_NE(texts[1].find(", сборка: "), std::string::npos) << texts[1];
        // In a 32 bit build the line is compared with itself, so only 64 bit builds check its
        // text.
        EXPECT_EQ(texts[2], sizeof(void*) == 8 ? "64 битная операционная система" : texts[2]);
        EXPECT_TRUE(texts[3].starts_with("Текущий пользователь: ")) << texts[3];
        EXPECT_EQ(texts[4], modeLine);
    }

    test::TempDir FRoot;
    int FRuns = 0;
};

} // namespace

// The same life cycle is run once for each of the two signals: ready, locks held, stop announced,
// exit code 0, service lock free again and a log that ends with the stop line.
TEST_F(HostTest, TheServiceTellsSystemdWhenItIsReadyAndStopsCleanlyOnTermOrInt)
{
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        // Each pass has its own data folder, so the log read at the end holds one run only:
        // "data15" for SIGTERM and "data2" for SIGINT.
        const std::string data = "data" + std::to_string(signalNumber);
        auto notify = Notify("notify" + std::to_string(signalNumber));
        auto host = StartService(*notify, data, {"-frobnicate", "/INSTALL", "--", ""}); // no switches of ours
        // A ready service holds quarn_service and quarn_setup, and leaves quarn, the lock of the
        // windowed mode, free.
        EXPECT_TRUE(IsFileLockedByOther(Lock("quarn_service")));
        EXPECT_FALSE(IsFileLockedByOther(Lock("quarn")));
        EXPECT_TRUE(IsFileLockedByOther(Lock("quarn_setup")));
        if (signalNumber == SIGTERM) {
            // A log viewer hears the start-up lines from the stream's cache.
            auto viewer = test::TLogStreamClient::WaitConnect(RunDir() + "/QUARNPIPE");
            // Seven frames are the greeting, the list of sources and the five start-up records, so
            // index 6 is the fifth start-up line, the one that names the mode.
            const std::vector<test::TStreamFrame> frames = viewer.Take(7);
            ASSERT_EQ(frames.size(), 7u);
            EXPECT_EQ(frames[6].Text, "Quarn запускается как служба");
        }

        EXPECT_TRUE(host->Signal(signalNumber));
        // The stop must be announced before the process ends. StartService took READY=1 from the
        // queue, so this is the next message.
        EXPECT_EQ(notify->Next(kStopMs), "STOPPING=1");
        EXPECT_EQ(host->Wait(kStopMs), 0) << host->Stderr();
        EXPECT_FALSE(IsFileLockedByOther(Lock("quarn_service")));
        // Read after the exit, when the log is complete.
        const std::vector<std::string> texts = test::AppLogTexts(Data(data));
        ExpectStartupLines(texts, "Quarn запускается как служба");
        EXPECT_EQ(texts.back(), "Останов Quarn сервер");
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Останов Quarn сервер"), 1);
    }
}

// Both instances share the run folder and so the lock quarn. The second has its own data folder,
// which shows how far it got; the first must not be disturbed.
TEST_F(HostTest, AWindowedInstanceParsesItsCommandLineAndASecondOneEndsWithoutAWindow)
{
    const std::string missing = FRoot.File("missing.cfx");
    auto first = StartWindowed("data", {"-Embedding", "-CONFIG:" + missing});

    auto second = Start({"-x"}, WindowedEnv("data2"));
    EXPECT_EQ(second->Wait(kStartMs), 1);
    const std::vector<std::string> secondTexts = test::AppLogTexts(Data("data2"));
    ExpectStartupLines(secondTexts, "Quarn запускается как оконное приложение");
    // Five start-up lines, the lock error and the stop line make seven. The argument "-x" is not
    // among them: the second instance ends before it parses its command line.
    ASSERT_EQ(secondTexts.size(), 7u) << ::testing::PrintToString(secondTexts);
    EXPECT_EQ(secondTexts[5], "Ошибка при создании мьютекса: блокировка " + Lock("quarn") + " занята другим процессом");
    EXPECT_EQ(secondTexts[6], "Останов Quarn сервер");

    EXPECT_TRUE(first->Running());
    // This is the last line expected from the load. Stopping earlier could cut the sequence that
    // is compared below.
    ASSERT_TRUE(test::WaitForLogText(Data(), "Файл \"" + missing + "\" не существует", kStartMs));
    Stop(*first);
    const std::vector<std::string> texts = test::AppLogTexts(Data());
    ExpectStartupLines(texts, "Quarn запускается как оконное приложение");
    // Without a session bus the program says so once and runs on.
    std::vector<std::string> rest(texts.begin() + 5, texts.end());
    // The place of the bus line is left open: it is counted and removed, and the other lines are
    // compared in order.
    EXPECT_EQ(std::erase_if(rest, [](const std::string& t) { return t.starts_with("Шина D-Bus недоступна, "); }), 1u);
    // Each switch is logged as it was written, and its effect follows directly, in the order of
    // the command line.
    EXPECT_EQ(rest, (std::vector<std::string>{"-Embedding", "Запуск через COM интерфейс", "-CONFIG:" + missing,
                                              "Загрузка конфигурации из файла: " + missing,
                                              "Файл \"" + missing + "\" не существует", "Останов Quarn сервер"}));
}

// The service keeps its role while a windowed start beside it only watches: it takes no lock,
// parses no command line and registers nothing, although it was given two switches.
TEST_F(HostTest, AWindowedStartWhileTheServiceRunsBecomesAnObserver)
{
    auto notify = Notify();
    auto service = StartService(*notify);
    auto observer = Start({"-REGSERVER", "-embedding"}, WindowedEnv("observer"));
    ASSERT_TRUE(test::WaitForLogText(Data("observer"),
                                     "OPC сервер уже запущен как системная служба, переход в режим наблюдателя", kStartMs));
    EXPECT_TRUE(observer->Running()); // a window, not a registration run
    EXPECT_FALSE(IsFileLockedByOther(Lock("quarn")));
    EXPECT_TRUE(service->Running());
    // The observer's arrival makes the service send nothing: no STOPPING=1 and no second READY=1.
    EXPECT_EQ(notify->Next(kQuietMs), std::nullopt);

    // The log stream is the service's; the observer does not take it over.
    Stop(*service);
    // Gives the observer time to open the stream itself, so that the absence checked next means
    // something.
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    EXPECT_FALSE(std::filesystem::exists(RunDir() + "/QUARNPIPE"));
    EXPECT_TRUE(observer->Running());
    Stop(*observer);
    const std::vector<std::string> texts = test::AppLogTexts(Data("observer"));
    EXPECT_FALSE(Contains(texts, "-embedding")); // the command line is not parsed
    EXPECT_FALSE(Contains(texts, "Запуск через COM интерфейс"));
    // Nor is anything registered.
    EXPECT_FALSE(std::filesystem::exists(FRoot.File(".config/quarn/registry.xml")));
    EXPECT_FALSE(std::filesystem::exists(FRoot.File(".local/share/dbus-1")));
}

TEST_F(HostTest, WithLoggingOffTheLogStreamStillGreetsItsViewers)
{
    std::filesystem::create_directories(Data());
    // The settings must be in place before the start.
    test::WriteFile(Data() + "/settings.xml", "<root><enablelogs>0</enablelogs></root>");
    auto notify = Notify();
    auto service = StartService(*notify);
    auto viewer = test::TLogStreamClient::WaitConnect(RunDir() + "/QUARNPIPE");
    // The greeting and the sources still come; the start-up records, which follow them when
    // logging is on, must be missing.
    const std::vector<test::TStreamFrame> frames = viewer.Take(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Code, 1u); // greeting
    EXPECT_EQ(frames[1].Code, 2u); // sources
    EXPECT_EQ(viewer.Next(kQuietMs), std::nullopt); // no records
    Stop(*service);
    // FilesStartingWith also gives an empty list when there is no logs folder, so either outcome
    // passes.
    EXPECT_TRUE(test::FilesStartingWith(Data() + "/logs", "quarn_").empty());
}

// The opposite of the observer case: a service does not run beside a windowed instance but ends
// with exit code 1, and the windowed one goes on.
TEST_F(HostTest, AServiceStartWhileAWindowedInstanceRunsIsRefused)
{
    auto windowed = StartWindowed();
    auto notify = Notify();
    auto service = Start({}, ServiceEnv(*notify, "service"));
    EXPECT_EQ(service->Wait(kStartMs), 1);
    // No waiting is needed: the process has ended, so a message it had sent would already be in
    // the socket.
    EXPECT_EQ(notify->Next(0), std::nullopt); // never ready
    const std::vector<std::string> texts = test::AppLogTexts(Data("service"));
    EXPECT_TRUE(Contains(texts, "Ошибка запуска OPC сервера, другой экземпляр приложения работает уже как оконное приложение"))
        << ::testing::PrintToString(texts);
    EXPECT_FALSE(IsFileLockedByOther(Lock("quarn_service")));
    EXPECT_TRUE(windowed->Running());
    Stop(*windowed);
}

// Either process may win the race for the lock, so the test first finds out which one ended and
// then checks the two roles.
TEST_F(HostTest, OfTwoServicesStartedTogetherOnlyOneRuns)
{
    auto notifyA = Notify("notifyA");
    auto notifyB = Notify("notifyB");
    auto a = Start({}, ServiceEnv(*notifyA, "a"));
    auto b = Start({}, ServiceEnv(*notifyB, "b"));
    // Both are started without waiting for readiness, as only one of them can report it.
    ASSERT_TRUE(WaitFor([&] { return !a->Running() || !b->Running(); }));
    THostProcess& loser = a->Running() ? *b : *a;
    THostProcess& winner = a->Running() ? *a : *b;
    // The listener has to match the winner, since each process was given its own socket.
    TNotifyListener& winnerNotify = &winner == a.get() ? *notifyA : *notifyB;
    // The loser was collected by Running, so a zero timeout returns the stored status.
    EXPECT_EQ(loser.Wait(0), 1);
    EXPECT_EQ(winnerNotify.Next(kStartMs), "READY=1");
    const std::vector<std::string> loserTexts = test::AppLogTexts(Data(&loser == a.get() ? "a" : "b"));
    // Only the beginning is compared; the reason after the colon is left open.
    EXPECT_TRUE(ContainsStart(loserTexts, "Ошибка создания мьютекса: ")) << ::testing::PrintToString(loserTexts);
    Stop(winner);
}

// Both modes start at the same moment, and the outcome is open: the test accepts either one giving
// way, but not both at work. Three rounds give the race several chances, each with data folders of
// its own.
TEST_F(HostTest, AServiceAndAWindowedInstanceStartedTogetherNeverBothPoll)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string serviceData = "s" + std::to_string(round);
        const std::string windowedData = "w" + std::to_string(round);
        auto notify = Notify("notify" + std::to_string(round));
        auto service = Start({}, ServiceEnv(*notify, serviceData));
        // The marker is an argument that shows up in the log only when the instance parses its
        // command line, which an observer does not do.
        auto windowed = Start({"-marker"}, WindowedEnv(windowedData));

        bool serviceReady = false;
        ASSERT_TRUE(WaitFor([&] {
            // Next removes the message from the socket, so the flag has to remember it. An empty
            // result differs from the text and leaves the flag as it is.
            if (!serviceReady && notify->Next(0) == std::string("READY=1"))
                serviceReady = true;
            return serviceReady || !service->Running();
        }));
        bool windowedPolls = false;
        ASSERT_TRUE(WaitFor([&] {
            // Three outcomes end the wait: the marker in the log, the observer line, or the end of
            // the process.
            const std::vector<std::string> texts = test::AppLogTexts(Data(windowedData));
            windowedPolls = Contains(texts, "-marker");
            return windowedPolls ||
                   Contains(texts, "OPC сервер уже запущен как системная служба, переход в режим наблюдателя") ||
                   !windowed->Running();
        }));
        // The marker stands for an instance that went past the observer decision; together with a
        // ready service it would mean two at work.
        EXPECT_FALSE(serviceReady && windowedPolls);
        if (windowed->Running())
            Stop(*windowed);
        if (service->Running())
            Stop(*service);
    }
}

TEST_F(HostTest, InstallAndUninstallWriteAndRemoveTheUnitInAnyMode)
{
    const std::string unit = FRoot.File("units/quarnservice.service");
    auto notify = Notify();
    struct TCase {
        std::string Install;
        std::string Uninstall;
        // The first case has the service's environment and lower case switches, the second the
        // windowed one and mixed case. Both must act alike.
        TEnvironment Env;
    } cases[] = {{"-install", "-uninstall", ServiceEnv(*notify)}, {"-INSTALL", "-UnInstall", WindowedEnv()}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Install);
        auto install = Start({c.Install}, c.Env);
        EXPECT_EQ(install->Wait(kStartMs), 0) << install->Stderr();
        const std::string text = test::ReadFile(unit);
        // The path stands in quotes on a line of its own; the line breaks in the searched text
        // rule out a match inside a longer line.
        EXPECT_NE(text.find(std::string("\nExecStart=\"") + QUARNHOST_PATH + "\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nType=notify\n"), std::string::npos) << text;
        EXPECT_NE(install->Stdout().find(unit), std::string::npos);

        auto uninstall = Start({c.Uninstall}, c.Env);
        EXPECT_EQ(uninstall->Wait(kStartMs), 0) << uninstall->Stderr();
        EXPECT_FALSE(std::filesystem::exists(unit));
        // Uninstalling twice is an error: with the unit gone, the run says so on its error output
        // and returns 1.
        auto again = Start({c.Uninstall}, c.Env);
        EXPECT_EQ(again->Wait(kStartMs), 1);
        EXPECT_NE(again->Stderr().find("не установлена"), std::string::npos) << again->Stderr();
    }
    // Neither start-up lines nor a lock: these runs only touch the unit.
    EXPECT_TRUE(test::AppLogTexts(Data()).empty());
    EXPECT_EQ(notify->Next(0), std::nullopt);
    // StartService and StartWindowed are not used in this test, so a lock file here could only
    // come from the install runs.
    EXPECT_FALSE(std::filesystem::exists(Lock("quarn_setup")));

    // A folder below a regular file cannot be made even by root, so the failure does not depend on
    // who runs the test.
    test::WriteFile(FRoot.File("file"), "");
    TEnvironment env = BaseEnv();
    env["QUARN_UNIT_DIR"] = FRoot.File("file/units");
    auto failed = Start({"-install"}, env);
    EXPECT_EQ(failed->Wait(kStartMs), 1);
    EXPECT_NE(failed->Stderr().find("Не удалось установить службу QuarnService"), std::string::npos) << failed->Stderr();
}

// Follows one install and one uninstall through what they write besides the unit: modes and group
// of the folders, the boot entry, the bus policy and the interface descriptions.
TEST_F(HostTest, InstallPreparesTheSharedFoldersAndTheirBootEntryAndUninstallRemovesTheEntry)
{
    // A folder left with another group and mode is put right.
    std::filesystem::create_directories(RunDir());
    // The run folder exists with a wrong mode before the install, while the data folder is made by
    // the install; the loop expects the same result for both.
    chmod(RunDir().c_str(), 0755);
    auto install = Start({"-install"}, BaseEnv());
    EXPECT_EQ(install->Wait(kStartMs), 0) << install->Stderr();
    for (const std::string& folder : {RunDir(), Data()}) {
        struct stat info{};
        ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
        // The mask drops the file type and keeps the permission bits. In 02770 the leading 2 is
        // set-group-ID, which makes new files in the folder take over its group.
        EXPECT_EQ(info.st_mode & 07777, 02770u) << folder;
        EXPECT_EQ(info.st_gid, TestGid()) << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(FRoot.File("groupadd.args"))); // the group was there
    const std::string entry = FRoot.File("tmpfiles.d/quarn.conf");
    const std::string text = test::ReadFile(entry);
    // A tmpfiles.d line reads type, path, mode, user, group and age; "d" makes a folder and "-"
    // sets no age, so nothing in it is cleaned up.
    EXPECT_NE(text.find("\nd " + RunDir() + " 2770 root " + TestGroup() + " -\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nd " + Data() + " 2770 root " + TestGroup() + " -\n"), std::string::npos) << text;
    EXPECT_EQ(test::FileMode(entry), 0644);
    EXPECT_NE(install->Stdout().find(entry), std::string::npos) << install->Stdout();

    // The system bus lets the service's account (root) own the server's name
    // and call the clients' sinks; the group only calls the server; nobody
    // else does either.
    const std::string policy = FRoot.File("system.d/org.quarn.QuarnServer.conf");
    const std::string rules = test::ReadFile(policy);
    // Each part is looked up on its own, so the order of the policy blocks is left open, while the
    // lines inside a part must follow each other exactly.
    for (const std::string& part : std::vector<std::string>{
             "<busconfig>\n",
             "\n  <policy user=\"root\">\n    <allow own=\"org.quarn.QuarnServer\"/>\n"
             "    <allow send_destination=\"org.quarn.QuarnServer\"/>\n",
             "    <allow send_type=\"method_call\" send_interface=\"org.quarn.com.IOPCDataCallback\"/>\n"
             "    <allow send_type=\"method_call\" send_interface=\"org.quarn.com.IOPCHDA_DataCallback\"/>\n"
             "  </policy>\n</busconfig>\n",
             "\n  <policy group=\"" + TestGroup() + "\">\n    <allow send_destination=\"org.quarn.QuarnServer\"/>\n"
             "  </policy>\n",
             "\n  <policy context=\"default\">\n    <deny own=\"org.quarn.QuarnServer\"/>\n"
             "    <deny send_destination=\"org.quarn.QuarnServer\"/>\n"})
        EXPECT_NE(rules.find(part), std::string::npos) << part << "\nin\n" << rules;
    // No account may be allowed to own arbitrary names on the bus.
    EXPECT_EQ(rules.find("allow own=\"*\""), std::string::npos) << rules;
    EXPECT_EQ(test::FileMode(policy), 0644);
    EXPECT_NE(install->Stdout().find(policy), std::string::npos) << install->Stdout();
    const std::string described = FRoot.File("interfaces/org.quarn.com.IOPCServer.xml");
    EXPECT_EQ(test::FileMode(described), 0644);

    // Uninstall has to remove the files checked above, but not the data folder.
    auto uninstall = Start({"-uninstall"}, BaseEnv());
    EXPECT_EQ(uninstall->Wait(kStartMs), 0) << uninstall->Stderr();
    EXPECT_FALSE(std::filesystem::exists(policy));
    EXPECT_FALSE(std::filesystem::exists(described));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(std::filesystem::exists(FRoot.File("units/quarnservice.service")));
    EXPECT_TRUE(std::filesystem::is_directory(Data())); // the data stays
}

// The group comes first: when it cannot be had, the install ends with 1 and has written no unit,
// boot entry, policy or run folder. The name must not exist on the machine that runs the test.
TEST_F(HostTest, InstallMakesAMissingGroupAndInstallsNothingWhenItCannot)
{
    const std::string group = "quarn-test-absent";
    struct TCase {
        std::string GroupAdd;
        std::string Error;
    } cases[] = {
        // groupadd says it made the group, but there is none
        {"exit 0", "Не удалось установить службу QuarnService: группа " + group + " не появилась после "},
        {"echo 'groupadd: no rights' >&2; exit 10",
         "Не удалось установить службу QuarnService: не удалось создать группу " + group + ": groupadd: no rights\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.GroupAdd);
        // The script appends to this file, so what the previous case left has to go, or the
        // comparison below would see two calls.
        std::filesystem::remove(FRoot.File("groupadd.args"));
        TEnvironment env = BaseEnv();
        env["QUARN_GROUP"] = group;
        env["QUARN_GROUPADD"] = GroupAdd(c.GroupAdd);
        auto install = Start({"-INSTALL"}, env);
        EXPECT_EQ(install->Wait(kStartMs), 1);
        // In the second case the expected text ends with what the script printed to its error
        // output, so that output must be passed on to the user.
        EXPECT_NE(install->Stderr().find(c.Error), std::string::npos) << install->Stderr();
        // One argument per line. The "--" ends the options, so a group name beginning with a dash
        // would still be read as a name.
        EXPECT_EQ(test::ReadFile(FRoot.File("groupadd.args")), "--system\n--\n" + group + "\n");
        EXPECT_FALSE(std::filesystem::exists(FRoot.File("units/quarnservice.service")));
        EXPECT_FALSE(std::filesystem::exists(FRoot.File("tmpfiles.d/quarn.conf")));
        EXPECT_FALSE(std::filesystem::exists(FRoot.File("system.d")));
        EXPECT_FALSE(std::filesystem::exists(RunDir()));
    }
}

// Checks that the locks work across users, in both directions: a user's windowed start becomes an
// observer beside root's service, and root's service refuses to start beside the user's window.
TEST_F(HostTest, TheServiceAndAnotherUsersWindowedProgramSeeEachOtherInTheSharedFolders)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can start a child as another user";
    // Lets the other user pass through the folder to paths it knows, without listing it.
    chmod(FRoot.Path().c_str(), 0711);
    auto install = Start({"-install"}, BaseEnv());
    ASSERT_EQ(install->Wait(kStartMs), 0) << install->Stderr();

    // "nobody", a member of the folders' group only, with a home of its own.
    const test::TRunAs user{65534, 65534, {TestGid()}};
    const std::string home = FRoot.File("home");
    std::filesystem::create_directories(home);
    // The user has to own its home, because the mode 0700 set next admits nobody else.
    ASSERT_EQ(chown(home.c_str(), user.Uid, user.Gid), 0);
    chmod(home.c_str(), 0700);
    TEnvironment userEnv = WindowedEnv();
    // Home and XDG folder are the user's own; the data and run folders stay the shared ones, so
    // both processes log below the same Data().
    userEnv["HOME"] = home;
    userEnv["XDG_RUNTIME_DIR"] = home;

    auto notify = Notify();
    auto service = StartService(*notify);
    auto observer = Start({}, userEnv, user);
    EXPECT_TRUE(test::WaitForLogText(Data(), "OPC сервер уже запущен как системная служба, переход в режим наблюдателя",
                                     kStartMs))
        << observer->Stderr();
    EXPECT_TRUE(observer->Running());
    EXPECT_FALSE(IsFileLockedByOther(Lock("quarn")));
    Stop(*observer);
    Stop(*service);

    // The other way round: the user's windowed instance holds its lock, and
    // the service of root sees it and refuses to start.
    auto windowed = Start({}, userEnv, user);
    // Ends as soon as the lock is held or the program has ended; the assertion after it tells the
    // two apart and shows the error output.
    EXPECT_TRUE(WaitFor([&] { return IsFileLockedByOther(Lock("quarn")) || !windowed->Running(); }));
    ASSERT_TRUE(windowed->Running()) << windowed->Stderr();
    auto refused = Start({}, ServiceEnv(*notify));
    // The refusal needs root to see a lock held by another user's process in the shared run
    // folder.
    EXPECT_EQ(refused->Wait(kStartMs), 1) << refused->Stderr();
    EXPECT_TRUE(Contains(test::AppLogTexts(Data()),
                         "Ошибка запуска OPC сервера, другой экземпляр приложения работает уже как оконное приложение"));
    EXPECT_TRUE(windowed->Running());
    Stop(*windowed);
}

TEST_F(HostTest, WithoutTheSharedRunFolderAnInstanceSaysThatOtherUsersCannotBeSeen)
{
    // The test depends on the default folder being absent, and it must not remove one that belongs
    // to the machine.
    if (std::filesystem::exists("/run/quarn"))
        GTEST_SKIP() << "this machine has the shared folder";
    auto notify = Notify();
    TEnvironment env = ServiceEnv(*notify);
    // Without the variable the program turns to its default folder /run/quarn, and from there to
    // "quarn" below XDG_RUNTIME_DIR.
    env.erase("QUARN_RUN_DIR");
    auto service = Start({}, env);
    EXPECT_EQ(notify->Next(kStartMs), "READY=1");
    // The lock in the fallback folder shows that instances of the same user still find each other.
    EXPECT_TRUE(IsFileLockedByOther(FRoot.File("xdg/quarn/quarn_service.lock")));
    Stop(*service);
    const std::vector<std::string> texts = test::AppLogTexts(Data());
    // The notice must come once per run, although the folder serves several locks and the stream.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Общая папка"); }),
              1);
    EXPECT_TRUE(Contains(texts, "Общая папка недоступна (папка /run/quarn не существует): экземпляры Quarn других "
                                "пользователей не видны, используется папка " +
                                    FRoot.File("xdg/quarn")))
        << ::testing::PrintToString(texts);
    // The program reports the missing folder and does not make it.
    EXPECT_FALSE(std::filesystem::exists("/run/quarn"));
}

// The switches are given in different letter case, and both must end the run with 0 after
// registering or unregistering.
TEST_F(HostTest, RegistrationSwitchesEndTheRunWithoutALockOrAWindow)
{
    for (const std::string sw : {"-regserver", "-UNREGSERVER"}) {
        SCOPED_TRACE(sw);
        const std::string data = "data" + sw;
        auto host = Start({sw}, WindowedEnv(data));
        EXPECT_EQ(host->Wait(kStartMs), 0) << host->Stderr();
        const std::vector<std::string> texts = test::AppLogTexts(Data(data));
        ExpectStartupLines(texts, "Quarn запускается как оконное приложение");
        // Five start-up lines and the stop line: a registration run logs nothing else when it
        // succeeds.
        EXPECT_EQ(texts.size(), 6u) << ::testing::PrintToString(texts);
        EXPECT_EQ(texts.back(), "Останов Quarn сервер");
        EXPECT_FALSE(std::filesystem::exists(Lock("quarn")));
    }
}

// Goes through the cycle of registration: written on request, removed on request, made again by an
// ordinary windowed start, and at last done for the machine by a run without a display.
TEST_F(HostTest, RegServerWritesTheStoreAndTheBusServiceFileAndUnregServerRemovesThem)
{
    // Symbolic links are resolved, as the program is expected to register its real path.
    const std::string exe = std::filesystem::canonical(QUARNHOST_PATH).string();
    const std::string services = FRoot.File("services");
    const std::string serviceFile = services + "/org.quarn.QuarnServer.service";
    const std::string userStore = FRoot.File(".config/quarn/registry.xml");
    const std::string localServer = "CLSID\\" + GUIDToString(CLSID_QuarnServer) + "\\LocalServer32";
    TEnvironment windowed = WindowedEnv();
    windowed["QUARN_DBUS_SERVICE_DIR"] = services;

    // The windowed program registers for its user and the session bus.
    EXPECT_EQ(Start({"-REGSERVER"}, windowed)->Wait(kStartMs), 0);
    // The whole file is compared. The "-embedding" in it is the switch that marks a start on
    // behalf of a client.
    EXPECT_EQ(test::ReadFile(serviceFile), "[D-BUS Service]\nName=org.quarn.QuarnServer\nExec=" + exe + " -embedding\n");
    // A fresh TRegistry on the user's store reads what the ended process wrote there.
    EXPECT_EQ(TRegistry(userStore).ReadValue(localServer), exe);
    // The machine's store lies in the data folder and must stay untouched by a user's
    // registration.
    EXPECT_FALSE(std::filesystem::exists(Data() + "/registry.xml"));

    EXPECT_EQ(Start({"-UNREGSERVER"}, windowed)->Wait(kStartMs), 0);
    EXPECT_FALSE(std::filesystem::exists(serviceFile));
    EXPECT_FALSE(TRegistry(userStore).KeyExists(localServer));

    // A windowed start that finds no registration of its own makes it.
    auto host = Start({}, windowed);
    // The registration comes before the lock, so once the lock is seen the two checks below need
    // no waiting of their own.
    ASSERT_TRUE(WaitFor([&] { return IsFileLockedByOther(Lock("quarn")); })) << host->Stderr();
    EXPECT_TRUE(std::filesystem::exists(serviceFile)); // registered before the lock is taken
    EXPECT_EQ(TRegistry(userStore).ReadValue(localServer), exe);
    Stop(*host);
    EXPECT_FALSE(ContainsStart(test::AppLogTexts(Data()), "Ошибка регистрации"));

    // Without a display the registration is the machine's, for the system
    // bus, which starts services only as a named user.
    auto notify = Notify();
    TEnvironment service = ServiceEnv(*notify, "machine");
    service["QUARN_DBUS_SERVICE_DIR"] = FRoot.File("system-services");
    EXPECT_EQ(Start({"-regserver"}, service)->Wait(kStartMs), 0);
    EXPECT_EQ(notify->Next(kQuietMs), std::nullopt); // no service ran
    // This time the entry is in the data folder's store, not in the user's home.
    EXPECT_EQ(TRegistry(Data("machine") + "/registry.xml").ReadValue(localServer), exe);
    EXPECT_TRUE(test::ReadFile(FRoot.File("system-services/org.quarn.QuarnServer.service")).find("\nUser=") !=
                std::string::npos);
}

// The same failure has two outcomes: an explicit registration run ends with 1, while a windowed
// start only logs it and goes on to take its lock.
TEST_F(HostTest, AFailedRegistrationIsLoggedAndAWindowedStartGoesOn)
{
    TEnvironment env = WindowedEnv();
    test::WriteFile(FRoot.File("file"), "");
    env["QUARN_DBUS_SERVICE_DIR"] = FRoot.File("file/services"); // below a file: cannot be made
    EXPECT_EQ(Start({"-REGSERVER"}, env)->Wait(kStartMs), 1); // a failure is no success
    EXPECT_TRUE(ContainsStart(test::AppLogTexts(Data()), "Ошибка регистрации COM сервера: "))
        << ::testing::PrintToString(test::AppLogTexts(Data()));

    // The registration a windowed start makes for itself fails the same way; the start goes on.
    env["QUARN_DATA_DIR"] = Data("windowed");
    // The data folder was changed before this start, so the error line found below cannot be the
    // one from the run above.
    auto host = Start({}, env);
    ASSERT_TRUE(WaitFor([&] { return IsFileLockedByOther(Lock("quarn")); })) << host->Stderr();
    Stop(*host);
    EXPECT_TRUE(ContainsStart(test::AppLogTexts(Data("windowed")), "Ошибка регистрации COM сервера: "));

    // The service's registration reports its failure the same way.
    auto notify = Notify();
    TEnvironment service = ServiceEnv(*notify, "service");
    service["QUARN_DBUS_SERVICE_DIR"] = FRoot.File("file/system-services");
    EXPECT_EQ(Start({"-REGSERVER"}, service)->Wait(kStartMs), 1);
    EXPECT_TRUE(ContainsStart(test::AppLogTexts(Data("service")), "Ошибка регистрации COM сервера: "));
}

// What counts is a lock held by a living process, not the file. Leftovers come from two sources
// here: files written by the test, and those of a service ended by SIGKILL, which has no chance to
// clean up.
TEST_F(HostTest, LockFilesLeftByAKilledProcessDoNotStopTheNextStart)
{
    std::filesystem::create_directories(RunDir());
    for (const char* name : {"quarn", "quarn_service", "quarn_setup"})
        test::WriteFile(Lock(name), "left behind");
    auto notify = Notify();
    auto killed = StartService(*notify);
    ASSERT_TRUE(killed->Signal(SIGKILL));
    // SIGKILL is 9, so the expected value is 137.
    EXPECT_EQ(killed->Wait(kStopMs), 128 + SIGKILL);

    // The same listener can serve again: the killed service sent no STOPPING=1, so the next
    // message is the READY=1 of this one.
    auto service = StartService(*notify, "data2");
    Stop(*service);
    // Started only after the service has ended; beside a running service it would become an
    // observer and not take the lock.
    auto windowed = StartWindowed("data3");
    Stop(*windowed);
}

TEST_F(HostTest, AConfigurationThatCannotBeLoadedLeavesARunningServiceWithAnEmptyOne)
{
    test::WriteFile(FRoot.File("garbage.cfx"), "\x01\x02 not a configuration");
    test::WriteFile(FRoot.File("frame.cfx"), "<root><channels/><groups/><devices/></root>");
    // The cases go from a switch without a path, which logs nothing, over a missing and an
    // unreadable file to a valid but empty one. The last is written in lower case and without the
    // colon, and must be understood all the same.
    struct TCase {
        std::string Argument;
        std::vector<std::string> LastLines; // before "Останов Quarn сервер"
    } cases[] = {
        {"-CONFIG", {}},
        {"-CONFIG:" + FRoot.File("missing.cfx"),
         {"Загрузка конфигурации из файла: " + FRoot.File("missing.cfx"),
          "Файл \"" + FRoot.File("missing.cfx") + "\" не существует"}},
        {"-CONFIG:" + FRoot.File("garbage.cfx"),
         {"Загрузка конфигурации из файла: " + FRoot.File("garbage.cfx"),
          "Не удалось открыть конфигурацию, возможно это зашифрованный файл?",
          "Расшифровка файла: " + FRoot.File("garbage.cfx"),
          "Ошибка чтения файла конфигурации: файл не является документом XML и не расшифрован: сохранён с "
          "другим ключом (cipherkey) или повреждён",
          "Не удалось открыть конфигурацию. Ошибка: файл не является конфигурацией"}},
        {"-config" + FRoot.File("frame.cfx"),
         {"Загрузка конфигурации из файла: " + FRoot.File("frame.cfx"), "Конфигурация загружена"}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Argument);
        const std::string data = "data" + std::to_string(++n);
        auto notify = Notify("notify" + std::to_string(n));
        auto service = StartService(*notify, data, {c.Argument});
        // Stopped right after READY=1: the lines of the load are expected in the log by then.
        Stop(*service);
        // The bus line may come before or after the polling thread's line, so it is taken out
        // before the exact comparison.
        const std::vector<std::string> texts = WithoutNoBusLine(test::AppLogTexts(Data(data)));
        ExpectStartupLines(texts, "Quarn запускается как служба");
        std::vector<std::string> expected = c.LastLines;
        // The service polls the empty configuration ("_System" only) until it stops.
        expected.push_back("Запуск потока опроса устройств");
        expected.push_back("Останов потока опроса устройств");
        expected.push_back("Останов Quarn сервер");
        // Skips the five start-up lines; the minimum keeps the start of the range inside a log
        // that is shorter than that.
        EXPECT_EQ(std::vector<std::string>(texts.begin() + std::min<size_t>(5, texts.size()), texts.end()), expected);
    }
}

// 400 clients connect to a channel that keeps 256. The other 144 must be closed, with one log line
// for them together and no connect line for any of them.
TEST_F(HostTest, ATcpServerChannelKeeps256ClientsAndClosesTheRestOfAFloodWithOneLine)
{
    constexpr int kLimit = 256, kFlood = 400;
    // Asks for 2 * 400 + 256 = 1056 descriptors, ahead of the start of the service, which inherits
    // the limit.
    ASSERT_TRUE(test::RaiseDescriptorLimit(2 * kFlood + 256));
    const uint16_t port = test::FreeTcpPort();
    test::WriteFile(FRoot.File("modems.cfx"),
                    "<root><channels><channel type=\"tcpserver\" name=\"Модемы\" port=\"" + std::to_string(port) +
                        "\" inactivity=\"600\" timeout=\"1000\" delay=\"0\" interval=\"50\"/></channels>"
                        "<groups/><devices><device type=\"modbus\" name=\"Счётчик\" channel=\"Модемы\" id=\"1\">"
                        "<tags/></device></devices></root>");
    auto notify = Notify();
    auto service = StartService(*notify, "data", {"-CONFIG:" + FRoot.File("modems.cfx")});
    // The port must be open before the first client tries; connecting earlier would be refused.
    ASSERT_TRUE(test::WaitForLogText(Data(), "Канал \"Модемы\": Порт " + std::to_string(port) + " успешно открыт",
                                     kStartMs));
    std::vector<std::unique_ptr<test::TTcpTestClient>> clients;
    for (int i = 0; i < kFlood; ++i) {
        clients.push_back(std::make_unique<test::TTcpTestClient>(port));
        // Connected only means that the kernel took the connection. The server decides on it
        // later, which is why clients over the bound connect as well.
        ASSERT_TRUE(clients.back()->Connected()) << i;
    }
    const std::string full = "TCP server on port " + std::to_string(port) +
                             ": 256 clients are connected, new connections are closed";
    ASSERT_TRUE(test::WaitForLogText(Data(), full, kStartMs));
    // The connections come in the order they were made: the late ones go.
    for (int i = kLimit; i < kFlood; ++i)
        EXPECT_TRUE(clients[i]->WaitClosed(5000)) << i;
    Stop(*service);
    const std::vector<std::string> texts = test::AppLogTexts(Data());
    // Counted after the stop, so that a late second line would be found.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), full), 1) << "one line for the whole flood";
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.starts_with("Подключение TCP клиента \"127.0.0.1:"); }),
              kLimit);
}

// A device names its channel in another letter case: the loaded service
// finds the channel and polls through it (here a line nobody answers on).
TEST_F(HostTest, ADeviceFindsItsChannelByNameInAnyLetterCase)
{
    // Both channels use this one port, where nothing is meant to listen. In the log only the name
    // tells which channel was tried.
    const std::string port = std::to_string(test::FreeTcpPort());
    const std::string config = FRoot.File("plant.cfx");
    test::WriteFile(config, R"(<root><channels>
<channel type="ethernet" name="Резерв" host="127.0.0.1" port=")" + port + R"(" timeout="100"/>
<channel type="ethernet" name="Линия Север" host="127.0.0.1" port=")" + port + R"(" timeout="100"/>
</channels><groups/><devices>
<device type="modbus" name="ПЛК" channel="ЛИНИЯ СЕВЕР" id="3"><groups><group name="Узел" parent=""/></groups>
<blocks/><tags><tag name="Давление" type="4" group="Узел" addr="10" scale="-1" minraw="0" maxraw="1000" mineu="0" maxeu="10"/></tags>
</device></devices></root>)");
    auto notify = Notify();
    auto service = StartService(*notify, "data", {"-CONFIG:" + config});
    EXPECT_TRUE(test::WaitForLogText(Data(), "Конфигурация загружена", kStartMs));
    // The device asks for "ЛИНИЯ СЕВЕР", while the log must show the name as the channel itself
    // spells it.
    const std::string attempt = "по каналу \"Линия Север (127.0.0.1:" + port + ")\"";
    // The text is searched inside the lines, because what surrounds it depends on how the attempt
    // fails.
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<std::string> texts = test::AppLogTexts(Data());
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return text.find(attempt) != std::string::npos; });
    }));
    Stop(*service);
    for (const std::string& text : test::AppLogTexts(Data()))
        EXPECT_EQ(text.find("Резерв"), std::string::npos) << text; // a channel no device uses stays idle
}

// Two kinds of damage: single values that are unreadable or out of range, each with its own
// warning, and a file cut short, which gives one warning and the defaults. In both the service
// must become ready.
TEST_F(HostTest, DamagedSettingsAreReportedAndTheServiceStillStarts)
{
    struct TCase {
        std::string File;
        std::vector<std::string> Warnings;
    } cases[] = {
        {"<root><maxlogsize>x</maxlogsize><updateperiod>0</updateperiod><failaction>7</failaction></root>",
         {"Настройка \"maxlogsize\" пропущена: не удалось прочитать значение \"x\"",
          "Настройка \"updateperiod\": значение \"0\" вне допустимого диапазона, взято значение по умолчанию 500",
          "Настройка \"failaction\": значение \"7\" вне допустимого диапазона, взято значение по умолчанию 0"}},
        {"<root><updateperiod>", {}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const std::string data = "data" + std::to_string(++n);
        std::filesystem::create_directories(Data(data));
        // The file has to lie in the data folder before the service starts, so the test makes the
        // folder itself.
        test::WriteFile(Data(data) + "/settings.xml", c.File);
        auto notify = Notify("notify" + std::to_string(n));
        auto service = StartService(*notify, data);
        Stop(*service);
        const std::vector<std::string> texts = WithoutNoBusLine(test::AppLogTexts(Data(data)));
        // After the start-up lines the warnings; then the polling thread's two lines and the last line.
        ASSERT_GE(texts.size(), 8u);
        // Cuts five lines from the front and three from the back; the size check above keeps the
        // range valid. In the first case 11 lines leave the three at index 5 to 7. In the second,
        // one line remains, with offset 19, the last character of the 20 in the file.
        std::vector<std::string> warnings(texts.begin() + 5, texts.end() - 3);
        if (c.Warnings.empty())
            EXPECT_EQ(warnings, (std::vector<std::string>{"Файл настроек " + Data(data) +
                                                          "/settings.xml не прочитан (файл обрывается, "
                                                          "смещение 19): взяты настройки по умолчанию"}));
        else
            EXPECT_EQ(warnings, c.Warnings);
    }
}

// The weight of a folder differs: without its data folder the service still becomes ready and
// stops normally, but without a run folder there can be no lock, so both modes end with 1.
TEST_F(HostTest, FoldersThatCannotBeUsedGiveAClearLineAndNoCrash)
{
    test::WriteFile(FRoot.File("file"), "");
    {
        // No data folder: the service runs without a log and says so.
        auto notify = Notify("notify1");
        TEnvironment env = ServiceEnv(*notify);
        // The path leads below a regular file, so the folder cannot be made whatever rights the
        // test has.
        env["QUARN_DATA_DIR"] = FRoot.File("file/data");
        auto service = Start({}, env);
        EXPECT_EQ(notify->Next(kStartMs), "READY=1");
        Stop(*service);
        // The error output is the place to look, as there is no log file that could hold the
        // message.
        EXPECT_NE(service->Stderr().find("папка журналов " + FRoot.File("file/data") + "/logs недоступна"),
                  std::string::npos)
            << service->Stderr();
    }
    const std::string badRun = FRoot.File("file/run");
    struct TCase {
        bool Windowed;
        std::string Line;
    } cases[] = {{false, "Ошибка создания мьютекса: не удалось создать папку " + badRun},
                 {true, "Ошибка при создании мьютекса: не удалось создать папку " + badRun}};
    int n = 1;
    for (const TCase& c : cases) {
        const std::string data = "data" + std::to_string(++n);
        auto notify = Notify("notify" + std::to_string(n));
        // A windowed run is not told of the listener, which is made for both cases only to keep
        // the checks the same.
        TEnvironment env = c.Windowed ? WindowedEnv(data) : ServiceEnv(*notify, data);
        env["QUARN_RUN_DIR"] = badRun;
        auto host = Start({}, env);
        EXPECT_EQ(host->Wait(kStartMs), 1) << host->Stderr();
        // The process has ended, so a look without waiting is enough to show that it did not
        // report readiness.
        EXPECT_EQ(notify->Next(0), std::nullopt);
        const std::vector<std::string> texts = test::AppLogTexts(Data(data));
        EXPECT_TRUE(Contains(texts, c.Line)) << ::testing::PrintToString(texts);
    }
}

// Sends the signal while the start is held at the gate. The stop must be announced at once, the
// start must still run to its end, and then the process must exit with 0 without having called
// itself ready.
TEST_F(HostTest, TermDuringTheStartStopsTheServiceOnceTheStartIsDone)
{
    // The test's load gate holds the start before the configuration is
    // loaded until the test opens and closes it.
    const std::string gate = FRoot.File("load.gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    test::WriteFile(FRoot.File("config.cfx"), "<root/>");
    auto notify = Notify();
    TEnvironment env = ServiceEnv(*notify);
    env["QUARN_TEST_LOAD_GATE"] = gate;
    auto service = Start({"-CONFIG:" + FRoot.File("config.cfx")}, env);
    // A writer can open the fifo only once the service reads it, at the gate.
    int writer = -1;
    // With O_NONBLOCK the open fails as long as nobody reads the fifo, so it can be retried with a
    // time limit where a blocking open might hang. Once it succeeds the writer stays open, and the
    // service gets no end of file.
    ASSERT_TRUE(WaitFor([&] { return (writer = open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, kStartMs));
    EXPECT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(notify->Next(kStopMs), "STOPPING=1");
    // STOPPING=1 is out, yet the process has to wait for the gate, which the test still holds.
    EXPECT_TRUE(service->Running());

    // Now the reader gets its end of file and the start can finish.
    close(writer);
    const std::optional<int> status = service->Wait(kStopMs);
    EXPECT_EQ(status, 0) << service->Stderr();
    EXPECT_EQ(notify->Next(0), std::nullopt); // never ready
    const std::vector<std::string> texts = test::AppLogTexts(Data());
    EXPECT_EQ(texts.back(), "Останов Quarn сервер");
}

// The signal comes from outside, so no fault in the code is needed to try the report. The test
// looks at the report's heading, signal and call stack, and at the file modes.
TEST_F(HostTest, AFatalSignalLeavesACrashReportInTheLogsFolder)
{
    auto notify = Notify();
    auto service = StartService(*notify);
    ASSERT_TRUE(service->Signal(SIGSEGV));
    // 128 + 11 = 139: after writing its report the process must still end by the signal, not by an
    // ordinary exit.
    EXPECT_EQ(service->Wait(kStopMs), 128 + SIGSEGV);
    const std::vector<std::string> reports = test::FilesStartingWith(Data() + "/logs", "crash_");
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = test::ReadFile(Data() + "/logs/" + reports[0]);
    EXPECT_TRUE(text.starts_with("Quarn ")) << text;
    EXPECT_NE(text.find("Сигнал: 11 (SIGSEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("Стек вызовов:\n"), std::string::npos) << text;
    // Owner and group may read the report, others may not; the same mode is required of the log
    // files below.
    EXPECT_EQ(test::FileMode(Data() + "/logs/" + reports[0]), 0640);
    // The log files hold plant data as well.
    const std::vector<std::string> logs = test::FilesStartingWith(Data() + "/logs", "quarn_");
    ASSERT_FALSE(logs.empty());
    for (const std::string& log : logs)
        EXPECT_EQ(test::FileMode(Data() + "/logs/" + log), 0640) << log;
}

// Compares a report made without a configuration with one made after a load: the first says there
// is none, the second contains the file's text, its length and the log.
TEST_F(HostTest, ACrashReportCarriesTheOpenConfigurationAndTheLogFile)
{
    const std::string config = FRoot.File("plant.cfx");
    // The text is 43 bytes long, the number the report must state before and after the attachment.
    test::WriteFile(config, "<root><channels/><groups/><devices/></root>");
    {
        // No configuration open: the report says so.
        auto notify = Notify("notify-none");
        auto service = StartService(*notify, "none");
        ASSERT_TRUE(service->Signal(SIGSEGV));
        EXPECT_EQ(service->Wait(kStopMs), 128 + SIGSEGV);
        // The first run has its own data folder, so each folder holds exactly one report.
        const std::vector<std::string> reports = test::FilesStartingWith(Data("none") + "/logs", "crash_");
        ASSERT_EQ(reports.size(), 1u);
        const std::string text = test::ReadFile(Data("none") + "/logs/" + reports[0]);
        EXPECT_NE(text.find("\nВложение (конфигурация): нет\n"), std::string::npos) << text;
    }
    auto notify = Notify();
    auto service = StartService(*notify, "data", {"-CONFIG:" + config});
    // The configuration counts as open only after the load, so the signal waits for this line.
    ASSERT_TRUE(test::WaitForLogText(Data(), "Конфигурация загружена", kStartMs));
    ASSERT_TRUE(service->Signal(SIGSEGV));
    EXPECT_EQ(service->Wait(kStopMs), 128 + SIGSEGV);
    const std::vector<std::string> reports = test::FilesStartingWith(Data() + "/logs", "crash_");
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = test::ReadFile(Data() + "/logs/" + reports[0]);
    // The opening line, the content and the closing line are searched as one text, so nothing may
    // stand between them.
    EXPECT_NE(text.find("\nВложение (конфигурация): " + config + ", 43 байт\n<root><channels/><groups/><devices/></root>"
                        "\nКонец вложения (конфигурация): 43 байт\n"),
              std::string::npos)
        << text;
    const std::vector<std::string> logs = test::FilesStartingWith(Data() + "/logs", "quarn_");
    ASSERT_EQ(logs.size(), 1u);
    // The search stops after the comma, because the size of the log is not known in advance.
    EXPECT_NE(text.find("\nВложение (файл журнала): " + Data() + "/logs/" + logs[0] + ", "), std::string::npos) << text;
    // A line of the load shows that the log's content is in the report, not only its name.
    EXPECT_NE(text.find(";APPLICATION;Загрузка конфигурации из файла: " + config), std::string::npos) << text;
}

// An overflowed stack has no room for a signal handler, so a report can only be written when the
// handler runs on a stack of its own, on that thread too.
TEST_F(HostTest, AStackOverflowOnAWorkerThreadLeavesACrashReport)
{
    // The service's start thread overflows its stack once the start is done.
    auto notify = Notify();
    TEnvironment env = ServiceEnv(*notify);
    env["QUARN_TEST_CRASH"] = "stack-overflow";
    auto service = Start({}, env);
    // No signal is sent here: the process has to end by itself, with the status of a SIGSEGV.
    EXPECT_EQ(service->Wait(kStopMs), 128 + SIGSEGV) << service->Stderr();
    const std::vector<std::string> reports = test::FilesStartingWith(Data() + "/logs", "crash_");
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = test::ReadFile(Data() + "/logs/" + reports[0]);
    EXPECT_NE(text.find("Сигнал: 11 (SIGSEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("Стек вызовов:\n"), std::string::npos) << text;
}

// The same missing file is met in two windowed runs: one started by a user, which must show an
// error box, and one with the switch of a client's start, where a box would wait for somebody who
// may not be there.
TEST_F(HostTest, AConfigurationThatCannotBeLoadedShowsItsErrorBoxOnlyInAUsersWindow)
{
    // A real X server is needed because the test looks windows up by their title, which the
    // offscreen platform does not offer.
    test::TXServer x(FRoot.File("xvfb.log"));
    ASSERT_TRUE(x.Started()) << test::ReadFile(FRoot.File("xvfb.log"));
    const std::string missing = FRoot.File("missing.cfx");
    const std::string error = "Файл \"" + missing + "\" не существует";
    const std::string boxTitle = "Quarn сервер";
    const auto onScreen = [&](const std::string& name) { return Contains(x.WindowNames(), name); };
    const auto env = [&](const std::string& data) {
        TEnvironment e = BaseEnv(data);
        // DISPLAY alone selects the windowed mode here; the offscreen setting of WindowedEnv is
        // left out so that the windows appear on the test's server.
        e["DISPLAY"] = x.Display();
        return e;
    };

    // A user's windowed program: the box comes up before the main window.
    auto windowed = Start({"-CONFIG:" + missing}, env("data1"));
    // The wait also ends when the program does; the next expectation then tells which of the two
    // happened.
    EXPECT_TRUE(WaitFor([&] { return onScreen(boxTitle) || !windowed->Running(); })) << windowed->Stderr();
    EXPECT_TRUE(windowed->Running());
    EXPECT_FALSE(onScreen("OPC сервер (Тегов: 0)"));
    EXPECT_TRUE(Contains(test::AppLogTexts(Data("data1")), error));
    // The box is still open, so the run is ended by force and no exit code is checked.
    ASSERT_TRUE(windowed->Signal(SIGKILL));
    windowed->Wait(kStopMs);
    // Both runs share one server. The old box has to be gone before the second run, or the check
    // for "no box" would find it.
    EXPECT_TRUE(WaitFor([&] { return !onScreen(boxTitle); }));

    // Started by an OPC client: the text only goes to the log, and the
    // main window comes up without a box.
    auto embedded = Start({"-embedding", "-CONFIG:" + missing}, env("data2"));
    EXPECT_TRUE(WaitFor([&] { return onScreen("OPC сервер (Тегов: 0)") || !embedded->Running(); })) << embedded->Stderr();
    // A box would come up before the main window, so with the main window on the screen this needs
    // no further waiting.
    EXPECT_FALSE(onScreen(boxTitle));
    EXPECT_TRUE(Contains(test::AppLogTexts(Data("data2")), error));
    Stop(*embedded);
}

// The window libraries come with the windowed program's module: the service
// maps neither; the check on the windowed program shows they would be seen.
TEST_F(HostTest, OnlyAWindowedRunMapsTheWindowLibraries)
{
    const auto mappedFiles = [](const THostProcess& host) {
        return test::ReadFile("/proc/" + std::to_string(host.Pid()) + "/maps");
    };
    auto notify = Notify();
    auto service = StartService(*notify, "data1");
    // The maps exist only while the process lives, so they are read before the stop.
    const std::string serviceMaps = mappedFiles(*service);
    Stop(*service);
    auto windowed = StartWindowed("data2");
    const std::string windowedMaps = mappedFiles(*windowed);
    Stop(*windowed);

    // Shows that the maps were really read; with an empty text the checks for absent libraries
    // would pass without meaning.
    ASSERT_NE(serviceMaps.find("/libstdc++"), std::string::npos) << serviceMaps;
    for (const char* library : {"/QuarnhostGUI.so", "/libQt6Core.so", "/libQt6Widgets.so", "/libX11.so", "/libxcb.so"}) {
        // Each library must be missing in one process and present in the other, so a misspelt name
        // cannot pass unnoticed.
        EXPECT_EQ(serviceMaps.find(library), std::string::npos) << library;
        EXPECT_NE(windowedMaps.find(library), std::string::npos) << library;
    }
}

// Quarnhost without its module beside it: the service runs; a windowed
// start names the module it cannot load and ends.
TEST_F(HostTest, WithoutItsModuleTheServiceRunsAndAWindowedStartSaysWhatIsMissing)
{
    const std::string alone = FRoot.File("alone");
    std::filesystem::create_directories(alone);
    // A hard link gives the program a second path in a folder that holds nothing else. A symbolic
    // link could be resolved back to the original's folder. Both paths must lie on the same file
    // system.
    std::filesystem::create_hard_link(QUARNHOST_PATH, alone + "/Quarnhost");
    const auto start = [&](const TEnvironment& env) {
        // Start cannot be used, as it runs QUARNHOST_PATH; the counter is shared with it, so the
        // output files stay distinct.
        return std::make_unique<THostProcess>(alone + "/Quarnhost", std::vector<std::string>{}, env,
                                              FRoot.File("out" + std::to_string(++FRuns)));
    };

    auto notify = Notify();
    auto service = start(ServiceEnv(*notify, "data1"));
    EXPECT_EQ(notify->Next(kStartMs), "READY=1");
    Stop(*service);

    auto windowed = start(WindowedEnv("data2"));
    EXPECT_EQ(windowed->Wait(kStartMs), 1);
    // The message must name the full path next to the linked program. The loader's reason after
    // the colon is not compared.
    EXPECT_NE(windowed->Stderr().find("Quarn: не удалось загрузить модуль " + alone + "/QuarnhostGUI.so: "),
              std::string::npos)
        << windowed->Stderr();
}

} // namespace quarn
