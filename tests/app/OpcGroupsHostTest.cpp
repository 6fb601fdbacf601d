// Groups of an OPC client in its own process, on the real Quarnhost running
// as a service on a private message bus: items of a simulation device and
// of a Modbus TCP device that libmodbus serves, their changes, qualities,
// keep-alives, activation, clones, shared items and deadbands as the
// client's callbacks receive them.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace quarn {
namespace {

using test::TEnvironment;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

const char kDefaults[] = "<blocks><block name=\"Defaults\" period=\"50\" rperiod=\"50\" trycount=\"1\" "
                         "trydelay=\"50\" startreg=\"0\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>";

class OpcGroupsHostTest : public ::testing::Test {
protected:
    OpcGroupsHostTest()
    {
        InitMQTTLibrary();
        RegisterModbusDriver();
        std::filesystem::create_directories(FRoot.File("xdg"));
        std::filesystem::create_directories(Data());
        chmod(FRoot.File("xdg").c_str(), 0700);
        FPlc->Mapping()->tab_registers[0] = 1000;
    }
    ~OpcGroupsHostTest() override
    {
        if (FClient.Running())
            Command("quit");
        if (FHost) {
            FHost->Signal(SIGTERM);
            FHost->Wait(kWaitMs);
        }
    }

    std::string Data() const { return FRoot.File("data"); }

