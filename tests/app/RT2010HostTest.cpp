// Quarnhost as a service polling RT-2010 heating regulators of a
// configuration file: one behind a pty, with a second pty as its reserve
// line, and one behind a loopback TCP port. Values reach the test through
// an MQTT broker, and writes come from it.
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/field/RT2010Simulator.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <span>

namespace quarn {

namespace {

using test::TBytes;
using test::TRT2010Simulator;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

// A timeout gives false, so the tests wrap it in ASSERT where later steps depend on the condition
// and in EXPECT where they don't.
bool WaitFor(const std::function<bool()>& done) { return test::WaitUntil(done, kWaitMs); }

// A regulator behind a pty, answering every request it takes.
struct TPtyRegulator {
    // Members are built in the order of their declaration: the simulator and the pty have to exist
    // before the peer that serves them. The peer's handler captures this, so an object must stay
    // where it was created and not be copied or moved.
    TPtyRegulator(const std::string& link, uint8_t id) : Regulator(id), Pty(link) {}
    TRT2010Simulator Regulator;
    test::TPtyPeer Pty;
    test::TScriptedPeer Peer{Pty, [this](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
                                 // A request the simulator doesn't take gets no reply at all, and
                                 // the service sees a timeout.
                                 if (auto answer = Regulator.Answer(request))
                                     pty.Write(*answer);
                             }};
};

// Publishing is always on, so a tag with subscribe set also publishes to the topic it listens to.
// The test's own messages come back to its client there, which is why writes are checked in the
// simulator's image and not by the last payload.
std::string Tag(const std::string& name, int type, const std::string& intName, const std::string& topic,
                bool subscribe = false)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" intname=\"" + intName +
           "\" period=\"300\" rperiod=\"300\" broker=\"Цех\" topic=\"" + topic + "\" publish=\"1\"" +
           (subscribe ? " subscribe=\"1\" mqtt_subqos=\"1\"" : "") + " mqtt_type=\"8\" mqtt_string_type=\"2\"/>";
}

std::string SystemTag(const std::string& name, const std::string& topic)
{
    return "<tag name=\"" + name + "\" broker=\"Цех\" topic=\"" + topic + "\" publish=\"1\" mqtt_type=\"8\"/>";
}

// Declares the group "G" that every tag from Tag refers to.
std::string Device(const std::string& name, const std::string& attributes, const std::string& tags,
                   const std::string& systemTags)
{
    return "<device type=\"rt2010\" name=\"" + name + "\" " + attributes +
           "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags + "</tags><systemtags>" + systemTags +
           "</systemtags></device>";
}

std::string SerialChannel(const std::string& name, const std::string& port)
{
    return "<channel type=\"serial\" name=\"" + name + "\" port=\"" + port +
           "\" baud=\"9600\" timeout=\"300\" delay=\"0\" interval=\"20\"/>";
}

// Takes at least one tag from each kind of record, with numbers above 1 where possible, so that a
// wrong index or offset in a record shows up as a wrong value.
std::string SerialTags()
{
    std::string tags;
    const std::pair<const char*, const char*> clock[] = {{"sec", "Секунда"}, {"min", "Минута"}, {"hour", "Час"},
                                                         {"dow", "День недели"}, {"date", "День"},
                                                         {"month", "Месяц"}, {"year", "Год"}};
    // Of the clock tags only the minute takes writes; the test uses it for a value out of range.
    // The topic is a const char*, so it is made a std::string to compare the text and not the
    // pointers.
    for (const auto& [topic, name] : clock)
        tags += Tag(std::string("C_") + topic, 17, std::string("Дата и время.") + name, std::string("rt/1/") + topic,
                    std::string(topic) == "min");
    tags += Tag("Info", 8, "Общие параметры.Строка информации", "rt/1/info");
    tags += Tag("Serial", 18, "Общие параметры.Серийный номер", "rt/1/serial");
    tags += Tag("Direct", 3, "Состояние регулятора №1.Температура прямой воды", "rt/1/direct");
    tags += Tag("Mode2", 17, "Настройки регулятора №2.Режим", "rt/1/mode2", true);
    tags += Tag("Rele2", 3, "Состояние реле регулятора №2.Температура наружняя", "rt/1/rele2");
    tags += Tag("Holiday1", 17, "Массив праздничных дней.День №1", "rt/1/holiday1", true);
    tags += Tag("B5", 3, "Коэффициенты термодатчиков.b №5", "rt/1/b5");
    tags += Tag("HolidaySet", 3, "Уставки на празд дни регулятора №2.Значение №1", "rt/1/holidayset");
    // The graph has one 16-bit point per degree: the value for 0 sits at byte 70, point 35 counted
    // from zero, and the value for 15 at byte 100, point 50.
    tags += Tag("Graph35", 3, "График обратной воды регулятора №1.Tнар = 0", "rt/1/graph35", true);
    return tags;
}

// The offsets where two images differ.
std::vector<size_t> Changed(const TBytes& before, const TBytes& after)
{
    // The loop runs over the first image, so the second must be at least as long. A changed 16-bit
    // value counts as one or two offsets, depending on how many of its bytes differ.
    std::vector<size_t> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            changed.push_back(i);
    return changed;
}

// The last request of Cmd and the one before it.
std::pair<TRT2010Simulator::TRequest, TRT2010Simulator::TRequest> LastWrite(const TRT2010Simulator& sim, uint8_t cmd)
{
    // Searches from the end, so polls that came after the write don't matter. In a reverse range
    // std::next is the earlier request, which for a read-modify-write should be the read. A write
    // that is missing or has nothing before it gives two default requests, and the checks on them
    // then fail.
    const auto requests = sim.Requests();
    const auto found = std::find_if(requests.rbegin(), requests.rend(), [&](const auto& r) { return r.Cmd == cmd; });
    if (found == requests.rend() || std::next(found) == requests.rend())
        return {};
    return {*found, *std::next(found)};
}

} // namespace

