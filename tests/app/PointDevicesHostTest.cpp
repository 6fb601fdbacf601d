// Quarnhost as a service polling the Omni flow computer and the PR6100
// frequency converter from a saved configuration: simulated devices behind
// a pty pair (RTU) and a loopback TCP peer (Modbus TCP), values and
// commands through an MQTT broker, device lines from the service's log.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/drivers/modbus/PointDeviceSimulator.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

using test::TBytes;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

// Points 7001 and 7002, which the tests set with two words each, fall in {6001, 3000, 2}; point
// 3005, read back as one word, falls in {3001, 1000, 1}. A point moved to another row needs a
// value of matching width.
const std::vector<test::TPointDeviceSimulator::TRange> kOmniRanges = {
    {1, 200, 1},     {201, 200, 1},   {401, 200, 1},   {1001, 2000, 1}, {3001, 1000, 1},  {4001, 1000, 4},
    {5001, 1000, 2}, {6001, 3000, 2}, {13001, 1000, 1}, {14001, 500, 8}, {15001, 1000, 2}, {17001, 2000, 2},
};

// Polls on the calling thread, so the condition may run many times and must not consume what it
// looks at. A condition that already holds returns at once, and one is tested at least once even
// with a timeout of 0.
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

// Splits the IEEE 754 bits into two registers. 1.5f is 0x3FC00000, so highFirst gives {0x3FC0,
// 0x0000} and the other order {0x0000, 0x3FC0}; a wrong word order in the driver therefore shows
// up as a wrong number.
std::vector<uint16_t> FloatWords(float value, bool highFirst)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const auto high = static_cast<uint16_t>(bits >> 16);
    const auto low = static_cast<uint16_t>(bits);
    return highFirst ? std::vector<uint16_t>{high, low} : std::vector<uint16_t>{low, high};
}

// Matches whole requests byte for byte. The device handlers below strip the CRC or the MBAP header
// before the simulators see a request, so the expected lists start at the unit id and hold
// neither.
size_t CountOf(const std::vector<TBytes>& requests, const TBytes& request)
{
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), request));
}

// Gives an empty string when nothing has arrived on the topic, so a caller can't tell that case
// from an empty payload.
std::string LastPayload(const test::TMqttTestClient& client, const std::string& topic)
{
    std::string last;
    for (const auto& message : client.Messages())
        if (message.Topic == topic)
            last = message.Payload;
    return last;
}

// The last payload of Topic as a number; NaN before any.
double Number(const test::TMqttTestClient& client, const std::string& topic)
{
    // std::stod throws on the empty string that stands for no message yet. NaN compares unequal to
    // every number, so a wait for a value just goes on polling.
    try {
        return std::stod(LastPayload(client, topic));
    } catch (const std::exception&) {
        return std::nan("");
    }
}

using TAnswerer = std::function<TBytes(const TBytes&)>;

// A device on the pty: RTU frames with a good CRC go to the simulator.
test::TScriptedPeer::THandler RTUDevice(TAnswerer answer)
{
    // The answerer is captured by value because the handler is kept and called long after this
    // function has returned.
    return [answer](test::TPtyPeer& pty, const TBytes& request) {
        // Two bytes of CRC need at least two bytes of body before them; this also keeps the end()
        // - 2 below within the request.
        if (request.size() < 4)
            return;
        const TBytes body(request.begin(), request.end() - 2);
        // Checks the CRC by framing the body again and comparing the result with what came. A
        // damaged or partial frame gets no answer, as from a real device on the line.
        if (test::RTUFrame(body) != request)
            return;
        // An empty reply stands for silence: nothing is written and the service runs into its
        // timeout.
        const TBytes reply = answer(body);
        if (!reply.empty())
            pty.Write(test::RTUFrame(reply));
    };
}

// A device behind the TCP peer: Modbus TCP frames.
test::TScriptedTCPPeer::THandler TCPDevice(TAnswerer answer)
{
    return [answer](test::TScriptedTCPPeer& peer, const TBytes& request) {
        // Only a whole frame whose MBAP length is right.
        if (request.size() < 8 || request[2] != 0 || request[3] != 0 ||
            size_t(request[4] << 8 | request[5]) != request.size() - 6)
            return;
        // The id only travels from the request into the reply. The first byte becomes the low half
        // here, so TCPFrame has to lay it out in the same order for the service to recognise its
        // own transaction.
        const auto id = static_cast<uint16_t>(request[0] | request[1] << 8);
        // From byte 6 on the frame holds the unit id, function and data, the same shape as an RTU
        // body without its CRC. That is why one kind of simulator serves both transports.
        const TBytes reply = answer(TBytes(request.begin() + 6, request.end()));
        if (!reply.empty())
            peer.Write(test::TCPFrame(id, reply));
    };
}

