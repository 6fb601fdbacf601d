// One OPC client cannot stall, starve or mislead another: the real
// Quarnhost as a service on a private message bus (started by hand, or by
// the bus for its first client), with clients in processes of their own
// that play slow sinks, silent sinks and writers to a slow device.
//
// QUARN_SOAK=1 runs the heavy halves of the bad-input cases at full size.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "platform/dbus/ComBus.h"
#include "mqtt/MQTTLibrary.h"
#include "opc/ClientInfo.h"
#include "opc/OpcChecks.h"
#include "opc/bus/OpcRecords.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

namespace quarn {
namespace {

using test::TEnvironment;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

// The most a system bus carries.
constexpr size_t kBusMessageMax = 32u << 20;
#if defined(__SANITIZE_ADDRESS__)
// A stop waits for the bus thread to finish the read under way, and sd-bus
// grows its read buffer read by read. Under AddressSanitizer every growth
// copies the whole block (its realloc always moves it), so a 32 MB read
// takes minutes on a busy machine: that build sends 4 MB messages, which
// take the same way through the server. Its stop takes longer there
// anyway (the leak check at exit alone takes seconds on a busy machine).
constexpr size_t kBigMessageBytes = (4u << 20) - 4096;
constexpr long long kBigReadStopMs = 60000;
#else
constexpr size_t kBigMessageBytes = kBusMessageMax - 4096;
constexpr long long kBigReadStopMs = 1000;
#endif

bool Soak()
{
    const char* soak = std::getenv("QUARN_SOAK");
    return soak && std::string(soak) == "1";
}

std::vector<std::string> Lines(const std::string& file)
{
    std::istringstream in(test::ReadFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Has(const std::string& file, const std::string& prefix)
{
    const std::vector<std::string> lines = Lines(file);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

std::string LineStarting(const std::string& file, const std::string& prefix)
{
    for (const std::string& line : Lines(file))
        if (line.starts_with(prefix))
            return line;
    return {};
}

size_t CountStarting(const std::string& file, const std::string& prefix)
{
    const std::vector<std::string> lines = Lines(file);
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// A simulation device "Sim" whose group "G" holds Count tags "T0".."T<Count-1>".
std::string SimulationDevice(size_t count)
{
    std::string tags;
    tags.reserve(count * 48);
    for (size_t i = 0; i < count; ++i)
        tags += "<tag name=\"T" + std::to_string(i) + "\" type=\"3\" group=\"G\"/>";
    return "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags +
           "</tags></device>";
}

class OpcFairnessHostTest : public ::testing::Test {
protected:
    OpcFairnessHostTest()
    {
        InitMQTTLibrary();
        RegisterModbusDriver();
        std::filesystem::create_directories(FRoot.File("xdg"));
        std::filesystem::create_directories(Data());
        chmod(FRoot.File("xdg").c_str(), 0700);
    }
    ~OpcFairnessHostTest() override
    {
        for (auto& client : FClients)
            if (client->Running()) {
                client->Signal(SIGCONT);
                client->Kill();
            }
        if (FHost) {
            FHost->Signal(SIGTERM);
            FHost->Wait(kWaitMs);
        }
        if (const pid_t activated = ActivatedServer(); activated > 0) {
            kill(activated, SIGKILL);
        }
    }

    std::string Data() const { return FRoot.File("data"); }

    // The service's variables; the bus starts its programs with them too
    // (and adds its own address).
    TEnvironment Env() const
    {
        TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), FNotify.Path());
        env["QUARN_DBUS_ADDRESS"] = FDaemon.Address();
        env["QUARN_DBUS_SERVICE_DIR"] = FDaemon.ServiceDir();
        return env;
    }
    static std::vector<std::string> EnvList(const TEnvironment& env)
    {
        std::vector<std::string> list;
        for (const auto& [name, value] : env)
            if (name != "NOTIFY_SOCKET")
                list.push_back(name + "=" + value);
        return list;
    }
    std::vector<std::string> EnvList() const { return EnvList(Env()); }
    std::vector<std::string> ActivatedEnv() const
    {
        return EnvList(test::ServiceEnvironment(FRoot.Path(), Data(), FNotify.Path()));
    }

    void Register()
    {
        test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, Env(), FRoot.File("reg"));
        ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    }

    // The plant's configuration file, also the one an activated server loads.
    std::string SaveConfiguration(const std::string& devices, uint16_t plcPort = 0, int timeoutMs = 300)
    {
        TConfiguration config;
        if (plcPort != 0)
            test::AddTcpChannel(config, "Сеть", plcPort, timeoutMs, 5);
        const std::string path = FRoot.File("plant.cfx");
        test::SaveHostConfiguration(config, 1, "quarn-fair-" + std::to_string(getpid()), devices, path);
        test::WriteFile(Data() + "/settings.xml", "<root><lastconfig>" + path + "</lastconfig></root>");
        return path;
    }

    void StartService(const std::string& config)
    {
        Register();
        FHost = std::make_unique<test::THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + config},
                                                     Env(), FRoot.File("service"));
        ASSERT_EQ(FNotify.Next(kWaitMs), "READY=1") << FHost->Stderr();
    }

    // A client in its own process playing Part; its lines go to its own
    // file. Ready: the line the start waits for.
    test::TPeerProcess& StartClient(const std::string& name, const std::string& part,
                                    const std::vector<std::string>& args, const std::string& ready = "ready")
    {
        FClients.push_back(std::make_unique<test::TPeerProcess>());
        test::TPeerProcess& client = *FClients.back();
        const std::string file = Output(name);
        std::vector<std::string> command = {OPC_FAIRNESS_CLIENT_PATH, "Quarnhost.QuarnServer.1", file, part};
        command.insert(command.end(), args.begin(), args.end());
        EXPECT_TRUE(client.Start(command, EnvList(), file + ".err", true,
                                 [&] { return ready.empty() || Has(file, ready); }))
            << name << ": " << test::ReadFile(file) << test::ReadFile(file + ".err") << FDaemon.LogText();
        return client;
    }
    std::string Output(const std::string& name) const { return FRoot.File(name); }