    TEnvironment Env() const
    {
        TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), FNotify.Path());
        env["QUARN_DBUS_ADDRESS"] = FDaemon.Address();
        env["QUARN_DBUS_SERVICE_DIR"] = FDaemon.ServiceDir();
        return env;
    }
    std::vector<std::string> EnvList() const
    {
        std::vector<std::string> list;
        for (const auto& [name, value] : Env())
            if (name != "NOTIFY_SOCKET")
                list.push_back(name + "=" + value);
        return list;
    }

    // The plant: "Sim.G.T" of a simulation device, "PLC.G.R" the holding
    // register 0 of the Modbus TCP device, polled every 50 ms.
    void StartService(int timeoutMs = 300)
    {
        TConfiguration config;
        test::AddTcpChannel(config, "Сеть", FPlc->Port(), timeoutMs, 5);
        const std::string path = FRoot.File("plant.cfx");
        test::SaveHostConfiguration(
            config, 1, "quarn-opc-" + std::to_string(getpid()),
            "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\" parent=\"\"/></groups>"
            "<tags><tag name=\"T\" type=\"3\" group=\"G\"/></tags></device>"
            "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\" writepoll=\"0\">"
            "<groups><group name=\"G\" parent=\"\"/></groups>" +
                std::string(kDefaults) +
                "<tags><tag name=\"R\" type=\"18\" group=\"G\" addr=\"0\" space=\"2\"/></tags></device>",
            path);
        test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, Env(), FRoot.File("reg"));
        ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
        FHost = std::make_unique<test::THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + path},
                                                     Env(), FRoot.File("out"));
        ASSERT_EQ(FNotify.Next(kWaitMs), "READY=1") << FHost->Stderr();
    }

    void StartClient()
    {
        test::WriteFile(Commands(), "");
        ASSERT_TRUE(FClient.Start({OPC_GROUP_CLIENT_PATH, "Quarnhost.QuarnServer.1", Output(), Commands()}, EnvList(),
                                  Output() + ".err", true, [&] { return HasLine("ready"); }))
            << test::ReadFile(Output()) << test::ReadFile(Output() + ".err") << FDaemon.LogText();
    }

    std::string Output() const { return FRoot.File("client"); }
    std::string Commands() const { return FRoot.File("commands"); }

    // Appended whole: the client never sees half a line.
    void Command(const std::string& line)
    {
        FCommands += line + "\n";
        test::WriteFile(Commands() + ".new", FCommands);
        std::filesystem::rename(Commands() + ".new", Commands());
    }

    std::vector<std::string> Lines() const
    {
        std::istringstream in(test::ReadFile(Output()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool HasLine(const std::string& line) const
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The callbacks of a group from line First on.
    std::vector<std::string> Callbacks(const std::string& group, size_t first = 0) const
    {
        const auto lines = Lines();
        std::vector<std::string> found;
        for (size_t i = first; i < lines.size(); ++i)
            if (lines[i].starts_with("cb " + group + " "))
                found.push_back(lines[i]);
        return found;
    }
    // Waits for a callback of Group from line First on that holds Part.
    bool WaitForCallback(const std::string& group, const std::string& part, size_t first = 0)
    {
        return test::WaitUntil(
            [&] {
                const auto found = Callbacks(group, first);
                return std::any_of(found.begin(), found.end(),
                                   [&](const std::string& l) { return (l + " ").find(part + " ") != std::string::npos; });
            },
            kWaitMs);
    }
    bool WaitForCallbackLine(const std::string& line) const
    {
        return test::WaitUntil([&] { return HasLine(line); }, kWaitMs);
    }
    std::string Dump() const
    {
        return test::ReadFile(Output()) + test::ReadFile(Output() + ".err") + test::ReadFile(FRoot.File("out") + ".err");
    }
    size_t LogCount(const std::string& text) const
    {
        const std::vector<std::string> texts = test::AppLogTexts(Data());
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }
    // The log is written by its own thread: a line can land after the call
    // or callback that caused it has reached the client.
    size_t LogCountOnceAtLeast(const std::string& text, size_t expected) const
    {
        test::WaitUntil([&] { return LogCount(text) >= expected; }, kWaitMs);
        return LogCount(text);
    }

    test::TempDir FRoot;
    test::TNotifyListener FNotify{FRoot.File("notify")};
    test::TDbusDaemon FDaemon;
    std::unique_ptr<test::TLibmodbusTCPServer> FPlc = std::make_unique<test::TLibmodbusTCPServer>(1, 0, 10);
    std::unique_ptr<test::THostProcess> FHost;
    test::TPeerProcess FClient;
    std::string FCommands;
};

TEST_F(OpcGroupsHostTest, AClientsGroupsFollowTheFieldValuesOfTheRealServer)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartClient());
    ASSERT_TRUE(HasLine("activate 00000000")) << Dump();

    // Both items added; the advise brings a refresh of both, the register
    // with its value, Good quality and a time stamp of now.
    Command("group g1 100 0 Sim.G.T PLC.G.R");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("group g1 00000000 00000000 00000000 00000000 advise 00000000"); },
                                kWaitMs))
        << Dump();
    ASSERT_TRUE(WaitForCallback("g1", "2=1000/192/now")) << Dump();
    EXPECT_TRUE(Callbacks("g1").front().starts_with("cb g1 n=2 1=")) << Dump();
    EXPECT_EQ(LogCountOnceAtLeast("Добавление OPC тега: PLC.G.R", 1), 1u);

    // The register changes: the change reaches the client.
    FPlc->Mapping()->tab_registers[0] = 1234;
    ASSERT_TRUE(WaitForCallback("g1", "2=1234/192/now")) << Dump();

    // Keep-alive: empty callbacks while nothing changes; then off again.
    Command("keepalive g1 300");
    size_t mark = Lines().size();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const auto found = Callbacks("g1", mark);
            return std::count(found.begin(), found.end(), "cb g1 n=0") >= 2;
        },
        kWaitMs))
        << Dump();
    Command("keepalive g1 0");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("keepalive g1 00000000 0"); }, kWaitMs)) << Dump();

    // A second group of the same register: both get its changes.
    Command("group g2 100 0 PLC.G.R");
    ASSERT_TRUE(WaitForCallback("g2", "1=1234/192/now")) << Dump();
    EXPECT_EQ(LogCountOnceAtLeast("Добавление OPC тега: PLC.G.R", 2), 2u);
    mark = Lines().size();
    FPlc->Mapping()->tab_registers[0] = 1300;
    ASSERT_TRUE(WaitForCallback("g1", "2=1300/192/now", mark)) << Dump();
    ASSERT_TRUE(WaitForCallback("g2", "1=1300/192/now", mark)) << Dump();

    // Inactive: nothing while the register changes; activation refreshes.
    Command("active g1 0");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("active g1 00000000"); }, kWaitMs)) << Dump();
    mark = Lines().size();
    FPlc->Mapping()->tab_registers[0] = 1400;
    ASSERT_TRUE(WaitForCallback("g2", "1=1400/192/now", mark)) << Dump();
    test::WaitUntil([] { return false; }, 500);
    EXPECT_TRUE(Callbacks("g1", mark).empty()) << Dump();
    Command("active g1 1");
    ASSERT_TRUE(WaitForCallback("g1", "2=1400/192/now", mark)) << Dump();
    EXPECT_TRUE(Callbacks("g1", mark).front().starts_with("cb g1 n=2 ")) << "a refresh of every item";

    // A clone has the items and, activated, reports them.
    Command("clone g1 copy");
    ASSERT_TRUE(WaitForCallback("copy", "2=1400/192/now", mark)) << Dump();
    // The refresh may come before the client has written what its calls answered.
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("clone copy 00000000 advise 00000000 active 00000000"); },
                                kWaitMs))
        << Dump();

    // The rest of the item calls across the bus.
    Command("enum copy");
    Command("validate g2 PLC.G.R");
    Command("validate g2 PLC.G.None");
    Command("deadband g2 2.5");
    Command("enable g2 1");
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("enable g2 00000000 00000000 1"); }, kWaitMs)) << Dump();
    EXPECT_TRUE(HasLine("enum copy 00000001 Sim.G.T/1/3 PLC.G.R/2/18")) << Dump();
    EXPECT_TRUE(HasLine("validate g2 00000000 00000000 18 3")) << Dump();
    EXPECT_TRUE(HasLine("validate g2 00000001 C0040008 0 0")) << Dump();
    EXPECT_TRUE(HasLine("deadband g2 00000000 00000000 00000000 2.5")) << Dump();

    // A 10 % deadband (of the last reported value, the range being 0 to 0):
    // 1450 stays back, 1600 goes out.
    Command("group g3 100 10 PLC.G.R");
    ASSERT_TRUE(WaitForCallback("g3", "1=1400/192/now")) << Dump();
    mark = Lines().size();
    FPlc->Mapping()->tab_registers[0] = 1450;
    ASSERT_TRUE(WaitForCallback("g2", "1=1450/192/now", mark)) << Dump();
    test::WaitUntil([] { return false; }, 500);
    EXPECT_TRUE(Callbacks("g3", mark).empty()) << Dump();
    FPlc->Mapping()->tab_registers[0] = 1600;
    ASSERT_TRUE(WaitForCallback("g3", "1=1600/192/now", mark)) << Dump();

    // The Modbus server goes away: the device reports its line lost, and
    // the register's Bad quality 8 (not connected) reaches the client.
    mark = Lines().size();
    FPlc.reset();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            const auto found = Callbacks("g2", mark);
            return std::any_of(found.begin(), found.end(),
                               [](const std::string& l) { return l.find("=1600/8/now") != std::string::npos; });
        },
        kWaitMs))
        << Dump();
}