// Member order matters here: the flag and the simulators are declared before the peers whose
// handlers use them, so they exist before the first request can arrive and outlive the peers at
// teardown. Each pty likewise comes before the peer that is built on it.
class PointDevicesHostTest : public test::TServiceHostFixture {
protected:
    PointDevicesHostTest()
    {
        // Registers the driver in the test process, where SaveConfiguration uses the engine; the
        // service is a process of its own.
        RegisterModbusDriver();
    }

    // Saved by the engine itself, as a user's configuration is.
    std::string SaveConfiguration(const std::string& devices)
    {
        // The channel names are what the device XML refers to in its channel and rchannel
        // attributes, so a renamed channel must be renamed there too.
        TConfiguration config;
        test::AddSerialChannel(config, "Линия", LinePty.LinkPath(), 300, 20);
        test::AddSerialChannel(config, "Резерв", ReservePty.LinkPath(), 300, 20);
        test::AddTcpChannel(config, "Сеть", Tcp.Port(), 300, 5);
        // The tests look for this prefix in the broker's log to learn that the service's
        // subscription was acknowledged.
        return SaveWithBroker(config, "quarn-points-", devices);
    }

    // Checks first that the service is still up, so an earlier crash isn't taken for a clean stop,
    // then expects exit code 0 after SIGTERM. The ASSERT leaves only this function, not the test
    // that calls it, so this belongs at the end of a test.
    void StopService(test::THostProcess& service)
    {
        EXPECT_TRUE(service.Running());
        ASSERT_TRUE(service.Signal(SIGTERM));
        EXPECT_EQ(service.Wait(kWaitMs), 0) << service.Stderr();
    }

    // Which simulators the lines lead to.
    std::atomic<bool> FConverters{false};

    // The second argument goes with the modicon attribute of the devices: false on the line whose
    // devices don't set it, true for the network and reserve simulators, which both serve the
    // device with modicon="1".
    test::TPointDeviceSimulator OmniLine{kOmniRanges, false};
    test::TPointDeviceSimulator OmniNetwork{kOmniRanges, true};
    test::TPointDeviceSimulator OmniReserve{kOmniRanges, true};
    test::TConverterSimulator ConverterLine;
    test::TConverterSimulator ConverterNetwork;
    test::TPtyPeer LinePty{FRoot.File("ttyLine")};
    test::TPtyPeer ReservePty{FRoot.File("ttyReserve")};
    // The flag is read at each request, so a test that wants converters has to set it before it
    // starts the service; otherwise the first polls would reach the Omni simulator.
    test::TScriptedPeer LinePeer{LinePty, RTUDevice([this](const TBytes& request) {
                                     return FConverters ? ConverterLine.Answer(request) : OmniLine.Answer(request);
                                 })};
    // The reserve line leads to its Omni simulator whatever the flag says; the converter devices
    // are configured without a reserve channel.
    test::TScriptedPeer ReservePeer{ReservePty, RTUDevice([this](const TBytes& request) {
                                        return OmniReserve.Answer(request);
                                    })};
    test::TScriptedTCPPeer Tcp{TCPDevice([this](const TBytes& request) {
        return FConverters ? ConverterNetwork.Answer(request) : OmniNetwork.Answer(request);
    })};
};

// The trailing space separates this attribute from the topic attribute appended to it.
const char kBroker[] = "broker=\"Цех\" ";

std::string Published(const std::string& topic)
{
    return std::string(kBroker) + "topic=\"" + topic + "\" publish=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\"";
}

// Has no publish attribute, unlike Published, so these tags only take commands; the tests check
// their effect in the simulators and not through the broker.
std::string Subscribed(const std::string& topic)
{
    return std::string(kBroker) + "topic=\"" + topic +
           "\" subscribe=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_subqos=\"1\"";
}

} // namespace