    size_t LogCount(const std::string& text) const
    {
        const std::vector<std::string> texts = test::AppLogTexts(Data());
        return static_cast<size_t>(
            std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(text); }));
    }
    // The log is written by its own thread: a line can land after the call
    // that caused it has answered the client.
    size_t LogCountOnceAtLeast(const std::string& text, size_t expected) const
    {
        test::WaitUntil([&] { return LogCount(text) >= expected; }, kWaitMs);
        return LogCount(text);
    }

    // The server the bus started for this test (told apart from other
    // tests' by its home folder); -1 when none runs.
    pid_t ActivatedServer() const
    {
        test::THostProcess pgrep("/usr/bin/pgrep", {"-f", std::string(QUARNHOST_PATH) + " -embedding"},
                                 {{"PATH", "/usr/bin:/bin"}}, FRoot.File("pgrep"));
        if (pgrep.Wait(kWaitMs) != 0)
            return -1;
        std::istringstream pids(pgrep.Stdout());
        const std::string home = "HOME=" + FRoot.Path();
        for (pid_t pid = 0; pids >> pid;) {
            std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
            for (std::string entry; std::getline(environ, entry, '\0');)
                if (entry == home)
                    return pid;
        }
        return -1;
    }
    void StopActivatedServer()
    {
        const pid_t server = ActivatedServer();
        ASSERT_GT(server, 0);
        kill(server, SIGTERM);
        ASSERT_TRUE(test::WaitUntil([&] { return kill(server, 0) != 0; }, kWaitMs));
    }

    test::TempDir FRoot;
    test::TNotifyListener FNotify{FRoot.File("notify")};
    test::TDbusDaemon FDaemon{ActivatedEnv()};
    std::unique_ptr<test::THostProcess> FHost;
    std::vector<std::unique_ptr<test::TPeerProcess>> FClients;
};

// The bus starts the service for its first client: that client's first
// call already finds every configured tag, and its connection is logged.
TEST_F(OpcFairnessHostTest, TheClientThatStartsTheServerFindsTheWholeConfiguration)
{
    constexpr size_t kTags = 20000;
    SaveConfiguration(SimulationDevice(kTags));
    Register();
    const std::string last = "Sim.G.T" + std::to_string(kTags - 1);
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        const std::string name = "first" + std::to_string(start);
        // It ends once it has its answers: its start waits for nothing.
        test::TPeerProcess& client = StartClient(name, "additems", {"Sim.G.T0", last}, "");
        ASSERT_TRUE(test::WaitUntil([&] { return Has(Output(name), "add items") || Has(Output(name), "failed"); },
                                    kWaitMs * 2))
            << test::ReadFile(Output(name)) << test::ReadFile(Output(name) + ".err");
        EXPECT_EQ(LineStarting(Output(name), "status"), "status 00000000 state 1") << test::ReadFile(Output(name));
        EXPECT_EQ(LineStarting(Output(name), "add items"), "add items 00000000 00000000 00000000")
            << test::ReadFile(Output(name));
        EXPECT_TRUE(test::WaitUntil([&] { return !client.Running() || LogCount("Отключение OPC клиента") >= size_t(start); },
                                    kWaitMs));
        EXPECT_EQ(LogCount("Подключение OPC клиента"), size_t(start))
            << ::testing::PrintToString(test::AppLogTexts(Data()));
        StopActivatedServer();
    }
    EXPECT_EQ(LogCount("GetExtendedItemInfo OPC_E_INVALIDITEMID"), 0u);
}

// While the server asks one client's sink what it offers, another client
// is served: that sink answers only once the other client has its status.
TEST_F(OpcFairnessHostTest, ASinkSlowToAnswerAnAdviseHoldsUpNoOtherClient)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    const std::string go = FRoot.File("go");
    StartClient("waiting", "status", {go}, "");
    StartClient("slow", "slowsink", {Output("waiting")}, "advising");
    // The other client asks once the server is busy with the sink (or done with it).
    ASSERT_TRUE(test::WaitUntil([&] { return Has(Output("slow"), "qi called") || Has(Output("slow"), "advise "); },
                                kWaitMs))
        << test::ReadFile(Output("slow"));
    test::WriteFile(go, "");
    ASSERT_TRUE(test::WaitUntil([&] { return Has(Output("waiting"), "status") && Has(Output("slow"), "advise "); },
                                kWaitMs))
        << test::ReadFile(Output("waiting")) << test::ReadFile(Output("slow"));
    EXPECT_EQ(LineStarting(Output("waiting"), "status"), "status 00000000");
    EXPECT_EQ(LineStarting(Output("slow"), "advise "), "advise 00000000") << test::ReadFile(Output("slow"));
}

// At the stop every client is asked at once: four whose sinks never
// answer cost the stop one sink time-out, not four.
TEST_F(OpcFairnessHostTest, AtTheStopEveryClientIsAskedToLetGoAtOnce)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    std::vector<test::TPeerProcess*> silent;
    for (int i = 0; i < 4; ++i)
        silent.push_back(&StartClient("silent" + std::to_string(i), "shutdown", {}));
    StartClient("listening", "shutdown", {});
    for (test::TPeerProcess* client : silent)
        client->Signal(SIGSTOP);

    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(FHost->Signal(SIGTERM));
    EXPECT_EQ(FHost->Wait(kWaitMs * 2), 0) << FHost->Stderr();
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_TRUE(Has(Output("listening"), "shutdown User Closed Application")) << test::ReadFile(Output("listening"));
    // One after the other the four silent sinks alone would take four
    // time-outs of 5 s.
    EXPECT_LT(took, std::chrono::seconds(15));
    FHost.reset();
}

