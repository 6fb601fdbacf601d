// The OPC server of the real Quarnhost reached by client processes over a
// private message bus that starts the server from the service file that
// "-REGSERVER" wrote.
#include "platform/opc/OpcErrors.h"
#include "tests/app/HostProcess.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quarn {
namespace {

using test::TEnvironment;
using test::THostProcess;

// An upper limit for each wait, not a delay: a wait ends as soon as its condition holds, so only a
// failing test takes this long.
constexpr int kWaitMs = 20000;

std::string Hex(HRESULT hr)
{
    // Same format as the client's own Hex, so expected lines can be built from the named result
    // codes.
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

// Gives each test its own folder for home, data, units, policy and runtime files, and its own bus,
// so that tests running side by side do not meet. The helpers start clients, read their line files
// and count lines in the program's log. FDaemon is empty until a test creates it, and the client
// helpers need it set.
class OpcBusHostTest : public ::testing::Test {
protected:
    OpcBusHostTest()
    {
        std::filesystem::create_directories(FRoot.File("xdg"));
        std::filesystem::create_directories(Data());
        // The runtime directory must be open to its owner alone, as the XDG rules ask.
        chmod(FRoot.File("xdg").c_str(), 0700);
    }

    std::string Data() const { return FRoot.File("data"); }

    // The server the bus started for this test: other tests run their own
    // at the same time, told apart by the home folder they were given.
    pid_t EmbeddedServer() const
    {
        // pgrep -f matches the whole command line, so "-embedding" picks out servers started for a
        // client and passes over a program started by hand. pgrep exits with a nonzero code when
        // nothing matches, which gives -1 here.
        THostProcess pgrep("/usr/bin/pgrep", {"-f", std::string(QUARNHOST_PATH) + " -embedding"},
                           {{"PATH", "/usr/bin:/bin"}}, FRoot.File("pgrep"));
        if (pgrep.Wait(kWaitMs) != 0)
            return -1;
        std::istringstream pids(pgrep.Stdout());
        const std::string home = "HOME=" + FRoot.Path();
        for (pid_t pid = 0; pids >> pid;) {
            // The entries in environ are separated by zero bytes, hence the delimiter below. A
            // process that has ended in the meantime gives a file that cannot be opened, and the
            // loop goes on to the next pid.
            std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
            for (std::string entry; std::getline(environ, entry, '\0');)
                if (entry == home)
                    return pid;
        }
        return -1;
    }

    // What the windowed program sees, also when the bus starts it.
    TEnvironment WindowedEnv() const
    {
        // The same set goes to programs started directly and to the bus daemon, so a server
        // started by the bus finds the same folders. The offscreen platform lets Qt open its
        // window without a display.
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", FRoot.Path()},
                {"QUARN_DATA_DIR", Data()},
                {"QUARN_RUN_DIR", FRoot.File("run")},
                {"QUARN_UNIT_DIR", FRoot.File("units")},
                {"QUARN_TMPFILES_DIR", FRoot.File("tmpfiles.d")},
                {"QUARN_DBUS_POLICY_DIR", FRoot.File("system.d")},
                {"QUARN_DBUS_INTERFACES_DIR", FRoot.File("interfaces")},
                {"XDG_RUNTIME_DIR", FRoot.File("xdg")},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    std::vector<std::string> EnvList(const TEnvironment& env) const
    {
        // Turns the map into NAME=value strings, the form that the bus daemon and the client
        // processes are given.
        std::vector<std::string> list;
        for (const auto& [name, value] : env)
            list.push_back(name + "=" + value);
        return list;
    }

    // A client process; its lines go to a file of its own.
    std::string StartClient(test::TPeerProcess& client, const std::string& name)
    {
        const std::string file = FRoot.File(name);
        TEnvironment env = WindowedEnv();
        env["QUARN_DBUS_ADDRESS"] = FDaemon->Address();
        // Returns once the client has written "ready", so the file then holds all results of its
        // calls and can be checked without further waiting. A failure is reported with the
        // client's output, its error text and the bus log, and the test goes on.
        EXPECT_TRUE(client.Start({OPC_BUS_CLIENT_PATH, "Quarnhost.QuarnServer.1", file}, EnvList(env), file + ".err",
                                 true, [&] { return Lines(file).size() > 0 && Has(file, "ready"); }))
            << test::ReadFile(file) << test::ReadFile(file + ".err") << FDaemon->LogText();
        return file;
    }
    // A client that subscribes to ItemIds with a data sink that answers as Mode says.
    std::string StartSinkClient(test::TPeerProcess& client, const std::string& name, const std::string& mode,
                                const std::vector<std::string>& itemIds)
    {
        const std::string file = FRoot.File(name);
        TEnvironment env = WindowedEnv();
        env["QUARN_DBUS_ADDRESS"] = FDaemon->Address();
        // The item ids follow the mode as separate arguments, as many as the caller gives.
        std::vector<std::string> args = {OPC_SINK_CLIENT_PATH, "Quarnhost.QuarnServer.1", file, mode};
        args.insert(args.end(), itemIds.begin(), itemIds.end());
        EXPECT_TRUE(client.Start(args, EnvList(env), file + ".err", true, [&] { return Has(file, "ready"); }))
            << test::ReadFile(file) << test::ReadFile(file + ".err") << FDaemon->LogText();
        return file;
    }
    // A running client keeps adding such lines, so two calls can give different counts; a test
    // compares them to see that data still arrives.
    static size_t DataLines(const std::string& file)
    {
        const std::vector<std::string> lines = Lines(file);
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("data "); }));
    }
    // Reads the whole file afresh on each call, which lets a wait poll a file that is still
    // growing. A last line without its newline counts as well.
    static std::vector<std::string> Lines(const std::string& file)
    {
        std::istringstream in(test::ReadFile(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Compares whole lines: "advise 00000000" is not found in "second advise 00000000".
    static bool Has(const std::string& file, const std::string& line)
    {
        const std::vector<std::string> lines = Lines(file);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Matches the start of a log text, so a message may go on with details such as a client's
    // name.
    size_t LogCount(const std::string& text) const
    {
        const std::vector<std::string> texts = test::AppLogTexts(Data());
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(),
                                                 [&](const std::string& t) { return t.starts_with(text); }));
    }
    // The log is written by its own thread: a line can land after the call
    // that caused it has answered the client.
    size_t LogCountOnceAtLeast(const std::string& text, size_t expected) const
    {
        // The result of the wait is ignored and the real count is returned. With 2 expected, a
        // missing line shows as 1 after the timeout, and a third one already written shows as 3.
        test::WaitUntil([&] { return LogCount(text) >= expected; }, kWaitMs);
        return LogCount(text);
    }

    // Declared before FDaemon, so it is destroyed after it: the bus is gone before its folder is.
    test::TempDir FRoot;
    std::unique_ptr<test::TDbusDaemon> FDaemon;
};

// Runs the whole life of a server started by the bus: registration, activation by the first
// client, a second client on the same server, the sudden death of the first, and the shutdown
// request to the one that is left.
TEST_F(OpcBusHostTest, ClientsActivateTheServerByProgIdAndOneClientsDeathEndsOnlyItsObjects)
{
    FDaemon = std::make_unique<test::TDbusDaemon>(EnvList(WindowedEnv()));
    TEnvironment reg = WindowedEnv();
    // The service file must land where this bus looks for it, so the daemon is created first and
    // its directory handed to the registration.
    reg["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, reg, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();

    // No server runs: the first client's activation makes the bus start one.
    test::TPeerProcess first, second;
    const std::string one = StartClient(first, "client1");
    // What the client must have written, each entry a full line. The group asked for 10 ms and
    // gets 20, with a success code that says so, and therefore holds the group. The last update is
    // zero because no data has been sent yet.
    const std::vector<std::string> expected = {
        "activate 00000000",
        "status 00000000",
        "state 1",
        "bandwidth FFFFFFFF",
        "vendor Quarn Quarn DA/HDA Server",
        "started set",
        "last update zero",
        "current after start yes",
        "set locale 1 " + Hex(E_INVALIDARG),
        "set locale 2048 00000000",
        "locale 2048",
        "client name 00000000",
        "add group " + Hex(OPC_S_UNSUPPORTEDRATE) + " revised 20 held",
        "remove held group " + Hex(OPC_S_INUSE),
        "find removed group " + Hex(E_INVALIDARG),
        "advise 00000000",
        "second advise " + Hex(CONNECT_E_ADVISELIMIT),
        "ready",
    };
    // Checks presence only, not order; a failure prints the missing line and the whole file.
    for (const std::string& line : expected)
        EXPECT_TRUE(Has(one, line)) << line << "\n" << test::ReadFile(one);
    const std::vector<std::string> lines = Lines(one);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l == "error string 00000000 One or more arguments are invalid.";
    })) << test::ReadFile(one);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("locales 3 first 2048"); }));
    // Only the start is compared, so a new version number does not break the test.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("version "); }));
    // This text shows that the server was started for a client and not by hand.
    ASSERT_TRUE(test::WaitForLogText(Data(), "Запуск через COM интерфейс", kWaitMs));

    const std::string two = StartClient(second, "client2");
    EXPECT_TRUE(Has(two, "activate 00000000"));
    EXPECT_EQ(LogCountOnceAtLeast("Подключение OPC клиента", 2), 2u);

    // One client dies: its objects end, with one line, and the other works on.
    first.Kill();
    // Counts the log lines about clients that left; read anew on every call, so it can be polled.
    const auto disconnects = [&] {
        const std::vector<std::string> texts = test::AppLogTexts(Data());
        return std::count_if(texts.begin(), texts.end(),
                             [](const std::string& t) { return t.starts_with("Отключение OPC клиента"); });
    };
    ASSERT_TRUE(test::WaitUntil([&] { return disconnects() >= 1; }, kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    // The condition is never true, so this is a plain pause of 300 ms. It gives a wrong second
    // line time to appear before the exact count is checked.
    test::WaitUntil([] { return false; }, 300);
    EXPECT_EQ(disconnects(), 1) << ::testing::PrintToString(test::AppLogTexts(Data()));
    EXPECT_TRUE(second.Running());

    // The server stops: the remaining client hears why.
    const pid_t server = EmbeddedServer();
    // Must stop the test when no server was found: kill with -1 would signal every process this
    // user may signal.
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGTERM), 0);
    // SIGTERM makes the server call the shutdown sink of the client still connected, whose file
    // then gets the reason.
    EXPECT_TRUE(test::WaitUntil([&] { return Has(two, "shutdown User Closed Application"); }, kWaitMs))
        << test::ReadFile(two);
    EXPECT_TRUE(test::WaitForLogText(Data(), "Останов Quarn сервер", kWaitMs));
}