TEST_F(PointDevicesHostTest, OmniPointsAndModiconRegistersOnTheRealService)
{
    // The words are stored high first here and low first in the network simulator below, so each
    // device must decode with the order of its own mode to yield these numbers.
    OmniLine.SetPoint(7001, FloatWords(1.5f, true));
    OmniLine.SetPoint(7002, FloatWords(-2.0f, true));
    // Exception code 2 is Modbus "illegal data address"; only the tag of device Exc reads this
    // point.
    OmniLine.SetException(3990, 2);
    // Requests to unit 12, the id of device Other, are answered under unit id 1, which leads to
    // the log line awaited below.
    OmniLine.AnswerAs(12, 1);
    OmniNetwork.SetPoint(7001, FloatWords(2.5f, false));
    OmniNetwork.SetPoint(7002, FloatWords(-4.0f, false));
    // Omni and Exc share channel and unit id, but as separate devices they keep separate packet
    // counts, so Exc can show exactly one sent and one bad packet. The 60000 ms periods of X and C
    // keep a second periodic read out of the time the checks normally take. P1 and P2 listen to
    // one topic, so a single message writes both points.
    const std::string config = SaveConfiguration(
        "<device type=\"omni\" name=\"Omni\" channel=\"Линия\" id=\"1\" writepoll=\"1\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>"
        "<tag name=\"F1\" type=\"4\" group=\"G\" addr=\"7001\" size=\"2\" period=\"200\" " + Published("omni/f1") + "/>"
        "<tag name=\"F2\" type=\"4\" group=\"G\" addr=\"7002\" size=\"2\" period=\"200\" " + Published("omni/f2") + "/>"
        "<tag name=\"W\" type=\"18\" group=\"G\" addr=\"3005\" access=\"2\" " + Subscribed("omni/w") + "/>"
        "<tag name=\"C\" type=\"11\" group=\"G\" addr=\"1500\" space=\"0\" period=\"60000\" " + Subscribed("omni/c") + "/>"
        "<tag name=\"P1\" type=\"18\" group=\"G\" addr=\"3010\" access=\"2\" " + Subscribed("omni/pair") + "/>"
        "<tag name=\"P2\" type=\"18\" group=\"G\" addr=\"3011\" access=\"2\" " + Subscribed("omni/pair") + "/>"
        "</tags></device>"
        "<device type=\"omni\" name=\"Exc\" channel=\"Линия\" id=\"1\">"
        "<groups><group name=\"G\" parent=\"\"/></groups>"
        "<tags><tag name=\"X\" type=\"18\" group=\"G\" addr=\"3990\" period=\"60000\"/></tags>"
        "<systemtags><tag name=\"SentPackets\" " + Published("exc/sent") + "/>"
        "<tag name=\"BadPackets\" " + Published("exc/bad") + "/></systemtags></device>"
        "<device type=\"omni\" name=\"Other\" channel=\"Линия\" id=\"12\">"
        "<groups><group name=\"G\" parent=\"\"/></groups>"
        "<tags><tag name=\"Y\" type=\"18\" group=\"G\" addr=\"3001\" period=\"500\"/></tags></device>"
        "<device type=\"omni\" name=\"Remote\" channel=\"Сеть\" rchannel=\"Резерв\" id=\"1\" modicon=\"1\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>"
        "<tag name=\"R1\" type=\"4\" group=\"G\" addr=\"7001\" size=\"2\" period=\"200\" rperiod=\"1500\" " +
        Published("remote/r1") + "/>"
        "<tag name=\"R2\" type=\"4\" group=\"G\" addr=\"7002\" size=\"2\" period=\"200\" rperiod=\"1500\" " +
        Published("remote/r2") + "/></tags></device>");

    // Connected and subscribed before the service starts, so that its first published values
    // aren't missed.
    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("#", 0));
    auto service = StartService(config);
    // The limit on reserve probes at the end is counted from this moment.
    const auto probeStart = std::chrono::steady_clock::now();

    // Two floats, one request each: points in point mode, registers from 0 in Modicon mode.
    ASSERT_TRUE(WaitFor([&] { return Number(client, "omni/f2") == -2.0; })) << service->Stderr();
    // Checked without a wait of its own, so it relies on f1 being published before f2.
    EXPECT_EQ(Number(client, "omni/f1"), 1.5);
    // 0x1B59 is 7001, and the count of 2 means two points, although each holds two registers.
    EXPECT_GE(CountOf(OmniLine.Requests(), {1, 3, 0x1B, 0x59, 0, 2}), 1u);
    ASSERT_TRUE(WaitFor([&] { return Number(client, "remote/r2") == -4.0; }));
    EXPECT_EQ(Number(client, "remote/r1"), 2.5);
    // 0x1B58 is 7000, one below the point number, and the count is 4 registers for two floats.
    EXPECT_GE(CountOf(OmniNetwork.Requests(), {1, 3, 0x1B, 0x58, 0, 4}), 1u);

    // A register write goes out as function 6; a coil as function 5, read back after it.
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-points-") >= 1; }));
    // Sent only after the SUBACK, because the broker passes a plain message on only to clients
    // already subscribed.
    ASSERT_TRUE(client.Publish("omni/w", "42", 1));
    ASSERT_TRUE(WaitFor([&] { return OmniLine.Point(3005) == std::vector<uint16_t>{42}; }));
    // 0x0BBD is 3005: in point mode the point number itself is the address on the wire.
    EXPECT_EQ(CountOf(OmniLine.Requests(), {1, 6, 0x0B, 0xBD, 0, 42}), 1u);
    // Two adjacent points written together: one function 16 of two registers.
    ASSERT_TRUE(client.Publish("omni/pair", "7", 1));
    // Waits for the second point of the pair, then checks that one request carried both: 0x0BC2 is
    // 3010, followed by 2 registers, 4 bytes and the value 7 twice.
    ASSERT_TRUE(WaitFor([&] { return OmniLine.Point(3011) == std::vector<uint16_t>{7}; }));
    EXPECT_EQ(CountOf(OmniLine.Requests(), {1, 16, 0x0B, 0xC2, 0, 2, 4, 0, 7, 0, 7}), 1u);
    ASSERT_TRUE(client.Publish("omni/c", "true", 1));
    ASSERT_TRUE(WaitFor([&] { return OmniLine.Coil(1500); }));
    // The coil may also have been read before the write, so the search for the read (function 1 at
    // 0x05DC, which is 1500) starts at the write. Both searches use one copy of the requests,
    // since iterators from two separate calls couldn't be compared.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<TBytes> sent = OmniLine.Requests();
        const auto write = std::find(sent.begin(), sent.end(), TBytes{1, 5, 0x05, 0xDC, 0xFF, 0x00});
        return write != sent.end() && std::find(write, sent.end(), TBytes{1, 1, 0x05, 0xDC, 0, 1}) != sent.end();
    }));

    // An exception answer fails at once: one request, one bad packet, no retry.
    ASSERT_TRUE(WaitFor([&] { return LastPayload(client, "exc/bad") == "1"; }));
    ASSERT_TRUE(WaitFor([&] { return LastPayload(client, "exc/sent") == "1"; }));
    // No retry follows (nothing may come; a wait shows it).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(LastPayload(client, "exc/sent"), "1");
    // 0x0F96 is 3990. The simulator also holds the requests of the other devices on this line, and
    // the address picks out those of Exc.
    EXPECT_EQ(CountOf(OmniLine.Requests(), {1, 3, 0x0F, 0x96, 0, 1}), 1u);
    // Another unit answering is logged.
    EXPECT_TRUE(test::WaitForLogText(Data(), "Устройство: Other, Пришел ответ от устройства с другим номером", kWaitMs));

    // The reserve line is probed at point 3001 (register 3000), no more often than every 1.5 s.
    ASSERT_TRUE(WaitFor([&] { return OmniReserve.Requests().size() >= 2; }));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - probeStart);
    const std::vector<TBytes> probes = OmniReserve.Requests();
    // Comparing with the full size shows that no ordinary poll went to the reserve while the main
    // line worked.
    EXPECT_EQ(CountOf(probes, {1, 3, 0x0B, 0xB8, 0, 1}), probes.size());
    // The first probe needs no wait before it, hence the + 1: after 4000 ms the limit is 4000 /
    // 1500 + 1 = 3.
    EXPECT_LE(probes.size(), static_cast<size_t>(elapsed.count() / 1500 + 1));

    StopService(*service);
}