using RT2010HostTest = test::TServiceHostFixture;

TEST_F(RT2010HostTest, RegulatorsOnSerialAndTcpLinesReadAndWriteOnTheRealService)
{
    // Both ptys carry id 1 and the same pattern, since the reserve line stands for a second way to
    // the same regulator.
    TPtyRegulator serial(FRoot.File("ttyRT"), 1);
    TPtyRegulator reserve(FRoot.File("ttyRTR"), 1);
    serial.Regulator.FillPattern(1);
    reserve.Regulator.FillPattern(1);
    // Another id and another pattern than on the serial line, so that values from the wrong
    // regulator would be noticed.
    TRT2010Simulator tcpRegulator(2);
    tcpRegulator.FillPattern(100);
    test::TTcpDevicePeer tcp{false, [&](test::TTcpDevicePeer& peer, const TBytes& request) {
                                 if (auto answer = tcpRegulator.Answer(request))
                                     peer.Write(*answer);
                             }};

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    // Subscribed before the service starts, so that first values aren't missed; the wildcard
    // covers both rt/1 and rt/2.
    ASSERT_TRUE(client.Subscribe("rt/#", 0));

    // Only the serial device has a reserve channel. "Сеть" names both the TCP channel and the
    // device on it.
    const std::string config = WriteWithBroker(
        SerialChannel("Линия", serial.Pty.LinkPath()) + SerialChannel("Резерв", reserve.Pty.LinkPath()) +
            "<channel type=\"ethernet\" name=\"Сеть\" host=\"127.0.0.1\" port=\"" + std::to_string(tcp.Port()) +
            "\" recperiod=\"100\" timeout=\"300\" delay=\"0\" interval=\"50\"/>",
        "quarn-rt2010-",
        Device("Котельная", "channel=\"Линия\" rchannel=\"Резерв\" id=\"1\"", SerialTags(),
               SystemTag("ResConnected", "rt/1/res") + SystemTag("BadPackets", "rt/1/bad")) +
            Device("Сеть", "channel=\"Сеть\" id=\"2\"",
                   Tag("Outside2", 3, "Состояние регулятора №2.Наружная температура", "rt/2/outside2") +
                       Tag("Graph", 3, "График обратной воды регулятора №2.Tнар = 15", "rt/2/graph"),
                   ""));
    const std::string data = Data();
    const std::unique_ptr<test::THostProcess> service = StartService(config);
    // A failure recorded inside a called function doesn't end the test by itself, so it is checked
    // here before the long waits begin.
    ASSERT_FALSE(HasFailure()) << service->Stderr();
    test::THostProcess& host = *service;

    // Every group read into its tags; the clock came as packed BCD.
    const TRT2010Simulator::TImage image = serial.Regulator.Image();
    // Waits for the last tag in the list first, with the log printed on failure, so that a service
    // that reads nothing is reported once and not for each value below.
    ASSERT_TRUE(WaitFor([&] { return !client.LastPayload("rt/1/graph35").empty(); }))
        << host.Stderr() << ::testing::PrintToString(test::AppLogTexts(data));
    // Packed BCD keeps one decimal digit in each half byte: the second 30 is the byte 0x30, which
    // read as plain binary would show as 48.
    const std::pair<const char*, const char*> clock[] = {{"sec", "30"}, {"min", "15"},   {"hour", "9"}, {"dow", "3"},
                                                         {"date", "21"}, {"month", "6"}, {"year", "24"}};
    for (const auto& [topic, value] : clock)
        EXPECT_TRUE(WaitFor([&] { return client.LastPayload(std::string("rt/1/") + topic) == value; }))
            << topic << " " << client.LastPayload(std::string("rt/1/") + topic);
    const auto& r1 = image.Regulators[0];
    const auto& r2 = image.Regulators[1];
    // The expected values come from the simulator's image, not from constants. Names count from 1
    // and the arrays from 0: sensor №5 is Sensors[4], regulator №2 is Regulators[1].
    const std::pair<const char*, std::string> values[] = {
        {"info", "RT-2010 v1.0"},
        {"serial", std::to_string(image.Serial)},
        {"direct", std::to_string(test::RT2010TestInt16(r1.State, 0))},
        {"mode2", std::to_string(r2.Settings[0])},
        {"rele2", std::to_string(test::RT2010TestInt16(r2.Rele, 1))},
        {"holiday1", std::to_string(image.Holidays[0])},
        {"b5", std::to_string(test::RT2010TestInt16(image.Sensors[4], 2))},
        {"holidayset", std::to_string(test::RT2010TestInt16(r2.SetPoints[8], 2))},
        {"graph35", std::to_string(test::RT2010TestInt16(r1.Graph, 70))},
    };
    for (const auto& [topic, value] : values)
        EXPECT_TRUE(WaitFor([&] { return client.LastPayload(std::string("rt/1/") + topic) == value; }))
            << topic << " " << client.LastPayload(std::string("rt/1/") + topic) << " != " << value;
    const auto setPoints = serial.Regulator.RequestsOf(17);
    // The data {1, 8} match the indexes of the "holidayset" value above: regulator 1 and set point
    // record 8, both counted from zero.
    EXPECT_TRUE(std::any_of(setPoints.begin(), setPoints.end(), [](const auto& r) { return r.Data == TBytes{1, 8}; }));

    // The reserve line was probed with the echo and marked present.
    EXPECT_TRUE(WaitFor([&] { return client.LastPayload("rt/1/res") == "True"; })) << client.LastPayload("rt/1/res");
    // Checks each request that reached the reserve, so a single ordinary poll sent there fails the
    // test.
    for (const auto& probe : reserve.Regulator.Requests())
        EXPECT_EQ(probe.Cmd, 2) << "nothing but probes went to the reserve";

    // Behind TCP.
    const auto tcpImage = tcpRegulator.Image();
    EXPECT_TRUE(WaitFor([&] {
        return client.LastPayload("rt/2/outside2") == std::to_string(test::RT2010TestInt16(tcpImage.Regulators[1].State, 10));
    })) << client.LastPayload("rt/2/outside2");
    EXPECT_TRUE(WaitFor([&] {
        // Byte 100 is point 50 of the graph, the one for 15 degrees.
        return client.LastPayload("rt/2/graph") == std::to_string(test::RT2010TestInt16(tcpImage.Regulators[1].Graph, 100));
    })) << client.LastPayload("rt/2/graph");

    // "Режим" of regulator 2: the settings record is read, then sent whole
    // with only that byte changed.
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-rt2010-") >= 1; }));
    // Taken just before the write, so that the comparison afterwards shows only what this write
    // changed.
    TBytes before = test::RT2010TestRecords(serial.Regulator.Image());
    ASSERT_TRUE(client.Publish("rt/1/mode2", "5", 1));
    ASSERT_TRUE(WaitFor([&] { return serial.Regulator.Image().Regulators[1].Settings[0] == 5; }));
    // The write carries 38 bytes, the first of them the regulator's index, 1 for №2. The request
    // right before it has to be the read of the same record: without a fresh read the other
    // settings could be overwritten with old values.
    auto [settings, settingsRead] = LastWrite(serial.Regulator, 26);
    EXPECT_EQ(settings.Data.size(), 38u);
    EXPECT_EQ(settings.Data.front(), 0x01);
    EXPECT_EQ(settingsRead.Cmd, 25);
    // One differing offset proves that the rest of the record went back exactly as it was read.
    EXPECT_EQ(Changed(before, test::RT2010TestRecords(serial.Regulator.Image())).size(), 1u);

    // Graph point 35 of regulator 1: the 26 points from point 26 on.
    before = test::RT2010TestRecords(serial.Regulator.Image());
    ASSERT_TRUE(client.Publish("rt/1/graph35", "-7", 1));
    ASSERT_TRUE(WaitFor([&] { return test::RT2010TestInt16(serial.Regulator.Image().Regulators[0].Graph, 70) == -7; }));
    auto [graph, graphRead] = LastWrite(serial.Regulator, 20);
    // Three bytes of header and 26 points of two bytes give 55. The header holds regulator 0,
    // first point 0x19 (25 from zero) and count 0x1A (26), so the write covers points 25 to 50 and
    // point 35 is among them.
    ASSERT_EQ(graph.Data.size(), 55u);
    EXPECT_EQ(TBytes(graph.Data.begin(), graph.Data.begin() + 3), (TBytes{0x00, 0x19, 0x1A}));
    EXPECT_EQ(graphRead.Cmd, 19);
    // -7 is 0xFFF9 as 16 bits; both bytes differ from the old value, hence two offsets for one
    // point.
    EXPECT_EQ(Changed(before, test::RT2010TestRecords(serial.Regulator.Image())).size(), 2u);

    // A minute of 60 is refused; the holiday written after it arrives, and
    // the clock was never written.
    before = test::RT2010TestRecords(serial.Regulator.Image());
    ASSERT_TRUE(client.Publish("rt/1/min", "60", 1));
    // Sent after the refused minute and on the same connection, so its arrival in the regulator
    // marks the point by which the minute has been dealt with. The check for no clock write
    // (command 12) then needs no blind pause.
    ASSERT_TRUE(client.Publish("rt/1/holiday1", "31", 1));
    ASSERT_TRUE(WaitFor([&] { return serial.Regulator.Image().Holidays[0] == 31; }));
    EXPECT_TRUE(serial.Regulator.RequestsOf(12).empty());
    EXPECT_EQ(Changed(before, test::RT2010TestRecords(serial.Regulator.Image())).size(), 1u);

    // State answers one byte short: counted as bad, the value stays.
    ASSERT_TRUE(WaitFor([&] { return !client.LastPayload("rt/1/bad").empty(); }));
    const std::string direct = client.LastPayload("rt/1/direct");
    TRT2010Simulator::TImage changed = serial.Regulator.Image();
    // Changes a byte of the direct water temperature. If the service took a value from a short
    // answer, the published number would move, so an unchanged payload really shows that the
    // answer was dropped.
    changed.Regulators[0].State[0] ^= 0x55;
    serial.Regulator.SetImage(changed);
    serial.Regulator.SetShortState(true);
    const int badBefore = std::stoi(client.LastPayload("rt/1/bad"));
    // Waits for four more bad packets, so that the value is checked after repeated short answers
    // and not just after the first.
    EXPECT_TRUE(WaitFor([&] { return std::stoi(client.LastPayload("rt/1/bad")) >= badBefore + 4; }))
        << client.LastPayload("rt/1/bad");
    EXPECT_EQ(client.LastPayload("rt/1/direct"), direct);

    EXPECT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
    // Read after the process has ended, when nothing more can be added to the log. Neither the
    // refused minute nor the short answers may have led to a device error line.
    const std::vector<std::string> lines = test::AppLogTexts(data);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("Ошибка в устройстве") != std::string::npos; }))
        << ::testing::PrintToString(lines);
}

} // namespace quarn