// Writes to a device that does not answer queue on that device only: a
// write to another device is answered at once, and past 32 waiting writes
// the slow device refuses.
TEST_F(OpcFairnessHostTest, AsynchronousWritesWaitOnlyForTheirOwnDevice)
{
    test::TLibmodbusTCPServer plc(1, 0, 10);
    plc.Hold(true);
    const char defaults[] = "<blocks><block name=\"Defaults\" period=\"50\" rperiod=\"50\" trycount=\"1\" "
                            "trydelay=\"50\" startreg=\"0\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>";
    StartService(SaveConfiguration(
        SimulationDevice(1) + "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\" writepoll=\"0\">"
                              "<groups><group name=\"G\" parent=\"\"/></groups>" +
            std::string(defaults) + "<tags><tag name=\"R\" type=\"18\" group=\"G\" addr=\"0\" space=\"2\"/></tags></device>",
        plc.Port(), 300));
    constexpr int kSlowWrites = 40;
    StartClient("writer", "writes", {"PLC.G.R", "Sim.G.T0", std::to_string(kSlowWrites)}, "writes made");
    const std::string file = Output("writer");
    ASSERT_TRUE(test::WaitUntil([&] { return Has(file, "written t1000 "); }, kWaitMs)) << test::ReadFile(file);
    EXPECT_EQ(LineStarting(file, "written t1000 "), "written t1000 00000000 00000000");

    // When the healthy write was answered, most slow ones still waited; those
    // past the device's 32 were refused.
    size_t answeredBefore = 0, refused = 0;
    for (const std::string& line : Lines(file)) {
        if (line.starts_with("written t1000"))
            break;
        if (line.starts_with("written t"))
            ++answeredBefore;
        if (line.starts_with("written t") && line.ends_with(" C0048000"))
            ++refused;
    }
    EXPECT_LT(answeredBefore - refused, 8u) << test::ReadFile(file);
    // Writes the device finished while the client was still making them
    // made room for as many more.
    size_t finishedEarly = 0;
    for (const std::string& line : Lines(file)) {
        if (line == "writes made")
            break;
        finishedEarly += line.starts_with("written t") && !line.ends_with(" C0048000") ? 1 : 0;
    }
    plc.Hold(false);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const std::vector<std::string> lines = Lines(file);
            return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("written t"); }) ==
                   kSlowWrites + 1;
        },
        kWaitMs))
        << test::ReadFile(file);
    refused = 0;
    for (const std::string& line : Lines(file))
        refused += line.starts_with("written t") && line.ends_with(" C0048000") ? 1 : 0;
    // At most 32 waited on the device at once.
    const size_t over = kSlowWrites - 32;
    EXPECT_GE(refused, over - std::min(finishedEarly, over)) << test::ReadFile(file);
    EXPECT_EQ(LogCountOnceAtLeast("Превышено максимальное количество запросов на присвоение в устройстве \"PLC\"", refused),
              refused);
}

// Ten clients arrive while the service started for the first of them
// still loads a large configuration: every one finds every tag.
TEST_F(OpcFairnessHostTest, ClientsThatComeWhileALargeConfigurationLoadsFindItWhole)
{
    const size_t tags = Soak() ? 100000 : 30000;
    SaveConfiguration(SimulationDevice(tags));
    Register();
    const std::string last = "Sim.G.T" + std::to_string(tags - 1);
    constexpr int kClients = 10;
    for (int i = 0; i < kClients; ++i)
        StartClient("early" + std::to_string(i), "additems", {"Sim.G.T0", last}, "");
    for (int i = 0; i < kClients; ++i) {
        const std::string file = Output("early" + std::to_string(i));
        ASSERT_TRUE(test::WaitUntil([&] { return Has(file, "add items") || Has(file, "failed") || Has(file, "activate 8"); },
                                    kWaitMs * 4))
            << test::ReadFile(file) << test::ReadFile(file + ".err");
        EXPECT_EQ(LineStarting(file, "status"), "status 00000000 state 1") << test::ReadFile(file);
        EXPECT_EQ(LineStarting(file, "add items"), "add items 00000000 00000000 00000000") << test::ReadFile(file);
    }
    EXPECT_TRUE(test::WaitUntil([&] { return LogCount("Подключение OPC клиента") == size_t(kClients); }, kWaitMs));
    EXPECT_EQ(LogCount("Ошибка создания мьютекса"), 0u) << "one server for all of them";
    StopActivatedServer();
}

// Clients that misbehave in every way at once: many groups advised at
// once (one client silent), writes piling up on a device that never
// answers, clients killed in the middle of an advise, a write and a
// history advise. A well-behaved client is still served, and the service
// stops cleanly.
TEST_F(OpcFairnessHostTest, ClientsThatMisbehaveLeaveTheServerServingTheOthers)
{
    test::TLibmodbusTCPServer plc(1, 0, 10);
    plc.Hold(true); // it never answers
    const char defaults[] = "<blocks><block name=\"Defaults\" period=\"50\" rperiod=\"50\" trycount=\"1\" "
                            "trydelay=\"50\" startreg=\"0\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>";
    StartService(SaveConfiguration(
        SimulationDevice(1) + "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\" writepoll=\"0\">"
                              "<groups><group name=\"G\" parent=\"\"/></groups>" +
            std::string(defaults) + "<tags><tag name=\"R\" type=\"18\" group=\"G\" addr=\"0\" space=\"2\"/></tags></device>",
        plc.Port(), 100));

    const int flooders = Soak() ? 50 : 5;
    for (int i = 0; i < flooders; ++i)
        StartClient("flood" + std::to_string(i), "flood", {"100"}, "");
    for (int i = 0; i < flooders; ++i)
        ASSERT_TRUE(test::WaitUntil([&] { return Has(Output("flood" + std::to_string(i)), "advised 100"); }, kWaitMs * 3))
            << test::ReadFile(Output("flood" + std::to_string(i)));
    FClients.front()->Signal(SIGSTOP); // its sinks never answer from now on

    // 300 writes at once to the device that never answers, half of them synchronous.
    constexpr int kWriters = 5;
    for (int i = 0; i < kWriters; ++i) {
        StartClient("async" + std::to_string(i), "writes", {"PLC.G.R", "Sim.G.T0", "30"}, "");
        StartClient("sync" + std::to_string(i), "syncwrites", {"PLC.G.R", "30"}, "");
    }
    // Killed in the middle of their work.
    const struct {
        const char* Name;
        std::vector<std::string> Part;
        const char* Started;
    } killed[] = {
        {"killed-advise", {"flood", "100"}, "activate"},
        {"killed-write", {"writes", "PLC.G.R", "Sim.G.T0", "30"}, "write t1 "},
        {"killed-history", {"hdaadvise", "Sim.G.T0"}, "advise raw"},
    };
    for (const auto& k : killed) {
        std::vector<std::string> args(k.Part.begin() + 1, k.Part.end());
        test::TPeerProcess& client = StartClient(k.Name, k.Part.front(), args, k.Started);
        client.Kill();
    }

    const std::string go = FRoot.File("go");
    test::WriteFile(go, "");
    StartClient("probe", "status", {go}, "status");
    EXPECT_EQ(LineStarting(Output("probe"), "status"), "status 00000000");
    EXPECT_TRUE(FHost->Running());
    // The device answers again: what waited on it drains, and nothing was lost on the way.
    plc.Hold(false);
    for (int i = 0; i < kWriters; ++i)
        EXPECT_TRUE(test::WaitUntil([&] { return Has(Output("sync" + std::to_string(i)), "sync writes made"); },
                                    kWaitMs * 3))
            << test::ReadFile(Output("sync" + std::to_string(i)));
    ASSERT_TRUE(FHost->Signal(SIGTERM));
    EXPECT_EQ(FHost->Wait(kWaitMs * 2), 0) << FHost->Stderr();
    FHost.reset();
}

