// Quarnhost as a service polling СПТ 961 мод. 1,2 flow computers played by
// the test instrument: behind pty pairs (serial lines, point-to-point) and
// behind loopback TCP ports (addressed, instrument 1, our number 0). Values
// and writes go through an MQTT broker; requests are checked as the
// instruments received them, and the device lines in the service's log.
#include "foundation/HexText.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/spbus/SpBusInstrument.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace quarn {

namespace {

using test::TSpBusInstrument;
using test::TSpBytes;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

TSpBytes Hex(const std::string& text) { return HexToBytes(text); }

// Hands back the outcome instead of failing by itself, so each caller chooses: ASSERT_TRUE where
// later steps depend on the event, EXPECT_TRUE where the test can go on.
bool WaitFor(const std::function<bool()>& done) { return test::WaitUntil(done, kWaitMs); }

// Compares whole frames, checksum included, so one differing byte or another grouping of
// parameters counts as not seen. It looks once and does not wait.
bool SawRequest(const TSpBusInstrument& instrument, const TSpBytes& frame)
{
    for (const auto& seen : instrument.Seen())
        if (seen.Frame == frame)
            return true;
    return false;
}

// A double tag's payload is its text with six decimals.
bool NumberIs(const std::string& payload, double value)
{
    // Text that is no number makes std::stod throw. Turning that into false lets a polling caller
    // go on waiting for a later payload. Exact equality is sound here because the expected values,
    // 12.5, 2 and 77.25, have exact binary forms, so "12.500000" parses to precisely 12.5.
    try {
        return !payload.empty() && std::stod(payload) == value;
    } catch (const std::exception&) {
        return false;
    }
}

// Counts matching lines, not matches: a line that contains the part twice adds one.
size_t CountLines(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// An instrument behind a pty: every request answered, the answer in two parts.
struct TPtyInstrument {
    // The members depend on their order. Peer is built from Pty and its handler uses Instrument,
    // so both must be declared before it; on destruction Peer then goes first, while the two still
    // exist. The handler captures this, so the object must stay where it was built.
    explicit TPtyInstrument(const std::string& link) : Pty(link) {}
    TSpBusInstrument Instrument{1};
    test::TPtyPeer Pty;
    test::TScriptedPeer Peer{Pty, [this](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
                                 const TSpBytes answer = Instrument.Answer(request);
                                 // No answer from the instrument means silence on the line, which
                                 // the service can notice only by its own timeout.
                                 if (answer.empty())
                                     return;
                                 // Integer division puts the odd byte in the second part: 5 bytes
                                 // go out as 2 and then 3. The pause between the writes makes it
                                 // likely that the service reads an incomplete answer first and
                                 // has to join the rest to it.
                                 const size_t half = answer.size() / 2;
                                 pty.Write(TSpBytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(half)));
                                 std::this_thread::sleep_for(std::chrono::milliseconds(3));
                                 pty.Write(TSpBytes(answer.begin() + static_cast<std::ptrdiff_t>(half), answer.end()));
                             }};
};

// An instrument behind a loopback TCP port.
struct TTcpInstrument {
    // Declared before Peer because the handler uses it for as long as Peer lives. Unlike the pty
    // variant, this one sends the answer in a single write.
    TSpBusInstrument Instrument{1};
    test::TTcpDevicePeer Peer{false, [this](test::TTcpDevicePeer& peer, const test::TBytes& request) {
                                  const TSpBytes answer = Instrument.Answer(request);
                                  if (!answer.empty())
                                      peer.Write(answer);
                              }};
};

// The name is what a device's channel or rchannel attribute refers to. Arguments enter the XML
// unescaped, so they must not contain quotes, ampersands or angle brackets; the same holds for the
// builders below.
std::string SerialChannel(const std::string& name, const std::string& port)
{
    return "<channel type=\"serial\" name=\"" + name + "\" port=\"" + port +
           "\" baud=\"9600\" timeout=\"300\" delay=\"0\" interval=\"40\"/>";
}

std::string TcpChannel(const std::string& name, uint16_t port)
{
    return "<channel type=\"ethernet\" name=\"" + name + "\" host=\"127.0.0.1\" port=\"" + std::to_string(port) +
           "\" recperiod=\"100\" timeout=\"300\" delay=\"0\" interval=\"20\"/>";
}

// An index of -1 is passed for parameters that are not array elements. The group must stay "G",
// the one group that Device declares. The extra text is pasted in as it is, just before the tag
// closes, so it has to be a run of complete attributes.
std::string Tag(const std::string& name, int type, int channel, int param, int index, const std::string& extra = {},
                int period = 300)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" channel=\"" +
           std::to_string(channel) + "\" param=\"" + std::to_string(param) + "\" pindex=\"" + std::to_string(index) +
           "\" period=\"" + std::to_string(period) + "\" rperiod=\"300\" " + extra + "/>";
}

