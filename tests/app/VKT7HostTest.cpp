// Quarnhost as a service polling VKT-7 heat meters of a configuration file:
// one behind a pty (with a second pty as its reserve line), one behind a
// loopback TCP port answering in parts with the FF FF prefix, and one that
// calls in to the service's TCP server port with its extended number. A
// fourth stays silent. Values reach the test through an MQTT broker.
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/field/VKT7Simulator.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace quarn {

namespace {

using test::TBytes;
using test::TVKT7Simulator;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

bool WaitFor(const std::function<bool()>& done) { return test::WaitUntil(done, kWaitMs); }

bool NumberIs(const std::string& payload, double value)
{
    try {
        return !payload.empty() && std::abs(std::stod(payload) - value) < 1e-9;
    } catch (const std::exception&) {
        return false;
    }
}

void Fill(TVKT7Simulator& meter, double scale)
{
    meter.SetProperty(57, 2);
    const auto raw = static_cast<uint32_t>(12345 * scale);
    meter.SetElement(0, {{static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw >> 16),
                          static_cast<uint8_t>(raw >> 24)},
                         0xC0,
                         0x00});
    meter.SetElement(77, {{0x2A}, 0xC0, 0x01});
    meter.SetElement(17, {{0x10, 0x27, 0x00, 0x00}, 0xC0, 0x00}); // 10000
    meter.SetDeviceInfo({0x23, 0, 1, 0, 2, 'K', 0, 0, 0, 0, 0, 0, 0, 1, 25, 3});
    meter.SetDateInterval({15, 12, 26, 10, 0, 0, 0, 0, 1, 12, 26, 0});
    meter.SetClock({15, 12, 26, 10, 20, 30, 0, 0});
}

// A meter behind a pty, answering every request it takes.
struct TPtyMeter {
    TPtyMeter(const std::string& link, uint8_t id, uint8_t extId, int addrType)
        : Meter(id, extId, addrType), Pty(link)
    {
    }
    TVKT7Simulator Meter;
    test::TPtyPeer Pty;
    test::TScriptedPeer Peer{Pty, [this](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
                                 if (auto answer = Meter.Answer(request))
                                     pty.Write(*answer);
                             }};
};

// A meter that calls in to a TCP server port and answers what it is asked;
// Hang up drops the connection once, after which it calls again.
class TCallingMeter {
public:
    TCallingMeter(uint16_t port, uint8_t id, uint8_t extId) : Meter(id, extId, 2), FPort(port)
    {
        FThread = std::thread([this] { Run(); });
    }
    ~TCallingMeter()
    {
        FStop = true;
        FThread.join();
    }
    void HangUp() { FHangUp = true; }
    int Calls() const { return FCalls.load(); }

    TVKT7Simulator Meter;

private:
    void Run()
    {
        while (!FStop) {
            test::TTcpTestClient client(FPort);
            if (!client.Connected()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            ++FCalls;
            while (!FStop && !FHangUp) {
                const TBytes request = client.Read(50, 10);
                if (request.empty())
                    continue;
                if (auto answer = Meter.Answer(request))
                    client.Write(*answer);
            }
            FHangUp = false;
        }
    }

    uint16_t FPort;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FHangUp{false};
    std::atomic<int> FCalls{0};
    std::thread FThread;
};

std::string Tag(const std::string& name, int type, const std::string& intName, const std::string& topic)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" intname=\"" + intName +
           "\" period=\"300\" rperiod=\"300\" broker=\"Цех\" topic=\"" + topic +
           "\" publish=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\"/>";
}

std::string MeterTags(const std::string& prefix)
{
    return Tag("T1", 5, "Текущие значения.t1_1", prefix + "/t1") + Tag("NS", 11, "Текущие значения.NS_1", prefix + "/ns") +
           Tag("Count", 5, "Интегральные текущие значения.QntType_1HIP", prefix + "/count") +
           Tag("Ver", 8, "Параметры вычислителя.Версия", prefix + "/ver") +
           Tag("Clock", 7, "Дата и время.Дата", prefix + "/clock") +
           Tag("Hourly", 7, "Дата и время.Дата часового архива", prefix + "/hourly");
}

std::string Device(const std::string& name, const std::string& attributes, const std::string& tags,
                   const std::string& systemTags = {})
{
    return "<device type=\"vkt7\" name=\"" + name + "\" " + attributes +
           "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags + "</tags><systemtags>" + systemTags +
           "</systemtags></device>";
}

std::string SerialChannel(const std::string& name, const std::string& port)
{
    return "<channel type=\"serial\" name=\"" + name + "\" port=\"" + port +
           "\" baud=\"9600\" timeout=\"300\" delay=\"0\" interval=\"20\"/>";
}

} // namespace

using VKT7HostTest = test::TServiceHostFixture;