size_t Threads(pid_t pid)
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        count += entry.is_directory() ? 1 : 0;
    return count;
}

// One client connection holds at most 64 server objects, served by one
// callback thread; more are refused with one log line, and other clients
// are served as before.
TEST_F(OpcFairnessHostTest, OneConnectionHoldsAtMostSixtyFourServerObjectsOnOneThread)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    const size_t threadsBefore = Threads(FHost->Pid());
    test::TPeerProcess& many = StartClient("many", "objects", {"100"});
    // Its activation made the first.
    EXPECT_EQ(LineStarting(Output("many"), "objects"), "objects 00000000x63 8007000Ex37") << test::ReadFile(Output("many"));
    EXPECT_LE(Threads(FHost->Pid()), threadsBefore + 1);
    EXPECT_EQ(LogCountOnceAtLeast("Отказ в подключении OPC клиента", 1), 1u) << ::testing::PrintToString(test::AppLogTexts(Data()));

    const std::string go = FRoot.File("go");
    test::WriteFile(go, "");
    StartClient("other", "status", {go}, "status");
    EXPECT_EQ(LineStarting(Output("other"), "status"), "status 00000000");

    // The comings and goings of one connection's objects write a few lines
    // and the count of the rest, told once the connection has gone.
    many.Kill();
    ASSERT_TRUE(test::WaitUntil([&] { return LogCount("Ещё 61 таких сообщений") == 2; }, kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    EXPECT_EQ(LogCount("Подключение OPC клиента"), TConnectionLog::kLinesPerRun + 1) << "and the other client's";
    EXPECT_EQ(LogCount("Отключение OPC клиента"), TConnectionLog::kLinesPerRun);
}

// The history reads of one connection's server objects take turns on one
// thread, as its data callbacks do; both threads end with the connection.
TEST_F(OpcFairnessHostTest, OneConnectionsHistoryReadsShareOneThread)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    const size_t threadsBefore = Threads(FHost->Pid());
    constexpr size_t kObjects = 16;
    test::TPeerProcess& client = StartClient("history", "hdaobjects", {std::to_string(kObjects), "Sim.G.T0"});
    const std::string out = Output("history");
    EXPECT_EQ(LineStarting(out, "history objects"), "history objects " + std::to_string(kObjects));
    EXPECT_EQ(CountStarting(out, "advise raw 00000000"), kObjects) << test::ReadFile(out);
    // The first report of every object's advise (the tag keeps no archive: S_FALSE).
    ASSERT_TRUE(test::WaitUntil([&] { return CountStarting(out, "history 00000001") == kObjects; }, kWaitMs))
        << test::ReadFile(out);
    EXPECT_LE(Threads(FHost->Pid()), threadsBefore + 2) << "one callback thread and one history thread";

    client.Kill();
    EXPECT_TRUE(test::WaitUntil([&] { return Threads(FHost->Pid()) <= threadsBefore; }, kWaitMs))
        << Threads(FHost->Pid()) << " threads, " << threadsBefore << " before the client came";
}

// One client holds at most 1000 groups, over all the server objects of its
// connection; the lines of its groups' coming
// and going are bounded per run, with the count of the rest.
TEST_F(OpcFairnessHostTest, OneClientHoldsAtMostAThousandGroupsAndTheirLinesAreBounded)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    test::TPeerProcess& client = StartClient("groups", "groups", {"1010"});
    EXPECT_EQ(LineStarting(Output("groups"), "groups"), "groups 00000000x1000 8007000Ex10")
        << test::ReadFile(Output("groups"));
    EXPECT_EQ(LogCountOnceAtLeast("Отказ в добавлении OPC группы", 1), 1u);
    EXPECT_LE(LogCount("Добавление OPC группы"), 10u);
    client.Kill();
    ASSERT_TRUE(test::WaitUntil([&] { return LogCount("Отключение OPC клиента") == 1; }, kWaitMs));
    // The count of what was left out is told once the client has gone.
    ASSERT_TRUE(test::WaitUntil([&] { return LogCount("Ещё ") >= 1; }, kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    EXPECT_LE(LogCount("Удаление OPC группы") + LogCount("Добавление OPC группы"), 10u);
    EXPECT_LT(test::AppLogTexts(Data()).size(), 100u);

    // Spread over the server objects of one connection, the same.
    StartClient("spread", "spreadgroups", {"4", "300"});
    EXPECT_EQ(LineStarting(Output("spread"), "groups"), "groups 00000000x1000 8007000Ex200")
        << test::ReadFile(Output("spread"));
}

// The largest call of unknown IDs, repeated, writes a few lines per call
// and one line with the count of the rest: the service's own lines stay
// in the log's history.
TEST_F(OpcFairnessHostTest, CallsOfManyUnknownItemsWriteAFewLinesEach)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    const std::vector<std::string> before = test::AppLogTexts(Data());
    ASSERT_FALSE(before.empty());
    const std::string count = std::to_string(kMaxItemsPerCall);
    StartClient("unknown", "unknown", {count, "2"}, "");
    const std::string output = Output("unknown");
    ASSERT_TRUE(test::WaitUntil([&] { return Has(output, "ready"); }, 10 * kWaitMs)) << test::ReadFile(output);
    for (const std::string call : {"add items ", "validate items ", "remove items "})
        EXPECT_EQ(LineStarting(output, call), call + "00000001 refused " + count) << test::ReadFile(output);
    const std::string historyCount = std::to_string(std::min(kMaxItemsPerCall, kMaxHdaItems));
    for (const std::string call : {"history handles ", "history validate "})
        EXPECT_EQ(LineStarting(output, call), call + "00000001 refused " + historyCount) << test::ReadFile(output);
    EXPECT_EQ(LineStarting(output, "history release "), "history release 00000000 refused " + historyCount)
        << test::ReadFile(output);

    const std::vector<std::string> texts = test::AppLogTexts(Data());
    // Two rounds of four calls that tell of unknown IDs: twenty lines each
    // at most, and one line with the count of the rest.
    EXPECT_LE(LogCount("CheckItemID OPC_E_UNKNOWNITEMID") + LogCount("GetItemHandle OPC_E_UNKNOWNITEMID") +
                  LogCount("GetExtendedItemInfo OPC_E_INVALIDITEMID"),
              8u * 20u);
    EXPECT_EQ(LogCount("Ещё "), 8u) << ::testing::PrintToString(texts);
    EXPECT_LT(texts.size(), before.size() + 200u);
    ASSERT_GE(texts.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), texts.begin()));
}

