// Quarnhost as a service polling Modbus devices of a configuration file: an
// RTU device behind a pty served by libmodbus and a Modbus TCP device the
// test plays, with values and writes going through an MQTT broker, and the
// device lines read from the service's log files.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/modbus/LibmodbusRTUServer.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

using test::TBytes;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

size_t CountLines(const std::vector<std::string>& texts, const std::string& part)
{
    return static_cast<size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The register value whose one-register answer from unit 1 has the CRC 0x0000.
uint16_t ValueWithZeroCRC()
{
    uint16_t value = 0;
    while (test::ReferenceCRC16({1, 3, 2, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}) != 0)
        ++value;
    return value;
}

class ModbusHostTest : public test::TServiceHostFixture {
protected:
    ModbusHostTest()
    {
        RegisterModbusDriver();
    }

    // Saved by the engine itself, as a user's configuration is.
    std::string SaveConfiguration(const std::string& devices)
    {
        TConfiguration config;
        test::AddSerialChannel(config, "Линия", Rtu.LinkPath(), 300, 20);
        test::AddTcpChannel(config, "Сеть", Tcp.Port(), 300, 5);
        return SaveWithBroker(config, "quarn-modbus-", devices);
    }

    std::vector<std::string> Lines() const { return test::AppLogTexts(Data()); }

    test::TLibmodbusRTUServer Rtu{FRoot.File("ttyPLC"), 1, 500};
    // Block at 100: answered under another transaction id; block at 200:
    // answered with two registers for one.
    test::TScriptedTCPPeer Tcp{[](test::TScriptedTCPPeer& peer, const TBytes& request) {
        if (request.size() < 12)
            return;
        const auto id = static_cast<uint16_t>(request[0] | request[1] << 8);
        const uint16_t start = static_cast<uint16_t>(request[8] << 8 | request[9]);
        if (start == 100)
            peer.Write(test::TCPFrame(static_cast<uint16_t>(id + 0x100), {1, 3, 2, 0, 7}));
        else
            peer.Write(test::TCPFrame(id, {1, 3, 4, 0, 7, 0, 8}));
    }};
};

const char kDefaults[] = "<blocks><block name=\"Defaults\" period=\"100\" rperiod=\"100\" trycount=\"1\" "
                         "trydelay=\"200\" startreg=\"490\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>";

} // namespace

// A register whose answer closes with the CRC 0x0000 is read; a string of
// 124 registers cannot go in one write and is refused with a line, while
// one of 123 is written; a device whose answers carry a foreign transaction
// id or a wrong byte count says so once each, not at every answer.
TEST_F(ModbusHostTest, ZeroCRCWriteSizeAndDroppedAnswersOnTheRealService)
{
    const uint16_t zeroCRC = ValueWithZeroCRC();
    Rtu.Mapping()->tab_registers[0] = zeroCRC;
    const std::string mqtt = "broker=\"Цех\" ";
    const std::string config = SaveConfiguration(
        "<device type=\"modbus\" name=\"PLC\" channel=\"Линия\" id=\"1\" writepoll=\"0\">"
        "<groups><group name=\"G\" parent=\"\"/></groups>" + std::string(kDefaults) +
        "<tags><tag name=\"Zero\" type=\"18\" group=\"G\" addr=\"0\" space=\"2\" format=\"2\" " + mqtt +
        "topic=\"plc/zero\" publish=\"1\" mqtt_type=\"18\" mqtt_format=\"2\"/>"
        "<tag name=\"Text\" type=\"8\" group=\"G\" addr=\"20\" size=\"124\" space=\"2\" format=\"4\" access=\"2\" " +
        mqtt + "topic=\"plc/text\" subscribe=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_subqos=\"1\"/>"
        "<tag name=\"Fits\" type=\"8\" group=\"G\" addr=\"300\" size=\"123\" space=\"2\" format=\"4\" access=\"2\" " +
        mqtt + "topic=\"plc/fits\" subscribe=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_subqos=\"1\"/>"
        "</tags></device>"
        "<device type=\"modbus\" name=\"Remote\" channel=\"Сеть\" id=\"1\" writepoll=\"0\" regsbreak=\"1\">"
        "<groups><group name=\"G\" parent=\"\"/></groups>" + std::string(kDefaults) +
        "<tags><tag name=\"A\" type=\"18\" group=\"G\" addr=\"100\" space=\"2\"/>"
        "<tag name=\"B\" type=\"18\" group=\"G\" addr=\"200\" space=\"2\"/></tags></device>");

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("plc/zero", 0));
    auto service = StartService(config);

    // The zero-CRC answer is taken: its value is published, and the device
    // logs nothing about its line.
    ASSERT_TRUE(client.WaitMessages("plc/zero", 1, kWaitMs));
    const std::string payload = client.Messages().front().Payload;
    EXPECT_EQ(payload, std::string({static_cast<char>(zeroCRC >> 8), static_cast<char>(zeroCRC & 0xFF)}));

    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-modbus-") >= 1; }));
    ASSERT_TRUE(client.Publish("plc/text", "слишком длинная строка", 1));
    ASSERT_TRUE(test::WaitForLogText(Data(),
                                     "Запись в тег \"PLC.G.Text\" невозможна, размер данных тега больше чем максимально "
                                     "допустимый размер Modbus пакета",
                                     kWaitMs));
    ASSERT_TRUE(client.Publish("plc/fits", "ok", 1));
    EXPECT_TRUE(WaitFor([&] { return Rtu.Mapping()->tab_registers[300] == ('o' << 8 | 'k'); }));
    EXPECT_EQ(Rtu.Mapping()->tab_registers[20], 0) << "nothing of the refused write reached the device";

    // Many garbage answers, one line of each kind.
    ASSERT_TRUE(WaitFor([&] { return Tcp.Requests().size() >= 20; }));
    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();

    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(CountLines(lines, "Устройство: Remote, Отброшен ответ Modbus TCP с чужим идентификатором "), 1u);
    EXPECT_EQ(CountLines(lines, "Устройство: Remote, Размер данных в ответе не соответствует запросу!"), 1u);
    EXPECT_EQ(CountLines(lines, "Устройство: PLC, "), 0u) << ::testing::PrintToString(lines);
    EXPECT_EQ(CountLines(lines, "Запись в тег \"PLC.G.Fits\""), 0u);
}

} // namespace quarn