// Restarts the bus under a running program and checks that it drops the old clients, logs the loss
// once, takes its name again and serves a new client.
TEST_F(OpcBusHostTest, ABusThatGoesAwayAndComesBackIsFoundAgain)
{
    FDaemon = std::make_unique<test::TDbusDaemon>(EnvList(WindowedEnv()));
    TEnvironment reg = WindowedEnv();
    reg["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, reg, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    // Started by hand, not by the bus: a program started for a client ends
    // once its clients are gone, and losing the bus makes them gone.
    TEnvironment windowed = WindowedEnv();
    windowed["QUARN_DBUS_ADDRESS"] = FDaemon->Address();
    // Without arguments the program runs as the windowed one, and the address in its environment
    // ties it to the private bus.
    THostProcess host(QUARNHOST_PATH, {}, windowed, FRoot.File("host"));
    // Asks the bus whether the server's name has an owner. The exit code of a shell pipeline is
    // that of its last command, so 0 means that grep found "boolean true"; a failed dbus-send
    // leaves grep nothing to find and counts as not yet.
    const std::string owned = "dbus-send --bus=" + FDaemon->Address() +
                              " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus"
                              " org.freedesktop.DBus.NameHasOwner string:org.quarn.QuarnServer"
                              " 2>/dev/null | grep -q 'boolean true'";
    // The name must be taken before the first client starts, or the bus would start a second
    // server from the service file.
    ASSERT_TRUE(test::WaitUntil([&] { return std::system(owned.c_str()) == 0; }, kWaitMs)) << host.Stderr();
    test::TPeerProcess first, second;
    StartClient(first, "client1");

    // Cuts the connections of the host and of the first client. The host got the address once, at
    // its start, so it has to find the new bus by itself.
    FDaemon->Restart();
    const std::string lost = "Соединение с шиной D-Bus потеряно, OPC клиенты других процессов не обслуживаются";
    ASSERT_TRUE(test::WaitForLogText(Data(), lost, kWaitMs)) << ::testing::PrintToString(test::AppLogTexts(Data()));
    // The clients of the bus that went away count as gone.
    EXPECT_TRUE(test::WaitUntil([&] { return LogCount("Отключение OPC клиента") == 1; }, kWaitMs));
    // The second client starts only after this line, when the host is connected to the new bus
    // again.
    ASSERT_TRUE(test::WaitForLogText(Data(), "Соединение с шиной D-Bus восстановлено", kWaitMs));

    // The same server serves the new bus: no second one is started.
    const std::string two = StartClient(second, "client2");
    EXPECT_TRUE(Has(two, "activate 00000000")) << test::ReadFile(two);
    EXPECT_EQ(LogCountOnceAtLeast("Подключение OPC клиента", 2), 2u);
    // Two signs that the bus started nothing: no log line about a start through COM, and no
    // process with "-embedding" that has this test's home.
    EXPECT_EQ(LogCount("Запуск через COM интерфейс"), 0u);
    EXPECT_EQ(EmbeddedServer(), -1);
    EXPECT_EQ(LogCount(lost), 1u);

    // The second client is still connected, so a normal stop must first tell it why and then end
    // with code 0.
    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_TRUE(test::WaitUntil([&] { return Has(two, "shutdown User Closed Application"); }, kWaitMs))
        << test::ReadFile(two);
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

// Checks that a missing bus is reported once and does not keep the program from running or from
// stopping normally.
TEST_F(OpcBusHostTest, WithoutAReachableBusTheProgramSaysSoOnceAndRunsOn)
{
    TEnvironment env = WindowedEnv();
    // Nothing creates a socket at this path, so a connection to it fails.
    env["QUARN_DBUS_ADDRESS"] = "unix:path=" + FRoot.File("no-bus");
    THostProcess host(QUARNHOST_PATH, {}, env, FRoot.File("host"));
    const auto busLines = [&] {
        const std::vector<std::string> texts = test::AppLogTexts(Data());
        return std::count_if(texts.begin(), texts.end(),
                             [](const std::string& t) { return t.starts_with("Шина D-Bus недоступна"); });
    };
    ASSERT_TRUE(test::WaitUntil([&] { return busLines() > 0; }, kWaitMs)) << host.Stderr();
    // Half a second in which a repeated message or an early exit would show; the two checks below
    // rely on this pause.
    test::WaitUntil([] { return false; }, 500);
    EXPECT_TRUE(host.Running());
    EXPECT_EQ(busLines(), 1) << ::testing::PrintToString(test::AppLogTexts(Data()));
    EXPECT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

// Follows polling in a program started by the bus: it begins with the first client, goes on while
// one is left, stops after the last, and then the program ends without a signal.
TEST_F(OpcBusHostTest, TheWindowedProgramPollsForItsClientsAndStopsAfterTheLastHasGone)
{
    FDaemon = std::make_unique<test::TDbusDaemon>(EnvList(WindowedEnv()));
    TEnvironment reg = WindowedEnv();
    reg["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, reg, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    const auto texts = [&] { return test::AppLogTexts(Data()); };
    // Gives the index of the first log text with this start, or the number of texts when there is
    // none. An absent text therefore sorts last, so the tests wait for the later line before they
    // compare two positions.
    const auto position = [&](const std::string& text) {
        const std::vector<std::string> all = texts();
        return std::find_if(all.begin(), all.end(), [&](const std::string& t) { return t.starts_with(text); }) -
               all.begin();
    };

    // The bus starts the windowed program for the first client, which
    // starts polling for it once it is connected.
    test::TPeerProcess first, second;
    StartClient(first, "client1");
    ASSERT_TRUE(test::WaitForLogText(Data(), "Запуск опроса устройств", kWaitMs))
        << ::testing::PrintToString(texts());
    // The client must be logged before polling starts, since it is what polling starts for.
    EXPECT_LT(position("Подключение OPC клиента"), position("Запуск опроса устройств"));
    StartClient(second, "client2");
    EXPECT_EQ(LogCountOnceAtLeast("Подключение OPC клиента", 2), 2u);
    // Taken while both clients are connected, because the server ends by itself later and could
    // then no longer be looked up.
    const pid_t server = EmbeddedServer();
    ASSERT_GT(server, 0);

    // One client leaves: the other still has polling.
    first.Kill();
    ASSERT_TRUE(test::WaitUntil([&] { return LogCount("Отключение OPC клиента") == 1; }, kWaitMs));
    // Lets a wrong stop of the polling reach the log before the check that there is none.
    test::WaitUntil([] { return false; }, 300);
    EXPECT_EQ(LogCount("Останов опроса устройств"), 0u) << ::testing::PrintToString(texts());

    // The last one leaves: the engine started for the clients stops.
    second.Kill();
    ASSERT_TRUE(test::WaitForLogText(Data(), "Останов опроса устройств", kWaitMs))
        << ::testing::PrintToString(texts());
    // One start for two clients: the second one joined the polling that was already running.
    EXPECT_EQ(LogCount("Запуск опроса устройств"), 1u);
    EXPECT_EQ(LogCount("Отключение OPC клиента"), 2u);
    EXPECT_LT(position("Отключение OPC клиента"), position("Останов опроса устройств"));
    // Started by COM: no word about the window's edit mode.
    EXPECT_EQ(LogCount("Опрос устройств завершен"), 0u);

    // Nobody signals it: its window closes and the program ends.
    EXPECT_TRUE(test::WaitForLogText(Data(), "Останов Quarn сервер", kWaitMs))
        << ::testing::PrintToString(texts());
    // Signal 0 delivers nothing and only tells whether the process exists, so the wait ends when
    // the pid is gone.
    EXPECT_TRUE(test::WaitUntil([&] { return kill(server, 0) != 0; }, kWaitMs));
    // Still there after the full wait: the check above has failed, and the server must not outlive
    // the test.
    if (kill(server, 0) == 0)
        kill(server, SIGKILL);
}

// The counterpart for the service: clients are logged as they come and go, but neither their
// arrival nor their leaving starts or stops polling, and the service keeps running without them.
TEST_F(OpcBusHostTest, TheServiceOnlyLogsAndCountsItsClients)
{
    FDaemon = std::make_unique<test::TDbusDaemon>(EnvList(WindowedEnv()));
    // Must listen before the service starts, or the ready message could be missed.
    test::TNotifyListener notify(FRoot.File("notify"));
    TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), notify.Path());
    env["QUARN_DBUS_ADDRESS"] = FDaemon->Address();
    env["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, env, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    THostProcess service(QUARNHOST_PATH, {}, env, FRoot.File("service"));
    // The service reports that it is up through the systemd notification protocol; clients start
    // only after that, so they reach this process.
    ASSERT_EQ(notify.Next(kWaitMs), "READY=1") << service.Stderr();

    test::TPeerProcess first, second;
    StartClient(first, "client1");
    StartClient(second, "client2");
    EXPECT_EQ(LogCountOnceAtLeast("Подключение OPC клиента", 2), 2u);
    first.Kill();
    second.Kill();
    ASSERT_TRUE(test::WaitUntil([&] { return LogCount("Отключение OPC клиента") == 2; }, kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    // Gives a wrong stop line or an exit of the service time to show after the last client has
    // gone.
    test::WaitUntil([] { return false; }, 300);
    // Its engine runs from its start to its stop, whoever comes and goes.
    EXPECT_EQ(LogCount("Запуск опроса устройств"), 0u);
    EXPECT_EQ(LogCount("Останов опроса устройств"), 0u);
    EXPECT_TRUE(service.Running());
    EXPECT_TRUE(service.Signal(SIGTERM));
    EXPECT_EQ(service.Wait(kWaitMs), 0) << service.Stderr();
}

// Two clients subscribe to the same tag, one answering its data callbacks with success and one
// with failure. Only the failing one may lose its connection.
TEST_F(OpcBusHostTest, AClientWhoseDataSinkFailsIsForcedOffWhileAnotherKeepsReceiving)
{
    FDaemon = std::make_unique<test::TDbusDaemon>(EnvList(WindowedEnv()));
    test::TNotifyListener notify(FRoot.File("notify"));
    TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), notify.Path());
    env["QUARN_DBUS_ADDRESS"] = FDaemon->Address();
    env["QUARN_DBUS_SERVICE_DIR"] = FDaemon->ServiceDir();
    const std::string config = FRoot.File("plant.cfx");
    // One simulated device with one tag in a group. The item id used below joins the three names
    // with dots: device "Tank", group "Level" and tag "Value" give "Tank.Level.Value".
    test::WriteFile(config, R"(<root><channels/><groups/><devices>
<device type="simulation" name="Tank">
<groups><group name="Level" parent=""/></groups>
<tags><tag name="Value" type="5" group="Level"/></tags>
</device>
</devices></root>)");
    THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, env, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    THostProcess service(QUARNHOST_PATH, {"-CONFIG:" + config}, env, FRoot.File("service"));
    ASSERT_EQ(notify.Next(kWaitMs), "READY=1") << service.Stderr();

    test::TPeerProcess healthyClient, failingClient;
    // Subscribes first, so it is already connected when the failing client is thrown off.
    const std::string healthy = StartSinkClient(healthyClient, "healthy", "ok", {"Tank.Level.Value"});
    EXPECT_TRUE(Has(healthy, "add items 00000000")) << test::ReadFile(healthy);
    const std::string failing = StartSinkClient(failingClient, "failing", "fail", {"Tank.Level.Value"});
    EXPECT_TRUE(Has(failing, "advise 00000000")) << test::ReadFile(failing);

    // Its first callback fails: the client is forced off, once.
    ASSERT_TRUE(test::WaitForLogText(Data(), "Сбой при callback вызове, отключение от OPC клиента", kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    ASSERT_TRUE(test::WaitUntil([&] { return LogCount("Отключение OPC клиента") == 1; }, kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data())) << service.Stderr();
    // The other goes on receiving: the activation's refresh, then keep-alives.
    const size_t received = DataLines(healthy);
    EXPECT_GE(received, 1u) << service.Stderr();
    EXPECT_TRUE(test::WaitUntil([&] { return DataLines(healthy) >= received + 2; }, kWaitMs))
        << test::ReadFile(healthy);
    const std::vector<std::string> lines = Lines(healthy);
    // Compares only the part before the value, since the simulated value itself is not fixed here.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("data t0 n1 1="); }))
        << test::ReadFile(healthy);
    // Exactly one: after the callback that failed, nothing more was sent to this client.
    EXPECT_EQ(DataLines(failing), 1u) << test::ReadFile(failing);
    EXPECT_EQ(LogCount("Сбой при callback вызове"), 1u);
    EXPECT_EQ(LogCount("Отключение OPC клиента"), 1u);

    // The healthy client is still connected here; the service must stop with code 0 all the same.
    EXPECT_TRUE(service.Signal(SIGTERM));
    EXPECT_EQ(service.Wait(kWaitMs), 0) << service.Stderr();
}

} // namespace
} // namespace quarn
