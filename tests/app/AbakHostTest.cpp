// Quarnhost as a service polling Abak+ controllers from a configuration
// file: one behind a pty (RTU), one on loopback (Modbus TCP), their tags
// bound to a parameter base in the service's data folder, values read
// through an MQTT broker; the built-in base a service writes when its
// folder has none; and an archive read by a history client process.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakXParams.h"
#include "engine/Configuration.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/modbus/LibmodbusRTUServer.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/drivers/modbus/abak/AbakController.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace quarn {
namespace {

constexpr int kWaitMs = 20000;

class AbakHostTest : public test::TServiceHostFixture {
protected:
    AbakHostTest()
    {
        RegisterModbusDriver();
        // The test's own devices (made to save the configuration) read the base here.
        XParamsList().Clear();
        std::filesystem::create_directories(XParamsFolder());
        test::WriteFile(XParamsFileName(45), test::AbakTestBaseXml(45));
    }
    ~AbakHostTest() override { XParamsList().Clear(); }

    std::string SaveConfiguration(const std::string& devices)
    {
        TConfiguration config;
        test::AddSerialChannel(config, "Линия", Rtu.LinkPath(), 300, 20);
        test::AddTcpChannel(config, "Сеть", Tcp.Port(), 300, 5);
        return SaveWithBroker(config, "quarn-abak-", devices);
    }

    static std::string Device(const std::string& name, const std::string& channel)
    {
        const std::string mqtt = "broker=\"Цех\" publish=\"1\" mqtt_type=\"18\" mqtt_format=\"2\" ";
        return "<device type=\"abakplus\" name=\"" + name + "\" channel=\"" + channel +
               "\" id=\"1\" period1=\"100\" enablepollwithoutopc=\"-1\"><groups><group name=\"G\" parent=\"\"/></groups>"
               "<tags><tag name=\"Mode\" group=\"G\" abaktagname=\"Y_1\" " + mqtt + "topic=\"abak/" + name +
               "/mode\"/><tag name=\"Mode2\" group=\"G\" abaktagname=\"Y_2\" " + mqtt + "topic=\"abak/" + name +
               "/mode2\"/></tags></device>";
    }

    test::ScopedEnv FTestData{"QUARN_DATA_DIR", FRoot.File("testdata")};
    test::TLibmodbusRTUServer Rtu{FRoot.File("ttyAbak"), 1, 500};
    test::TLibmodbusTCPServer Tcp{1, 0, 500};
};

std::string Word(uint16_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; }

// Both controllers' tags are read at the registers their base names: line
// 1 and line 2 of one template, over RTU and over Modbus TCP.
TEST_F(AbakHostTest, TagsBoundToTheBaseArePolledOverRTUAndTCP)
{
    std::filesystem::create_directories(Data() + "/xparams");
    test::WriteFile(Data() + "/xparams/xparams_45.xml", test::AbakTestBaseXml(45));
    Rtu.Mapping()->tab_registers[425] = 1201;
    Tcp.Mapping()->tab_registers[425] = 2201;
    const std::string config = SaveConfiguration(Device("Rtu", "Линия") + Device("Tcp", "Сеть"));

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("abak/#", 0));
    auto service = StartService(config);
    ASSERT_TRUE(client.WaitMessages("abak/Rtu/mode", 1, kWaitMs));
    ASSERT_TRUE(client.WaitMessages("abak/Tcp/mode", 1, kWaitMs));
    ASSERT_TRUE(client.WaitMessages("abak/Tcp/mode2", 1, kWaitMs));
    std::map<std::string, std::string> payloads;
    for (const auto& message : client.Messages())
        payloads[message.Topic] = message.Payload;
    EXPECT_EQ(payloads["abak/Rtu/mode"], Word(1201));
    EXPECT_EQ(payloads["abak/Tcp/mode"], Word(2201));
    EXPECT_EQ(payloads["abak/Tcp/mode2"], Word(2201)) << "both lines name register 425 in this base";

    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    const std::vector<std::string> lines = test::AppLogTexts(Data());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Загрузка базы данных параметров ИВК Абак+: " + Data() + "/xparams/xparams_45.xml"),
              lines.end())
        << ::testing::PrintToString(lines);
}

// A service whose data folder holds no base writes the built-in one once
// and keeps running; the tags keep their stored registers.
TEST_F(AbakHostTest, AServiceWithoutABaseWritesTheBuiltInOne)
{
    std::filesystem::create_directories(Data());
    Rtu.Mapping()->tab_registers[425] = 77;
    const std::string config = SaveConfiguration(Device("Rtu", "Линия"));
    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("abak/#", 0));
    auto service = StartService(config);
    ASSERT_TRUE(client.WaitMessages("abak/Rtu/mode", 1, kWaitMs));
    EXPECT_EQ(client.Messages().front().Payload, Word(77));
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();

    EXPECT_EQ(test::ReadFile(Data() + "/xparams/xparams_42.xml"), kBuiltinXParams);
    const std::vector<std::string> lines = test::AppLogTexts(Data());
    for (const std::string& line : {"Cоздание директории - \"" + Data() + "/xparams\"",
                                    std::string("Проверка наличия файла xparams")})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << ::testing::PrintToString(lines);
}