// A call may name so many items, and a text be so long, that the main
// thread gets through it in a moment: one over either is refused, and
// another client waits little while the largest calls are made.
TEST_F(OpcFairnessHostTest, NoCallHoldsAnotherClientLong)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    const std::string go = FRoot.File("go"), stop = FRoot.File("stop");
    StartClient("probe", "worststatus", {go, stop}, "");
    StartClient("big", "limits", {Output("probe")}, "long rename");
    const std::string big = Output("big");
    EXPECT_EQ(LineStarting(big, "one item too many "), "one item too many 80070057") << test::ReadFile(big);
    // The over-long ID is refused, the longest one taken (and unknown).
    EXPECT_EQ(LineStarting(big, "long item ids "), "long item ids 00000001 80070057 C0040008") << test::ReadFile(big);
    EXPECT_EQ(LineStarting(big, "long group name "), "long group name 80070057");
    EXPECT_EQ(LineStarting(big, "long client name "), "long client name 80070057");
    EXPECT_EQ(LineStarting(big, "long rename "), "long rename 80070057");
    EXPECT_EQ(LogCount("Имя OPC клиента"), 0u);

    test::WriteFile(go, "");
    ASSERT_TRUE(test::WaitUntil([&] { return Has(big, "largest calls made"); }, kWaitMs * 3)) << test::ReadFile(big);
    test::WriteFile(stop, "");
    ASSERT_TRUE(test::WaitUntil([&] { return Has(Output("probe"), "worst "); }, kWaitMs)) << test::ReadFile(Output("probe"));
    const long long worst = std::stoll(LineStarting(Output("probe"), "worst ").substr(6));
    std::printf("worst GetStatus beside the largest calls: %lld ms\n", worst);
    // About 100 ms in an optimised build: far below the seconds a call of
    // a million items held everyone.
    EXPECT_LT(worst, 3000);
}

// A client lost with many references to one tag is cleaned up a slice at
// a time between other clients' calls, and its items' removal writes a few
// lines and the count of the rest.
TEST_F(OpcFairnessHostTest, ALostClientsItemsGoWithoutHoldingOthers)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    const std::string go = FRoot.File("go"), stop = FRoot.File("stop");
    constexpr uint32_t kGroups = 2, kPerGroup = 40000;
    test::TPeerProcess& many =
        StartClient("many", "manyrefs", {"Sim.G.T0", std::to_string(kGroups), std::to_string(kPerGroup)}, "refs");
    ASSERT_EQ(LineStarting(Output("many"), "refs"), "refs " + std::to_string(kGroups * kPerGroup));
    const size_t removedBefore = LogCount("Удаление OPC тега");
    test::WriteFile(go, "");
    StartClient("probe", "worststatus", {go, stop}, "looping");
    many.Kill();
    // The last slice tells what it left out of the log.
    ASSERT_TRUE(test::WaitUntil([&] { return LogCount("Ещё ") >= 1 && LogCount("Отключение OPC клиента") >= 1; },
                                kWaitMs * 3))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    test::WriteFile(stop, "");
    ASSERT_TRUE(test::WaitUntil([&] { return Has(Output("probe"), "worst "); }, kWaitMs)) << test::ReadFile(Output("probe"));
    const long long worst = std::stoll(LineStarting(Output("probe"), "worst ").substr(6));
    std::printf("worst GetStatus while %u references went: %lld ms\n", kGroups * kPerGroup, worst);
    // Tens of ms: one slice. Taken whole, the quadratic removal held
    // everyone for seconds.
    EXPECT_LT(worst, 1000);
    EXPECT_LE(LogCount("Удаление OPC тега") - removedBefore, 40u);
    EXPECT_TRUE(FHost->Running());
}