TEST_F(OpcGroupsHostTest, AGroupReadsAndWritesTheModbusRegister)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartClient());
    Command("group s 100 0 PLC.G.R");
    ASSERT_TRUE(WaitForCallback("s", "1=1000/192/now")) << Dump();
    FPlc->Mapping()->tab_registers[0] = 1100;
    ASSERT_TRUE(WaitForCallback("s", "1=1100/192/now")) << Dump();

    Command("read s cache");
    Command("read s device");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("read s device 00000000 1=1100/192/now/00000000"); }, kWaitMs))
        << Dump();
    EXPECT_TRUE(HasLine("read s cache 00000000 1=1100/192/now/00000000")) << Dump();

    // The write returns when the device has written: the register holds it.
    Command("write s 1 4321");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("write s 00000000 00000000"); }, kWaitMs)) << Dump();
    EXPECT_EQ(FPlc->Mapping()->tab_registers[0], 4321);
    EXPECT_EQ(LogCountOnceAtLeast("Запись значения 4321 в тег PLC.G.R, источник OPC", 1), 1u);

    // Asynchronously: the read's and the write's completions reach the
    // client's callback. A completion can come before the call's own answer
    // (the waiting caller serves its callbacks), so either line may be first.
    Command("aread s 5");
    ASSERT_TRUE(WaitForCallbackLine("rc s tx=5 1=4321/192/now/00000000")) << Dump();
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("aread s 00000000 00000000"); }, kWaitMs)) << Dump();
    Command("awrite s 1 777 6");
    ASSERT_TRUE(WaitForCallbackLine("wc s tx=6 00000000 1=00000000")) << Dump();
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("awrite s 00000000 00000000"); }, kWaitMs)) << Dump();
    EXPECT_EQ(FPlc->Mapping()->tab_registers[0], 777);

    // Refused per item before anything reaches the device: a text that is no
    // number, and a handle of no item.
    Command("write s 1 abc");
    Command("write s 2 7");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("write s 00000001 C0040001"); }, kWaitMs)) << Dump();
    EXPECT_TRUE(HasLine("write s 00000001 80020005")) << Dump();
    EXPECT_EQ(FPlc->Mapping()->tab_registers[0], 777);

    // The Modbus server is gone: the write ends, failed for the item.
    FPlc.reset();
    Command("write s 1 5");
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("write s 00000001 80004005"); }, kWaitMs)) << Dump();
}

