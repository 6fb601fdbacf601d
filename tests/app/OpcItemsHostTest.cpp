// The real Quarnhost, running as the service and polling a Modbus TCP
// server (libmodbus), reached by a client process over a private message
// bus: it browses down to the device's tags, reads their properties, reads
// a tag and writes it, and a write to a read-only tag never reaches the device.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/DbusDaemon.h"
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

// Milliseconds for each wait separately: for the service to start, the client to finish and the
// service to stop.
constexpr int kWaitMs = 30000;

// The lines come without their line ends, so they can be compared whole with the expected texts.
std::vector<std::string> FileLines(const std::string& file)
{
    std::istringstream in(test::ReadFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The start order matters: the Modbus server and the bus daemon are up first, then the service,
// and the client follows once the service has reported READY=1. The registers and the log are
// checked after the client has exited.
TEST(OpcItemsHostTest, AClientBrowsesReadsAndWritesAModbusTagOfTheRunningService)
{
    InitMQTTLibrary();
    RegisterModbusDriver();
    test::TempDir root;
    std::filesystem::create_directories(root.File("xdg"));
    chmod(root.File("xdg").c_str(), 0700);
    const std::string data = root.File("data");
    std::filesystem::create_directories(data);
    test::TLibmodbusTCPServer plc(1, 0, 100);
    // Set before the service starts, so that its first poll can already find them. The indexes 10
    // and 11 are the addr values of the two tags in the device XML below.
    plc.Mapping()->tab_registers[10] = 1234; // Level
    plc.Mapping()->tab_registers[11] = 77;   // Fixed

    TConfiguration config;
    // The channel name has to be the one in the channel attribute of the device, and the port is
    // taken from the running server.
    test::AddTcpChannel(config, "Сеть", plc.Port(), 1000, 20);
    const std::string path = root.File("plant.cfx");
    // The process ID in the name keeps parallel runs apart. Level has no access attribute and
    // turns out writable (p5=3 below), while access="1" makes the other two read-only (p5=1).
    test::SaveHostConfiguration(
        config, 1, "quarn-opc-items-" + std::to_string(getpid()),
        "<device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\" writepoll=\"0\">"
        "<groups><group name=\"G\" parent=\"\"/></groups>"
        "<blocks><block name=\"Defaults\" period=\"100\" rperiod=\"100\" trycount=\"1\" trydelay=\"200\" "
        "startreg=\"490\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>"
        "<tags><tag name=\"Level\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\" description=\"Уровень\"/>"
        "<tag name=\"Fixed\" type=\"18\" group=\"G\" addr=\"11\" space=\"2\" access=\"1\"/>"
        "<tag name=\"Zarchive\" type=\"18\" group=\"G\" addr=\"12\" space=\"2\" access=\"1\" hist=\"1\"/>"
        "</tags></device>",
        path);

    test::TDbusDaemon daemon;
    test::TEnvironment env = test::ServiceEnvironment(root.Path(), data, root.File("notify"));
    // The service and the client both get this address, so they meet on the private bus and not on
    // the user's session bus.
    env["QUARN_DBUS_ADDRESS"] = daemon.Address();
    // Listens before the service is started, so the ready message cannot be missed.
    test::TNotifyListener notify(root.File("notify"));
    test::THostProcess service(QUARNHOST_PATH, {"-CONFIG:" + path}, env, root.File("service"));
    // An assertion that ends the test, since a client would have nothing to connect to.
    ASSERT_EQ(notify.Next(kWaitMs), "READY=1") << service.Stderr();

    const std::string out = root.File("client");
    // 1234 is the value put into the Level register above, 4321 the one to write. The client gets
    // a small environment of its own.
    test::THostProcess client(OPC_ITEMS_CLIENT_PATH, {out, "PLC", "1234", "4321"},
                              {{"PATH", "/usr/bin:/bin"}, {"HOME", root.Path()}, {"QUARN_DBUS_ADDRESS", daemon.Address()}},
                              root.File("client-process"));
    // Exit code 0 means that the client went through all its steps, not that each call succeeded;
    // that is what the lines show.
    ASSERT_EQ(client.Wait(kWaitMs), 0) << test::ReadFile(out) << client.Stderr();
    const std::vector<std::string> lines = FileLines(out);
    const std::vector<std::string> expected = {
        "activate 00000000",
        "organization 00000000 1",
        "down 00000000",
        "root branches 00000000 _System,PLC",
        "device branches 00000000 G,System",
        "down G 00000000",
        "leaves 00000000 Fixed,Level",
        "flat writable PLC.G.Level",
        "item id 00000000 PLC.G.Level",
        "up at leaf level 80070057",
        "browse 00000000 1 PLC.G.Fixed flags 2 p1=18 p5=1 next '1'",
        "browse 00000000 1 PLC.G.Level flags 2 p1=18 p5=3 next '2'",
        // The history tag is hidden from the leaves above but listed here.
        "browse 00000000 1 PLC.G.Zarchive flags 2 p1=18 p5=1 next ''",
        "browse bad point C0040403",
        "available 00000000 1:2 2:18 3:2 4:7 5:3 6:4 101:31",
        "properties 00000001 18/00000000 3/00000000 20/00000000 -/C0040203",
        "read 00000000 00000000 1234 quality 192",
        // Level written; Fixed is read-only; the third ID is no tag.
        "write 00000001 00000000 C0040006 C0040007",
        "read after write 00000000 00000000 4321 quality 192",
        "write 33 00000001 00000000 00000000 C0048000",
        "done",
    };
    // Each line is looked up in the whole output, so the order of this list does not matter and
    // extra lines do no harm. A miss prints the full output.
    for (const std::string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << test::ReadFile(out);

    // 4321 plus 1, from the request of 33 writes: the accepted ones reached the device after the
    // single write.
    EXPECT_EQ(plc.Mapping()->tab_registers[10], 4322);
    EXPECT_EQ(plc.Mapping()->tab_registers[11], 77) << "the read-only tag was written";
    // The service is stopped before its log is read, so no entry can still be on its way.
    ASSERT_TRUE(service.Signal(SIGTERM));
    EXPECT_EQ(service.Wait(kWaitMs), 0) << service.Stderr();
    const std::vector<std::string> log = test::AppLogTexts(data);
    // Exactly one entry, as 4321 was written once; the later writes carry 4322 and do not match
    // this text.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Запись значения 4321 в тег PLC.G.Level, источник OPC"), 1)
        << ::testing::PrintToString(log);
    // One message for the 33rd write, the one above the limit of 32.
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Превышено максимальное количество запросов на присвоение в устройстве \"PLC\""),
              1);
    // The refused write must leave no trace in the log either, so the tag's name may not occur in
    // any entry.
    EXPECT_FALSE(std::any_of(log.begin(), log.end(),
                             [](const std::string& l) { return l.find("PLC.G.Fixed") != std::string::npos; }));
}

} // namespace
} // namespace quarn