// A controller register that cannot be a time is reported in the program's
// log on every read, naming the device and the tag.
TEST_F(AbakHostTest, AValueThatCannotBeATimeIsLoggedOnEveryRead)
{
    std::filesystem::create_directories(Data() + "/xparams");
    test::WriteFile(Data() + "/xparams/xparams_45.xml", test::AbakTestBaseXml(45));
    for (int i = 120; i < 124; ++i)
        Tcp.Mapping()->tab_registers[i] = 0x7FF8; // a NaN in any word order
    const std::string config = SaveConfiguration(
        "<device type=\"abakplus\" name=\"Tcp\" channel=\"Сеть\" id=\"1\" period1=\"50\" enablepollwithoutopc=\"-1\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>"
        "<tag name=\"When\" type=\"7\" group=\"G\" addr=\"120\" abaktagname=\"NO_SUCH_TIME\"/></tags></device>");
    auto service = StartService(config);
    const int served = Tcp.Served();
    ASSERT_TRUE(test::WaitUntil([&] { return Tcp.Served() >= served + 6; }, kWaitMs));
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    const std::vector<std::string> lines = test::AppLogTexts(Data());
    const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Ошибка в устройстве \"Tcp\", Тег - \"When\": ");
    });
    EXPECT_GE(errors, 2) << ::testing::PrintToString(lines);
}

// A client process reads an hourly archive line over the message bus: the
// service asks the controller for each hour of the span (archive number 2
// of line 1, kind 0 hourly) and hands back the records' values and times.
TEST_F(AbakHostTest, AHistoryClientReadsAnHourlyArchiveLine)
{
    test::TAbakController controller;
    controller.SetClock(10, 5, 0, 15, 3, 24);
    test::TDbusDaemon daemon;
    // The controller's base: its clock registers are what the device polls.
    std::filesystem::create_directories(Data() + "/xparams");
    test::WriteFile(Data() + "/xparams/xparams_45.xml", test::AbakTestBaseXml(45));
    TConfiguration config;
    test::AddTcpChannel(config, "Сеть", controller.Port(), 300, 5);
    const std::string path = FRoot.File("plant.cfx");
    test::SaveHostConfiguration(config, Broker.Port(), "quarn-abak-hda-" + std::to_string(getpid()),
                                "<device type=\"abakplus\" name=\"A1\" channel=\"Сеть\" id=\"1\" period1=\"100\" "
                                "archivetime=\"200\"/>",
                                path);
    test::TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), Notify.Path());
    env["QUARN_DBUS_ADDRESS"] = daemon.Address();
    test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, env, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    test::THostProcess service(QUARNHOST_PATH, {"-CONFIG:" + path}, env, FRoot.File("out"));
    ASSERT_EQ(Notify.Next(kWaitMs), "READY=1") << service.Stderr();
    // A device that has not answered yet fails every read.
    ASSERT_TRUE(test::WaitUntil([&] { return controller.ClockReads() >= 2; }, kWaitMs));

    std::vector<std::string> envList;
    for (const auto& [name, value] : env)
        envList.push_back(name + "=" + value);
    const std::string out = FRoot.File("client");
    const std::string item = "A1.Архивы.Линии.Линия №1.Почасовые архивы.Pressure";
    test::TPeerProcess client;
    ASSERT_TRUE(client.Start({OPC_HDA_CLIENT_PATH, "Quarnhost.QuarnServer.1", out, "--raw", item,
                              "15.03.2024 10:30:00", "15.03.2024 13:00:00"},
                             envList, out + ".err", true,
                             [&] { return test::ReadFile(out).find("ready") != std::string::npos; }))
        << test::ReadFile(out) << test::ReadFile(out + ".err") << daemon.LogText();

    // Pressure is value 5 of a record; the controller's value is number, day, hour and index.
    const std::string text = test::ReadFile(out);
    EXPECT_NE(text.find("handle 00000000 00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("raw 00000000 00000000 2 2151105@15.03.2024 11:00:00/C0 2151205@15.03.2024 12:00:00/C0\n"),
              std::string::npos)
        << text;
    const std::vector<test::TAbakController::TCommand> commands = controller.Commands();
    ASSERT_EQ(commands.size(), 2u);
    for (const test::TAbakController::TCommand& command : commands) {
        EXPECT_EQ(command.Number, 2);
        EXPECT_EQ(command.Kind, 0);
    }
    EXPECT_EQ(commands[0].Hour, 11);
    EXPECT_EQ(commands[1].Hour, 12);

    client.Kill();
    EXPECT_TRUE(service.Signal(SIGTERM));
    EXPECT_EQ(service.Wait(kWaitMs), 0) << service.Stderr();
}

} // namespace
} // namespace quarn