TEST_F(VKT7HostTest, HeatMetersOnSerialTcpAndCallingLinesOnTheRealService)
{
    TPtyMeter serial(FRoot.File("ttyVKT"), 1, 1, 0);
    TPtyMeter reserve(FRoot.File("ttyVKTR"), 1, 1, 0);
    TPtyMeter silent(FRoot.File("ttyMute"), 3, 1, 0);
    Fill(serial.Meter, 1);
    Fill(reserve.Meter, 1);
    silent.Meter.SetSilent(true);
    TVKT7Simulator tcpMeter(2, 1, 1);
    Fill(tcpMeter, 2);
    // Answers in two parts, as a modem may deliver them.
    test::TTcpDevicePeer tcp{false, [&](test::TTcpDevicePeer& peer, const TBytes& request) {
                                 if (auto answer = tcpMeter.Answer(request)) {
                                     const auto half = answer->begin() + static_cast<ptrdiff_t>(answer->size() / 2);
                                     peer.Write(TBytes(answer->begin(), half));
                                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                     peer.Write(TBytes(half, answer->end()));
                                 }
                             }};
    const uint16_t serverPort = test::FreeTcpPort();

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("vkt/#", 0));

    const std::string config = WriteWithBroker(
        SerialChannel("Линия", serial.Pty.LinkPath()) + SerialChannel("Резерв", reserve.Pty.LinkPath()) +
            SerialChannel("Немой", silent.Pty.LinkPath()) +
            "<channel type=\"ethernet\" name=\"Сеть\" host=\"127.0.0.1\" port=\"" +
            std::to_string(tcp.Port()) +
            // The parts come 5 ms apart; a wide silence keeps a busy machine's
            // scheduling delays from ending the answer early.
            "\" recperiod=\"100\" timeout=\"600\" delay=\"0\" interval=\"250\"/>" +
            "<channel type=\"tcpserver\" name=\"Модемы\" port=\"" + std::to_string(serverPort) +
            "\" inactivity=\"600\" timeout=\"300\" delay=\"0\" interval=\"50\"/>",
        "quarn-vkt7-",
        Device("Serial", "channel=\"Линия\" rchannel=\"Резерв\" id=\"1\" trycount=\"1\" trydelay=\"500\"",
               MeterTags("vkt/serial"),
               "<tag name=\"ResConnected\" broker=\"Цех\" topic=\"vkt/serial/res\" publish=\"1\" mqtt_type=\"8\"/>") +
            Device("Tcp", "channel=\"Сеть\" id=\"2\" addrtype=\"1\" trycount=\"1\" trydelay=\"500\"",
                   MeterTags("vkt/tcp")) +
            Device("Calling", "channel=\"Модемы\" id=\"4\" extid=\"9\" addrtype=\"2\" trycount=\"1\" trydelay=\"300\"",
                   MeterTags("vkt/calling")) +
            Device("Mute", "channel=\"Немой\" id=\"3\" trycount=\"3\" trydelay=\"600000\"",
                   Tag("T1", 5, "Текущие значения.t1_1", "vkt/mute/t1")));
    const std::string data = Data();
    const std::unique_ptr<test::THostProcess> service = StartService(config);
    ASSERT_FALSE(HasFailure()) << service->Stderr();
    test::THostProcess& host = *service;
    TCallingMeter calling(serverPort, 4, 9);
    Fill(calling.Meter, 3);

    // The serial meter: the worked requests went out, every kind of value came back.
    ASSERT_TRUE(WaitFor([&] { return NumberIs(client.LastPayload("vkt/serial/t1"), 123.45); }))
        << host.Stderr() << ::testing::PrintToString(test::AppLogTexts(data));
    const std::vector<TBytes> seen = serial.Meter.Requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], (TBytes{0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0xCC, 0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(seen[1], (TBytes{0x01, 0x03, 0x3F, 0xFE, 0x00, 0x00}));
    EXPECT_TRUE(WaitFor([&] { return client.LastPayload("vkt/serial/ns") == "True"; }));
    EXPECT_TRUE(WaitFor([&] { return NumberIs(client.LastPayload("vkt/serial/count"), 10000); }));
    EXPECT_TRUE(WaitFor([&] { return client.LastPayload("vkt/serial/ver") == "2.3"; }));
    EXPECT_TRUE(WaitFor([&] { return client.LastPayload("vkt/serial/hourly") == "15.12.2026 10:00:00"; }))
        << client.LastPayload("vkt/serial/hourly");
    EXPECT_TRUE(WaitFor([&] { return client.LastPayload("vkt/serial/clock") == "15.12.2026 10:20:30"; }))
        << client.LastPayload("vkt/serial/clock");
    // The reserve line was probed with a session opening and marked present.
    EXPECT_TRUE(WaitFor([&] { return client.LastPayload("vkt/serial/res") == "True"; }))
        << client.LastPayload("vkt/serial/res");
    EXPECT_EQ(reserve.Meter.CountRegister(0x3FFE), 0u) << "nothing but probes went to the reserve";

    // Behind TCP, FF FF before every request, answers in parts.
    EXPECT_TRUE(WaitFor([&] { return NumberIs(client.LastPayload("vkt/tcp/t1"), 246.9); }))
        << ::testing::PrintToString(test::AppLogTexts(data));
    EXPECT_TRUE(WaitFor([&] { return client.LastPayload("vkt/tcp/clock") == "15.12.2026 10:20:30"; }));

    // The calling meter, with its extended number: read, hung up mid-session, called again, read again.
    ASSERT_TRUE(WaitFor([&] { return NumberIs(client.LastPayload("vkt/calling/t1"), 370.35); }))
        << ::testing::PrintToString(test::AppLogTexts(data));
    calling.HangUp();
    ASSERT_TRUE(WaitFor([&] { return calling.Calls() >= 2; }));
    Fill(calling.Meter, 4);
    EXPECT_TRUE(WaitFor([&] { return NumberIs(client.LastPayload("vkt/calling/t1"), 493.8); }))
        << ::testing::PrintToString(test::AppLogTexts(data));

    // The silent meter: four sends, then the long try delay.
    ASSERT_TRUE(WaitFor([&] { return silent.Meter.CountRequests() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(silent.Meter.CountRequests(), 4u);

    EXPECT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
    const std::vector<std::string> lines = test::AppLogTexts(data);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Устройство: Tcp, Несовпадение контрольной суммы!") != std::string::npos;
    })) << "answers in parts are whole answers";
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("Ошибка в устройстве") != std::string::npos; }))
        << ::testing::PrintToString(lines);
}

} // namespace quarn