// The processor time a process has used, in clock ticks.
long long CpuTicks(pid_t pid)
{
    std::istringstream stat(test::ReadFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    // The command may hold blanks: the fields after it count from its ')'.
    std::getline(stat, field, ')');
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && stat >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return utime + stime;
}

// A thousand active groups with nothing to report cost the server next to
// nothing: no group ticks while it has nothing new.
TEST_F(OpcFairnessHostTest, IdleGroupsCostTheServerNothing)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    StartClient("idle", "flood", {"1000"}, "advised 1000");
    const long long before = CpuTicks(FHost->Pid());
    const auto start = std::chrono::steady_clock::now();
    // Measured over two seconds: the machine's other work is no event to wait for.
    test::WaitUntil([] { return false; }, 2000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double share = double(CpuTicks(FHost->Pid()) - before) / double(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("server with 1000 idle groups: %.1f %% of a core\n", share * 100);
    // A tick per group every 100 ms kept a core busy.
    EXPECT_LT(share, 0.3);
}

// Fifty clients (ten unless soaking) calling GetStatus as fast as they
// can: another client is served, within a second or so.
TEST_F(OpcFairnessHostTest, ClientsFloodingGetStatusLeaveAnotherServed)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    const int flooders = Soak() ? 50 : 10;
    for (int i = 0; i < flooders; ++i)
        StartClient("loop" + std::to_string(i), "statusloop", {}, "looping");
    for (int round = 0; round < 3; ++round) {
        const std::string go = FRoot.File("go");
        test::WriteFile(go, "");
        const std::string name = "probe" + std::to_string(round);
        const auto start = std::chrono::steady_clock::now();
        StartClient(name, "status", {go}, "status");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(LineStarting(Output(name), "status"), "status 00000000");
        // The probe's start, its activation and its call: far below the
        // calls' time-out of 30 s.
        EXPECT_LT(took.count(), 5000);
        std::printf("probe %d: %lld ms beside %d flooding clients\n", round, static_cast<long long>(took.count()),
                    flooders);
    }
    EXPECT_TRUE(FHost->Running());
}

// A stop while the server reads 32 MB messages (the most a system bus
// carries) takes under a second (smaller ones and longer in the sanitizer
// build, above).
TEST_F(OpcFairnessHostTest, AStopWhileBigMessagesAreReadTakesUnderASecond)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_new(&bus), 0);
    const std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> closing(bus, sd_bus_flush_close_unref);
    ASSERT_GE(sd_bus_set_address(bus, FDaemon.Address().c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(bus, 1), 0);
    ASSERT_GE(sd_bus_start(bus), 0);
    const std::vector<uint8_t> payload(kBigMessageBytes, 0x5A);
    int answered = 0;
    auto count = [](sd_bus_message*, void* answers, sd_bus_error*) {
        ++*static_cast<int*>(answers);
        return 0;
    };
    for (int i = 0; i < 3; ++i) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(bus, &m, "org.quarn.QuarnServer", "/org/quarn/obj/999999999",
                                                 "org.quarn.com.IOPCItemMgt", "RemoveItems"),
                  0);
        ASSERT_GE(sd_bus_message_append_array(m, 'y', payload.data(), payload.size()), 0);
        ASSERT_GE(sd_bus_call_async(bus, nullptr, m, count, &answered, 60'000'000), 0);
        sd_bus_message_unref(m);
    }
    // Once the first is answered, the server reads the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs * 3);
    while (answered == 0 && std::chrono::steady_clock::now() < deadline) {
        if (sd_bus_process(bus, nullptr) <= 0)
            sd_bus_wait(bus, 100'000);
    }
    ASSERT_EQ(answered, 1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(FHost->Signal(SIGTERM));
    EXPECT_EQ(FHost->Wait(kWaitMs + static_cast<int>(kBigReadStopMs)), 0) << FHost->Stderr();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    FHost.reset();
    EXPECT_LT(took.count(), kBigReadStopMs);
    std::printf("stopped in %lld ms\n", static_cast<long long>(took.count()));
}

// A service that finds no bus says so in its log, and runs on.
TEST_F(OpcFairnessHostTest, AServiceWithoutABusSaysSoAndRunsOn)
{
    const std::string config = SaveConfiguration(SimulationDevice(1));
    TEnvironment env = Env();
    env["QUARN_DBUS_ADDRESS"] = "unix:path=" + FRoot.File("no-bus");
    FHost = std::make_unique<test::THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + config}, env,
                                                 FRoot.File("service"));
    ASSERT_EQ(FNotify.Next(kWaitMs), "READY=1") << FHost->Stderr();
    EXPECT_TRUE(test::WaitUntil([&] { return LogCount("Шина D-Bus недоступна") == 1; }, kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    EXPECT_TRUE(FHost->Running());
}

// The peak memory of a process (kB).
size_t PeakKb(pid_t pid)
{
    std::istringstream status(test::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoul(line.substr(6));
    return 0;
}

// A client on a connection of its own spoken to in raw bus messages: what
// our own proxies would never send.
class TRawClient {
public:
    explicit TRawClient(const std::string& address)
    {
        if (sd_bus_new(&FBus) < 0 || sd_bus_set_address(FBus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(FBus, 1) < 0 || sd_bus_start(FBus) < 0)
            throw std::runtime_error("no bus");
    }
    ~TRawClient() { sd_bus_flush_close_unref(FBus); }

    // A method call of the server's, with its interface named by its short name.
    sd_bus_message* NewCall(const std::string& path, const std::string& interface, const std::string& member)
    {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(FBus, &m, "org.quarn.QuarnServer", path.c_str(),
                                           ("org.quarn.com." + interface).c_str(), member.c_str()) < 0)
            throw std::runtime_error("no message");
        return m;
    }
    // Sends M and takes its answer's HRESULT and the path that follows it ("" when the answer has none).
    std::pair<int32_t, std::string> CallForPath(sd_bus_message* m)
    {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call(FBus, m, 30'000'000, &error, &reply);
        sd_bus_message_unref(m);
        sd_bus_error_free(&error);
        if (r < 0)
            return {r, ""};
        int32_t hr = 0;
        const char* path = nullptr;
        sd_bus_message_read_basic(reply, 'i', &hr);
        for (char type = 0; sd_bus_message_peek_type(reply, &type, nullptr) > 0 && type != 'o';)
            sd_bus_message_skip(reply, nullptr);
        sd_bus_message_read_basic(reply, 'o', &path);
        std::string text = path ? path : "";
        sd_bus_message_unref(reply);
        return {hr, text};
    }
    static void AppendIid(sd_bus_message* m, const TIID& iid)
    {
        uint8_t bytes[16];
        std::memcpy(bytes, &iid.D1, 4);
        std::memcpy(bytes + 4, &iid.D2, 2);
        std::memcpy(bytes + 6, &iid.D3, 2);
        std::memcpy(bytes + 8, iid.D4.data(), 8);
        sd_bus_message_append_array(m, 'y', bytes, 16);
    }
    // A server object of its own, and a group of it: the group's path.
    std::string Group()
    {
        sd_bus_message* m = NewCall("/org/quarn/class/1410463361544382BA259B7299C433BB", "IClassFactory", "CreateInstance");
        sd_bus_message_append_basic(m, 'o', "/");
        AppendIid(m, IOPCServer::IID);
        const std::string server = CallForPath(m).second;
        if (server.empty() || server == "/")
            return {};
        m = NewCall(server, "IOPCServer", "AddGroup");
        sd_bus_message_append(m, "sbuu", "raw", 1, 1000u, 1u);
        sd_bus_message_append_array(m, 'i', nullptr, 0);
        sd_bus_message_append_array(m, 'd', nullptr, 0);
        sd_bus_message_append(m, "u", 0u);
        AppendIid(m, IOPCItemMgt::IID);
        return CallForPath(m).second;
    }

    sd_bus* Bus() const { return FBus; }

private:
    sd_bus* FBus = nullptr;
};

// One connection keeping calls of a million items (26 MB each on the bus,
// far more once read) in flight: they are refused while they are read, the
// server's memory stays low and another client is answered at once.
TEST_F(OpcFairnessHostTest, OneConnectionsCallsInFlightAreBoundedInBytes)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    TRawClient flooder(FDaemon.Address());
    const std::string group = flooder.Group();
    ASSERT_FALSE(group.empty());
    const size_t peakBefore = PeakKb(FHost->Pid());

    // The most items a call may name, each with a long ID: about 30 MB on
    // the bus and twice that once read, so one such call nearly fills the
    // connection's budget and the others cannot wait beside it.
    constexpr int kCalls = 6;
    constexpr uint32_t kItems = 10'000;
    const std::string longId = "Sim.G." + std::string(2994, 'x');
    struct TAnswers {
        int Count = 0;
        int Refused = 0;
    } answers;
    auto count = [](sd_bus_message* m, void* data, sd_bus_error*) {
        auto* a = static_cast<TAnswers*>(data);
        ++a->Count;
        const sd_bus_error* error = sd_bus_message_get_error(m);
        a->Refused += error && std::string(error->name) == "org.freedesktop.DBus.Error.LimitsExceeded" ? 1 : 0;
        return 0;
    };
    {
        const std::vector<uint32_t> handles(kItems, 1);
        const std::vector<uint16_t> types(kItems, 0);
        const std::vector<int> active(kItems, 1);
        for (int call = 0; call < kCalls; ++call) {
            sd_bus_message* m = flooder.NewCall(group, "IOPCItemMgt", "AddItems");
            ASSERT_GE(sd_bus_message_append(m, "u", kItems), 0);
            ASSERT_GE(sd_bus_message_open_container(m, 'a', "s"), 0);
            for (uint32_t i = 0; i < kItems; ++i)
                sd_bus_message_append_basic(m, 's', longId.c_str());
            sd_bus_message_close_container(m);
            ASSERT_GE(sd_bus_message_open_container(m, 'a', "b"), 0);
            for (uint32_t i = 0; i < kItems; ++i)
                sd_bus_message_append_basic(m, 'b', &active[i]);
            sd_bus_message_close_container(m);
            ASSERT_GE(sd_bus_message_append_array(m, 'u', handles.data(), handles.size() * 4), 0);
            ASSERT_GE(sd_bus_message_append_array(m, 'q', types.data(), types.size() * 2), 0);
            ASSERT_GE(sd_bus_call_async(flooder.Bus(), nullptr, m, count, &answers, 120'000'000), 0);
            sd_bus_message_unref(m);
        }
    }
    // While they are on their way, another client asks for the status.
    const std::string go = FRoot.File("go");
    std::thread drain([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs * 6);
        while (answers.Count < kCalls && std::chrono::steady_clock::now() < deadline)
            if (sd_bus_process(flooder.Bus(), nullptr) <= 0)
                sd_bus_wait(flooder.Bus(), 100'000);
    });
    test::WriteFile(go, "");
    const auto start = std::chrono::steady_clock::now();
    StartClient("probe", "status", {go}, "status");
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    drain.join();
    EXPECT_EQ(LineStarting(Output("probe"), "status"), "status 00000000");
    ASSERT_EQ(answers.Count, kCalls);
    // Which calls find the budget full depends on how fast the main thread
    // takes the first ones; at most two can have fitted.
    EXPECT_GE(answers.Refused, kCalls - 2);
    const size_t grewMb = (PeakKb(FHost->Pid()) - peakBefore) / 1024;
    std::printf("the server grew by %zu MB at its peak; the other client waited %lld ms\n", grewMb,
                static_cast<long long>(waited));
    // The most one connection may have waiting, and the bus's read buffer.
    EXPECT_LT(grewMb, 280u); // six calls read whole would take more than 360 MB
    EXPECT_LT(waited, 5000);
    EXPECT_TRUE(FHost->Running());
}

// A sink that answers a data change with 30 MB of texts instead of its
// HRESULT is refused unread: the server's memory stays low, another client
// is answered at once, and the client is forced off like any whose
// callback fails.
TEST_F(OpcFairnessHostTest, ASinksAnswerIsCheckedBeforeItIsRead)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    const size_t peakBefore = PeakKb(FHost->Pid());
    StartClient("bad", "badsink", {"Sim.G.T0"}, "answering with junk");
    const std::string go = FRoot.File("go");
    test::WriteFile(go, "");
    const auto start = std::chrono::steady_clock::now();
    StartClient("probe", "status", {go}, "status");
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(LineStarting(Output("probe"), "status"), "status 00000000");
    EXPECT_EQ(LogCountOnceAtLeast("Сбой при callback вызове", 1), 1u) << ::testing::PrintToString(test::AppLogTexts(Data()));
    const size_t grewMb = (PeakKb(FHost->Pid()) - peakBefore) / 1024;
    std::printf("the server grew by %zu MB at its peak; the other client waited %lld ms\n", grewMb,
                static_cast<long long>(waited));
    // The answer itself passes through the bus library's read buffer once.
    EXPECT_LT(grewMb, 100u);
    EXPECT_LT(waited, 5000);
}