TEST_F(OpcGroupsHostTest, MaxAgeReadsValueRecordWritesRefreshesAndCancelsOfAClientProcess)
{
    // A long answer time: a write the held server does not answer stays pending.
    ASSERT_NO_FATAL_FAILURE(StartService(5000));
    ASSERT_NO_FATAL_FAILURE(StartClient());
    Command("group s 100 0 PLC.G.R");
    ASSERT_TRUE(WaitForCallback("s", "1=1000/192/now")) << Dump();
    // The analog range crosses the bus as an array of two doubles (VT_ARRAY | VT_R8).
    Command("eu s");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("eu s 00000001 PLC.G.R/1/8197/0/0"); }, kWaitMs)) << Dump();

    // The value record's quality and stamp are not written; its value reaches the register.
    Command("writevqt s 1 4242");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("writevqt s 00000000 00000000"); }, kWaitMs)) << Dump();
    EXPECT_EQ(FPlc->Mapping()->tab_registers[0], 4242);
    Command("readmaxage s 0");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("readmaxage s 00000000 1=4242/192/now/00000000"); }, kWaitMs))
        << Dump();
    Command("awritevqt s 1 4343 71");
    ASSERT_TRUE(WaitForCallbackLine("wc s tx=71 00000000 1=00000000")) << Dump();
    EXPECT_EQ(FPlc->Mapping()->tab_registers[0], 4343);

    // Refreshes answer through OnDataChange with the client's transaction.
    Command("refresh s device 72");
    ASSERT_TRUE(WaitForCallback("s", "tx=72 n=1 1=4343/192/now")) << Dump();
    Command("refreshmaxage s 0 73");
    ASSERT_TRUE(WaitForCallback("s", "tx=73 n=1 1=4343/192/now")) << Dump();
    Command("areadmaxage s 60000 74");
    ASSERT_TRUE(WaitForCallbackLine("rc s tx=74 1=4343/192/now/00000000")) << Dump();
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("refresh s 00000000"); }, kWaitMs)) << Dump();
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("areadmaxage s 00000000 00000000"); }, kWaitMs)) << Dump();
    // That read has ended: nothing is left to cancel.
    Command("cancel s");
    ASSERT_TRUE(test::WaitUntil([&] { return HasLine("cancel s 80004005"); }, kWaitMs)) << Dump();

    // A write the device has not answered yet is cancelled: OnCancelComplete
    // and no OnWriteComplete.
    FPlc->Hold(true);
    Command("awritevqt s 1 1 75");
    Command("cancel s");
    ASSERT_TRUE(WaitForCallbackLine("cc s tx=75")) << Dump();
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("awritevqt s 00000000 00000000"); }, kWaitMs)) << Dump();
    EXPECT_TRUE(test::WaitUntil([&] { return HasLine("cancel s 00000000"); }, kWaitMs)) << Dump();
    FPlc->Hold(false);
    // A later write of the same device ends after the cancelled one.
    Command("awrite s 1 99 76");
    ASSERT_TRUE(WaitForCallbackLine("wc s tx=76 00000000 1=00000000")) << Dump();
    EXPECT_EQ(FPlc->Mapping()->tab_registers[0], 99);
    const auto lines = Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("wc s tx=75"); }),
              0)
        << Dump();
}

} // namespace
} // namespace quarn