TEST_F(PointDevicesHostTest, ConverterControlAndParametersOnTheRealService)
{
    // Set before the service starts, so that every request of this test reaches a converter.
    FConverters = true;
    // 0x0D00 is 3328, the addr of both Out tags; the two values differ so that a mix-up of the
    // lines would show.
    ConverterLine.SetRegister(0x0D00, 4321);
    ConverterNetwork.SetRegister(0x0D00, 1);
    const std::string config = SaveConfiguration(
        "<device type=\"pr6100\" name=\"PR\" channel=\"Линия\" id=\"1\" writepoll=\"0\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>"
        "<tag name=\"Out\" type=\"18\" group=\"G\" addr=\"3328\" period=\"200\" " + Published("pr/out") + "/>"
        "<tag name=\"Source\" type=\"18\" group=\"G\" addr=\"1\" access=\"2\" " + Subscribed("pr/source") + "/>"
        "</tags><systemtags><tag name=\"Start/Stop\" " + Subscribed("pr/start") + "/>"
        "<tag name=\"Freq\" " + Subscribed("pr/freq") + "/></systemtags></device>"
        "<device type=\"pr6100\" name=\"Quiet\" channel=\"Сеть\" id=\"1\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>"
        "<tag name=\"Out\" type=\"18\" group=\"G\" addr=\"3328\" period=\"200\" " + Published("quiet/out") + "/>"
        "</tags><systemtags><tag name=\"MainConnected\" " + Published("quiet/main") + "/>"
        "<tag name=\"Start/Stop\" " + Subscribed("quiet/start") + "/></systemtags></device>");

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("#", 0));
    auto service = StartService(config);

    // Data one byte later than plain Modbus.
    ASSERT_TRUE(WaitFor([&] { return LastPayload(client, "pr/out") == "4321"; })) << service->Stderr();

    // A frequency while stopped waits for the start; then run and frequency go together.
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-points-") >= 1; }));
    ASSERT_TRUE(client.Publish("pr/freq", "50", 1));
    // A held-back frequency leaves no trace to wait for, so a pause gives the service time to take
    // it before the start command follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Two registers from 0x2000 (8192): command word 0x0012 and frequency 0x1388, which is 5000,
    // or 50 in hundredths.
    const TBytes run50 = {1, 16, 0x20, 0x00, 0, 2, 4, 0x00, 0x12, 0x13, 0x88};
    ASSERT_TRUE(client.Publish("pr/start", "true", 1));
    ASSERT_TRUE(WaitFor([&] { return ConverterLine.Register(8193) == 5000; }));
    // Collects every function 16 request so far. Exactly one proves that the frequency was not
    // sent by itself before the start. Index 1 is always present, since RTUDevice drops frames
    // with a body under two bytes.
    std::vector<TBytes> writes;
    for (const TBytes& request : ConverterLine.Requests())
        if (request[1] == 16)
            writes.push_back(request);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], run50);
    ASSERT_TRUE(client.Publish("pr/freq", "45.5", 1));
    ASSERT_TRUE(WaitFor([&] { return ConverterLine.Register(8193) == 4550; }));
    // 45.5 becomes 4550, or 0x11C6. A new frequency while running is sent with the run word 0x0012
    // again, not as a single register.
    EXPECT_EQ(CountOf(ConverterLine.Requests(), {1, 16, 0x20, 0x00, 0, 2, 4, 0x00, 0x12, 0x11, 0xC6}), 1u);
    ASSERT_TRUE(client.Publish("pr/start", "false", 1));
    // Stopping puts 1 into the command register and leaves the last frequency in the one after it.
    ASSERT_TRUE(WaitFor([&] { return ConverterLine.Register(8192) == 1; }));
    EXPECT_EQ(ConverterLine.Register(8193), 4550);

    // A parameter write covers its register and a zero word after it.
    ASSERT_TRUE(client.Publish("pr/source", "7", 1));
    ASSERT_TRUE(WaitFor([&] { return ConverterLine.Register(1) == 7; }));
    EXPECT_EQ(CountOf(ConverterLine.Requests(), {1, 16, 0, 1, 0, 2, 4, 0, 7, 0, 0}), 1u);

    // Over Modbus TCP the same command; then a converter that falls silent
    // through every try takes its line down (with no reserve to move to).
    ASSERT_TRUE(WaitFor([&] { return LastPayload(client, "quiet/out") == "1"; }));
    ASSERT_TRUE(client.Publish("quiet/start", "true", 1));
    ASSERT_TRUE(WaitFor([&] { return ConverterNetwork.Register(8192) == 18; }));
    // No frequency was ever given to this device, so the start carries 0 in the second word.
    EXPECT_EQ(CountOf(ConverterNetwork.Requests(), {1, 16, 0x20, 0x00, 0, 2, 4, 0x00, 0x12, 0, 0}), 1u);
    // Waits for "True" first, so that the "False" below is a real change of state and not a value
    // from startup.
    ASSERT_TRUE(WaitFor([&] { return LastPayload(client, "quiet/main") == "True"; }));
    ConverterNetwork.SetSilent(true);
    EXPECT_TRUE(WaitFor([&] { return LastPayload(client, "quiet/main") == "False"; }));

    StopService(*service);
}

} // namespace quarn