// 130 connections whose sinks never answer hold more callbacks than the bus
// lets one connection await, and the bus awaits those answers as long as
// the connections stay: a healthy client's changes wait meanwhile (and
// merge), it is never forced off, and it hears them once the silent
// connections are gone.
TEST_F(OpcFairnessHostTest, SinksThatNeverAnswerCostAHealthyClientTimeNotItsConnection)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    test::TPeerProcess& silent = StartClient("silent", "silentsinks", {"130", "Sim.G.T0"}, "advised");
    ASSERT_EQ(LineStarting(Output("silent"), "advised"), "advised 130") << test::ReadFile(Output("silent"));
    silent.Signal(SIGSTOP);
    StartClient("healthy", "healthy", {"Sim.G.T0", "3"}, "advise");
    // The silent ones run out of time on the change the healthy client made.
    ASSERT_TRUE(test::WaitUntil([&] { return LogCount("Сбой при callback вызове") >= TComBus::MaxCallbacksInFlight - 1; },
                                kWaitMs * 2))
        << LogCount("Сбой при callback вызове") << test::ReadFile(Output("healthy"));
    silent.Kill();
    const std::string file = Output("healthy");
    ASSERT_TRUE(test::WaitUntil([&] { return Has(file, "status") || Has(file, "write "); }, kWaitMs * 6))
        << test::ReadFile(file);
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(LineStarting(file, "got " + std::to_string(i) + " ").empty()) << test::ReadFile(file);
    EXPECT_EQ(LineStarting(file, "status"), "status 00000000") << test::ReadFile(file);
    // Only the silent ones were forced off.
    EXPECT_LE(LogCount("Сбой при callback вызове"), 130u);
}

