// Quarnhost as a service polling Pulsar counters of a configuration file: a
// 16-channel pulse counter and a V4 heat meter on one serial line (a pty),
// a SANEXT behind a TCP port, each played by a simulated counter; values
// and writes go through an MQTT broker.
#include "drivers/field/RegisterFieldDrivers.h"
#include "engine/Configuration.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/field/PulsarModbusSimulator.h"
#include "tests/drivers/field/PulsarSimulator.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

using test::TBytes;
using test::TPulsarSimulator;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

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

// A tag of group "G" that publishes its value to Topic (or, with Subscribe,
// only takes writes from it), as UTF-8 text; numbers with a fraction show two digits of it.
std::string Tag(const std::string& name, int type, const std::string& intName, const std::string& topic,
                bool subscribe = false, const std::string& extra = "")
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" intname=\"" + intName +
           "\" period=\"200\" rperiod=\"200\" broker=\"Цех\" topic=\"" + topic + "\" publish=\"" +
           (subscribe ? "0" : "1") + "\" subscribe=\"" + (subscribe ? "1" : "0") +
           "\" mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_subqos=\"1\" mqtt_points=\"" + (type == 4 || type == 5 ? "2" : "0") + "\" " + extra + "/>";
}

// The requests of Cmd to Serial (the simulators on one line see each other's).
std::vector<TBytes> RequestsOf(const TPulsarSimulator& counter, uint32_t serial, uint8_t cmd)
{
    const TBytes address = test::PulsarTestAddress(serial);
    std::vector<TBytes> found;
    for (const TBytes& request : counter.Requests())
        if (request.size() > 4 && request[4] == cmd && std::equal(address.begin(), address.end(), request.begin()))
            found.push_back(request);
    return found;
}

class PulsarHostTest : public test::TServiceHostFixture {
protected:
    PulsarHostTest()
    {
        RegisterFieldDrivers();
    }

    std::string SaveConfiguration(const std::string& devices)
    {
        TConfiguration config;
        test::AddSerialChannel(config, "Линия", Line.LinkPath(), 300, 20);
        test::AddTcpChannel(config, "Сеть", Tcp.Port(), 300, 20);
        return SaveWithBroker(config, "quarn-pulsar-", devices);
    }

    std::vector<std::string> Payloads(const std::string& topic) const
    {
        std::vector<std::string> payloads;
        for (const auto& message : Client.Messages())
            if (message.Topic == topic)
                payloads.push_back(message.Payload);
        return payloads;
    }
    bool Published(const std::string& topic, const std::string& payload) const
    {
        const std::vector<std::string> all = Payloads(topic);
        return std::find(all.begin(), all.end(), payload) != all.end();
    }

    test::TMqttTestClient Client;
    TPulsarSimulator Counter{12345678, 8};
    TPulsarSimulator V4{5, 4};
    TPulsarSimulator Sanext{20261215, 4};
    test::TPulsarModbusSimulator ModbusRTU{7, false};
    test::TPulsarModbusSimulator ModbusTCP{1, true};
    test::TPtyPeer Line{FRoot.File("ttyPulsar")};
    test::TScriptedPeer LinePeer{Line, [this](test::TPtyPeer& pty, const TBytes& request) {
                                     if (auto answer = Counter.Answer(request))
                                         pty.Write(*answer);
                                     else if (auto other = V4.Answer(request))
                                         pty.Write(*other);
                                     else if (auto modbus = ModbusRTU.Answer(request))
                                         pty.Write(*modbus);
                                 }};
    test::TTcpDevicePeer Tcp{false, [this](test::TTcpDevicePeer& peer, const TBytes& request) {
                                 if (auto answer = Sanext.Answer(request))
                                     peer.Write(*answer);
                                 else if (auto modbus = ModbusTCP.Answer(request))
                                     peer.Write(*modbus);
                             }};
};

} // namespace