// Joins ready-made XML: the attributes go inside the opening tag, while tags and systemTags must
// already be complete elements. Empty systemTags leave an empty section.
std::string Device(const std::string& name, const std::string& attributes, const std::string& tags,
                   const std::string& systemTags = {})
{
    return "<device type=\"spt961_1\" name=\"" + name + "\" " + attributes +
           "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags + "</tags><systemtags>" + systemTags +
           "</systemtags></device>";
}

// The trailing space matters: a topic attribute is appended directly to this text.
const std::string kMqtt = "broker=\"Цех\" ";

} // namespace

using SpBusHostTest = test::TServiceHostFixture;

TEST_F(SpBusHostTest, FlowComputersOnSerialAndTcpLinesOnTheRealService)
{
    // The instruments come before the configuration because their link paths and ports are written
    // into it. Being declared before the service, they are also destroyed after it.
    TPtyInstrument serial(FRoot.File("ttySPT"));
    TPtyInstrument failing(FRoot.File("ttyBad"));
    TPtyInstrument standby(FRoot.File("ttyStandby"));
    TTcpInstrument remote;
    TTcpInstrument crc;

    serial.Instrument.SetValue(0, 60, -1, "15-12-26");
    serial.Instrument.SetValue(0, 61, -1, "03:04:05");
    serial.Instrument.SetValue(1, 156, -1, "12.5");
    // Each element holds its own index as text, so reading 2 from I2 shows that the values of a
    // grouped answer reached the right tags.
    for (int i = 0; i < 3; ++i)
        serial.Instrument.SetValue(1, 32, i, std::to_string(i));
    remote.Instrument.SetValue(0, 60, -1, "16-12-26");
    crc.Instrument.SetFault(TSpBusInstrument::fBadCRC);
    failing.Instrument.SetFault(TSpBusInstrument::fBadCRC);
    // The value is given to the standby instrument alone, so 77.25 on the Switch topic can come
    // only over the standby line.
    standby.Instrument.SetValue(1, 156, -1, "77.25");

    test::TMqttTestClient client;
    // The client subscribes before the service starts, so the first published values are not
    // missed.
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("spt/#", 0));

    // Devices find their lines by name, so every channel and rchannel must match a channel name
    // exactly. Bad has a trydelay of 600000, far beyond the length of the pause before its
    // requests are recounted. Switch has a second line to fall back on, which Bad lacks.
    const std::string config = WriteWithBroker(
        SerialChannel("Линия", serial.Pty.LinkPath()) + SerialChannel("Плохая", failing.Pty.LinkPath()) +
            SerialChannel("Резерв", standby.Pty.LinkPath()) + TcpChannel("Сеть", remote.Peer.Port()) +
            TcpChannel("Сбой", crc.Peer.Port()),
        "quarn-spbus-",
        Device("Pipe", "channel=\"Линия\" id=\"1\" selfid=\"-1\" trydelay=\"500\"",
                  Tag("Date", 8, 0, 60, -1) + Tag("Time", 8, 0, 61, -1) +
                      Tag("T", 5, 1, 156, -1, kMqtt + "topic=\"spt/t\" publish=\"1\" mqtt_type=\"8\"", 400) +
                      Tag("I0", 8, 1, 32, 0) + Tag("I1", 5, 1, 32, 1) +
                      Tag("I2", 5, 1, 32, 2, kMqtt + "topic=\"spt/i2\" publish=\"1\" mqtt_type=\"8\"") +
                      Tag("Dtp", 8, 0, 20, -1, kMqtt + "topic=\"spt/dtp\" subscribe=\"1\" mqtt_type=\"8\"", 500) +
                      "<tag name=\"Gone\" type=\"8\" group=\"G\" param=\"60\"/>") +
        Device("Remote", "channel=\"Сеть\" id=\"1\" selfid=\"0\"",
                  Tag("Date", 8, 0, 60, -1, kMqtt + "topic=\"spt/remote\" publish=\"1\" mqtt_type=\"8\"") +
                      Tag("Time", 8, 0, 61, -1),
                  "<tag name=\"SelfID\" " + kMqtt + "topic=\"spt/selfid\" subscribe=\"1\" mqtt_type=\"8\"/>") +
        Device("Bad", "channel=\"Сбой\" id=\"1\" selfid=\"0\" trydelay=\"600000\"", Tag("Date", 8, 0, 60, -1)) +
        Device("Switch", "channel=\"Плохая\" rchannel=\"Резерв\" chswitch=\"1\" id=\"1\" selfid=\"-1\"",
                  Tag("T", 5, 1, 156, -1, kMqtt + "topic=\"spt/switched\" publish=\"1\" mqtt_type=\"8\"")));
    const std::string data = Data();
    const std::unique_ptr<test::THostProcess> service = StartService(config);
    // A fatal assertion inside a helper ends only that helper, not the test, so failures recorded
    // up to now are checked here before the test goes on.
    ASSERT_FALSE(HasFailure()) << service->Stderr();
    test::THostProcess& host = *service;

    // Reads: the worked examples go out, the values come back good.
    ASSERT_TRUE(WaitFor([&] { return NumberIs(client.LastPayload("spt/t"), 12.5); })) << host.Stderr();
    EXPECT_TRUE(SawRequest(serial.Instrument, Hex("10 01 10 1F 1D 10 02 09 30 09 36 30 0C 09 30 09 36 31 0C 10 03 57 A2")));
    EXPECT_TRUE(SawRequest(serial.Instrument, Hex("10 01 10 1F 0C 10 02 09 31 09 33 32 09 30 09 33 0C 10 03 E3 4E")))
        << "elements 0-2 of 032 in one request of count 3";
    EXPECT_TRUE(WaitFor([&] { return NumberIs(client.LastPayload("spt/i2"), 2); }));
    // The date differs from the 15-12-26 held on the serial line, so this value cannot have come
    // from the other instrument.
    ASSERT_TRUE(WaitFor([&] { return client.LastPayload("spt/remote") == "16-12-26"; }));
    // The same two parameters as Pipe reads, but another frame is expected, because selfid 0 makes
    // this device use addresses where Pipe's -1 does not.
    EXPECT_TRUE(SawRequest(remote.Instrument,
                           Hex("10 01 01 00 10 1F 1D 51 75 61 72 6E 10 02 09 30 09 36 30 0C 09 30 09 36 31 0C 10 03 E9 0F")));

    // A write from the broker: worked example 4, and the instrument holds the value.
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-spbus-") >= 1; }));
    // Sent only after the broker has logged a SUBACK to the service. An MQTT message that is not
    // retained does not reach a client that subscribes later.
    ASSERT_TRUE(client.Publish("spt/dtp", "12.5", 1));
    EXPECT_TRUE(WaitFor([&] { return serial.Instrument.Value(0, 20) == "12.5"; }));
    EXPECT_TRUE(SawRequest(serial.Instrument, Hex("10 01 10 1F 03 10 02 09 30 09 32 30 0C 09 31 32 2E 35 0C 10 03 65 71")));

    // SelfID -1 at run time: the addressed device speaks point-to-point from now on.
    ASSERT_TRUE(client.Publish("spt/selfid", "-1", 1));
    EXPECT_TRUE(WaitFor([&] {
        // One copy serves both tests below, and the emptiness test has to come first because
        // back() needs an element. Only the newest frame counts, since the earlier ones were
        // addressed.
        const auto seen = remote.Instrument.Seen();
        return !seen.empty() && seen.back().PointToPoint;
    }));

    // Bad CRC on every try: four sends, then the block rests (its delay is long).
    ASSERT_TRUE(WaitFor([&] { return crc.Instrument.Seen().size() >= 4; }));
    // A CRC-failing line with an answering standby line in automatic mode: switched.
    EXPECT_TRUE(WaitFor([&] { return NumberIs(client.LastPayload("spt/switched"), 77.25); }));
    // Reaching four sends does not show that they stopped there. The pause gives a fifth, unwanted
    // one time to arrive before the exact count: one first send plus three repeats.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(crc.Instrument.Seen().size(), 4u) << "TryCount 3: four sends, then the failed block waits";

    // The service is stopped before its log is read, so the lines counted below are final. Exit
    // code 0 shows that it ended in order on SIGTERM.
    EXPECT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
    const std::vector<std::string> lines = test::AppLogTexts(data);
    // A lower bound, because Bad's four sends each get a damaged answer and the failing line of
    // Switch adds further mismatches.
    EXPECT_GE(CountLines(lines, "Несовпадение контрольной суммы!"), 4u);
    // Exactly one change: a second would mean that the device left the standby line again.
    EXPECT_EQ(CountLines(lines, "Устройство Switch - смена канала связи"), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(CountLines(lines, "Устройство \"Bad\" не отвечает."), 0u) << "never connected, so no loss is logged";
    // Pipe's answers arrive in two parts, so a zero here also shows that split answers are not
    // reported as device errors.
    EXPECT_EQ(CountLines(lines, "Ошибка в устройстве \"Pipe\""), 0u) << ::testing::PrintToString(lines);
}

} // namespace quarn