// Every object a client gets describes what it serves, and every method it
// lists can be called with the arguments as described and answers as
// described.
TEST_F(OpcFairnessHostTest, EveryObjectDescribesTheMethodsItServesAsTheyAreCalled)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    StartClient("described", "introspect", {"Sim.G.T0"});
    const std::string summary = LineStarting(Output("described"), "introspected");
    EXPECT_EQ(summary.substr(0, summary.find(',')), "introspected 8 objects") << test::ReadFile(Output("described"));
    EXPECT_TRUE(summary.ends_with(" 0 faults")) << test::ReadFile(Output("described"));
    const size_t listed = std::stoul(summary.substr(summary.find(", ") + 2));
    EXPECT_GT(listed, 60u);
}

// The busctl commands and the script the README gives a client author work
// as shown against the service (on the test's bus instead of the system
// bus), and the interface descriptions that -INSTALL places describe the
// same.
TEST_F(OpcFairnessHostTest, TheReadmesBusctlCommandsWorkAsShown)
{
    StartService(SaveConfiguration(SimulationDevice(1)));
    std::vector<std::string> commands;
    std::string script;
    std::istringstream readme(test::ReadFile(QUARN_README));
    bool inSection = false, inScript = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("## "))
            inSection = line == "## OPC clients on the message bus";
        else if (inSection && line == "```python")
            inScript = true;
        else if (inScript && line == "```")
            inScript = false;
        else if (inScript)
            script += line + "\n";
        else if (inSection && line.starts_with("busctl --system "))
            commands.push_back(line);
    }
    ASSERT_EQ(commands.size(), 3u);
    ASSERT_FALSE(script.empty());
    std::vector<std::string> outputs;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        std::istringstream words(command.substr(std::string("busctl --system ").size()));
        for (std::string word; words >> word;)
            args.push_back(word);
        args.insert(args.begin(), {"--address=" + FDaemon.Address(), "--no-pager"});
        test::THostProcess busctl("/usr/bin/busctl", args, {{"PATH", "/usr/bin:/bin"}},
                                  FRoot.File("busctl" + std::to_string(outputs.size())));
        EXPECT_EQ(busctl.Wait(kWaitMs), 0) << busctl.Stderr();
        outputs.push_back(busctl.Stdout());
    }
    // The tree leads down to the class object.
    EXPECT_NE(outputs[0].find("/org/quarn/class/1410463361544382BA259B7299C433BB"), std::string::npos) << outputs[0];
    // The class object describes itself (and, in its XML, the bounds of a connection).
    EXPECT_NE(outputs[1].find("org.quarn.com.IClassFactory"), std::string::npos) << outputs[1];
    EXPECT_NE(outputs[1].find(".CreateInstance"), std::string::npos) << outputs[1];
    EXPECT_NE(outputs[1].find("org.freedesktop.DBus.Introspectable"), std::string::npos) << outputs[1];
    {
        test::THostProcess xml("/usr/bin/busctl",
                               {"--address=" + FDaemon.Address(), "--no-pager", "introspect", "--xml-interface",
                                "org.quarn.QuarnServer", "/org/quarn/class/1410463361544382BA259B7299C433BB"},
                               {{"PATH", "/usr/bin:/bin"}}, FRoot.File("busctl-xml"));
        EXPECT_EQ(xml.Wait(kWaitMs), 0) << xml.Stderr();
        EXPECT_NE(xml.Stdout().find("<annotation name=\"org.quarn.Limit.ArgumentBytesWaitingPerConnection\" "
                                    "value=\"67108864\"/>"),
                  std::string::npos)
            << xml.Stdout();
    }
    // A server object, as the README says.
    EXPECT_TRUE(outputs[2].starts_with("io 0 \"/org/quarn/obj/")) << outputs[2];

    // The script's CreateInstance and GetStatus on one connection: success,
    // and the server running.
    {
        const std::string file = FRoot.File("client.py");
        test::WriteFile(file, script);
        test::THostProcess python("/usr/bin/python3", {file},
                                  {{"PATH", "/usr/bin:/bin"}, {"DBUS_SYSTEM_BUS_ADDRESS", FDaemon.Address()}},
                                  FRoot.File("python"));
        EXPECT_EQ(python.Wait(kWaitMs), 0) << python.Stderr();
        std::istringstream words(python.Stdout());
        std::vector<std::string> status;
        for (std::string word; words >> word;)
            status.push_back(word);
        ASSERT_GE(status.size(), 11u) << python.Stdout();
        EXPECT_EQ(status[0], "0") << python.Stdout();
        EXPECT_EQ(status[4], "1") << python.Stdout(); // OPC_STATUS_RUNNING
    }

    // The same descriptions where -INSTALL puts them.
    TEnvironment env = Env();
    const struct group* users = getgrnam("users");
    env["QUARN_TMPFILES_DIR"] = FRoot.File("tmpfiles.d");
    env["QUARN_GROUP"] = users ? "users" : getgrgid(0)->gr_name;
    env["QUARN_GROUPADD"] = "/bin/false";
    test::THostProcess install(QUARNHOST_PATH, {"-INSTALL"}, env, FRoot.File("install"));
    ASSERT_EQ(install.Wait(kWaitMs), 0) << install.Stderr();
    const std::string server = test::ReadFile(FRoot.Path() + "/interfaces/org.quarn.com.IOPCServer.xml");
    EXPECT_NE(server.find("<method name=\"GetStatus\">"), std::string::npos) << server;
    EXPECT_NE(server.find("<arg name=\"vendorInfo\" type=\"s\" direction=\"out\"/>"), std::string::npos) << server;
    test::THostProcess uninstall(QUARNHOST_PATH, {"-UNINSTALL"}, env, FRoot.File("uninstall"));
    uninstall.Wait(kWaitMs);
    EXPECT_FALSE(std::filesystem::exists(FRoot.Path() + "/interfaces/org.quarn.com.IOPCServer.xml"));
}

} // namespace
} // namespace quarn