// The real service reads channels 1 and 3 of a 16-channel counter with one
// mask, a V4 input with its correction and the clock, writes the hour
// alone, and on the SANEXT behind TCP logs an error reply and asks that
// parameter no more while its values go on.
TEST_F(PulsarHostTest, ReadsWritesAndRefusesOnTheRealService)
{
    const std::string settings = "Настроечные параметры и диагностика.";
    const std::string config = SaveConfiguration(
        "<device type=\"pulsarpulsecounter\" name=\"Pulse\" channel=\"Линия\" id=\"12345678\" ctype=\"16\" "
        "trycount=\"2\" trydelay=\"200\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" +
        Tag("C1", 5, "Текущие значения.Канал №1", "pulse/c1") + Tag("C3", 5, "Текущие значения.Канал №3", "pulse/c3") +
        Tag("Hour", 17, "Системное время.Час", "pulse/hour") +
        Tag("HourSet", 17, "Системное время.Час", "set/pulse/hour", true) +
        "</tags></device>"
        "<device type=\"pulsarv4\" name=\"V4\" channel=\"Линия\" id=\"5\" trycount=\"2\" trydelay=\"200\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>" +
        Tag("In1", 4, "Текущие значения.Имп вход 1", "v4/in1", false, "correction=\"100\"") + "</tags></device>"
        "<device type=\"sanext\" name=\"SANEXT\" channel=\"Сеть\" id=\"20261215\" trycount=\"2\" trydelay=\"200\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>" +
        Tag("Flow", 4, "Текущие значения.Расход", "sanext/flow") +
        Tag("Firmware", 18, settings + "Версия прошивки", "sanext/firmware") + "</tags></device>");
    Counter.SetDouble(1, 1234.5);
    Counter.SetDouble(2, 77.0);
    Counter.SetDouble(3, 0.25);
    V4.SetSingle(10, 5.5f);
    Sanext.SetSingle(9, 2.75f);
    Sanext.SetError(10, 5);

    ASSERT_TRUE(Client.Connect(Broker.Port()));
    ASSERT_TRUE(Client.Subscribe("pulse/#", 1));
    ASSERT_TRUE(Client.Subscribe("v4/#", 1));
    ASSERT_TRUE(Client.Subscribe("sanext/#", 1));
    auto service = StartService(config);

    ASSERT_TRUE(WaitFor([&] { return Published("pulse/c1", "1234.50"); })) << ::testing::PrintToString(Payloads("pulse/c1"));
    ASSERT_TRUE(WaitFor([&] { return Published("pulse/c3", "0.25"); })) << ::testing::PrintToString(Payloads("pulse/c3"));
    const std::vector<TBytes> values = RequestsOf(Counter, 12345678, 1);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(TBytes(values[0].begin(), values[0].begin() + 4), (TBytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(TBytes(values[0].begin() + 6, values[0].begin() + 10), (TBytes{0x05, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(WaitFor([&] { return Published("pulse/hour", "10"); }));
    EXPECT_EQ(RequestsOf(Counter, 12345678, 4)[0].size(), 10u);
    ASSERT_TRUE(WaitFor([&] { return Published("v4/in1", "105.50"); })) << ::testing::PrintToString(Payloads("v4/in1"));
    ASSERT_TRUE(WaitFor([&] { return Published("sanext/flow", "2.75"); }));

    // The error reply: its text in the log, the parameter asked once, the values go on.
    ASSERT_TRUE(test::WaitForLogText(Data(), "Устройство: SANEXT, Запись заблокирована, требуется авторизация!", kWaitMs));
    const size_t flowReads = RequestsOf(Sanext, 20261215, 1).size();
    ASSERT_TRUE(WaitFor([&] { return RequestsOf(Sanext, 20261215, 1).size() >= flowReads + 3; }));
    EXPECT_EQ(RequestsOf(Sanext, 20261215, 10).size(), 1u);
    EXPECT_TRUE(Payloads("sanext/firmware").empty()) << "a tag of quality 12 is not published";

    // The hour alone: the counter's clock is read at that moment and sent back with the hour replaced.
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-pulsar-") >= 1; }));
    Counter.SetClock({26, 12, 15, 10, 41, 42});
    ASSERT_TRUE(Client.Publish("set/pulse/hour", "23", 1));
    ASSERT_TRUE(WaitFor([&] { return Counter.Clock()[3] == 23; }));
    EXPECT_EQ(Counter.Clock(), (TBytes{26, 12, 15, 23, 41, 42}));
    ASSERT_TRUE(WaitFor([&] { return Published("pulse/hour", "23"); }));

    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
}

// The clock is read without pause, so every write of the date and time is
// taken while a clock read is out: the counter gets the written clock each
// time, never its own one sent back.
TEST_F(PulsarHostTest, ClockWritesDuringAReadSetTheWrittenClockOnTheRealService)
{
    const auto clockTag = [](const std::string& name, const std::string& topic, bool subscribe) {
        return "<tag name=\"" + name + "\" type=\"7\" group=\"G\" intname=\"Системное время.Дата и время\" "
               "period=\"1\" rperiod=\"1\" broker=\"Цех\" topic=\"" + topic + "\" publish=\"" +
               (subscribe ? "0" : "1") + "\" subscribe=\"" + (subscribe ? "1" : "0") +
               "\" mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_subqos=\"1\"/>";
    };
    const std::string config = SaveConfiguration(
        "<device type=\"pulsarpulsecounter\" name=\"Pulse\" channel=\"Линия\" id=\"12345678\" trycount=\"2\" "
        "trydelay=\"200\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" +
        clockTag("Clock", "pulse/clock", false) + clockTag("ClockSet", "set/pulse/clock", true) + "</tags></device>");
    ASSERT_TRUE(Client.Connect(Broker.Port()));
    ASSERT_TRUE(Client.Subscribe("pulse/#", 1));
    auto service = StartService(config);
    ASSERT_TRUE(WaitFor([&] { return Published("pulse/clock", "15.12.2026 10:20:30"); }))
        << ::testing::PrintToString(Payloads("pulse/clock"));
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-pulsar-") >= 1; }));

    const struct {
        const char* Written;
        TBytes Clock;
    } writes[] = {
        {"28.02.2027 1:02:03", {27, 2, 28, 1, 2, 3}},
        {"01.03.2028 23:59:58", {28, 3, 1, 23, 59, 58}},
        {"31.12.2029 12:00:00", {29, 12, 31, 12, 0, 0}},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.Written);
        const size_t before = RequestsOf(Counter, 12345678, 5).size();
        ASSERT_TRUE(Client.Publish("set/pulse/clock", write.Written, 1));
        ASSERT_TRUE(WaitFor([&] { return RequestsOf(Counter, 12345678, 5).size() > before; }));
        EXPECT_EQ(Counter.Clock(), write.Clock);
        const TBytes sent = RequestsOf(Counter, 12345678, 5).back();
        EXPECT_EQ(TBytes(sent.begin() + 6, sent.begin() + 12), write.Clock);
    }
    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
}

// The counter over Modbus: RTU on the serial line, Modbus TCP behind the
// port; channel values from 4020h, clock bytes and a diode coil.
TEST_F(PulsarHostTest, CounterOverModbusOnTheRealService)
{
    const std::string tags = Tag("V2", 4, "Текущие значения.Канал №2", "%/v2") +
                             Tag("Hour", 18, "Системное время.Час", "%/hour") +
                             Tag("Diode", 11, "Флаги контроллера.Ошибка диода №1", "%/diode");
    const auto device = [&](const std::string& name, const std::string& channel, int id) {
        std::string own = tags;
        for (size_t at = own.find('%'); at != std::string::npos; at = own.find('%'))
            own.replace(at, 1, name);
        return "<device type=\"pulsarpulsemodbuscounter\" name=\"" + name + "\" channel=\"" + channel + "\" id=\"" +
               std::to_string(id) + "\" maxregs=\"20\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" + own +
               "</tags></device>";
    };
    const std::string config = SaveConfiguration(device("rtu", "Линия", 7) + device("tcp", "Сеть", 1));
    ModbusRTU.SetFloat(0x22, 42.5f);
    ModbusTCP.SetFloat(0x22, -1.25f);
    ModbusTCP.SetCoil(16, true);
    ModbusTCP.SetClock(2026, 12, 15, 7, 0, 0);

    ASSERT_TRUE(Client.Connect(Broker.Port()));
    ASSERT_TRUE(Client.Subscribe("rtu/#", 1));
    ASSERT_TRUE(Client.Subscribe("tcp/#", 1));
    auto service = StartService(config);
    ASSERT_TRUE(WaitFor([&] { return Published("rtu/v2", "42.50"); })) << ::testing::PrintToString(Payloads("rtu/v2"));
    ASSERT_TRUE(WaitFor([&] { return Published("rtu/hour", "10"); }));
    ASSERT_TRUE(WaitFor([&] { return Published("rtu/diode", "False"); }));
    ASSERT_TRUE(WaitFor([&] { return Published("tcp/v2", "-1.25"); })) << ::testing::PrintToString(Payloads("tcp/v2"));
    ASSERT_TRUE(WaitFor([&] { return Published("tcp/hour", "7"); }));
    ASSERT_TRUE(WaitFor([&] { return Published("tcp/diode", "True"); }));
    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
}

} // namespace quarn
