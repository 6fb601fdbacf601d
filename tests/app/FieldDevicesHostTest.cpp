// Quarnhost as a service polling field devices from a saved configuration:
// five DCON modules on one serial line (a pty pair played by a DCON bus
// simulator), an IVTM-7M and a VSE meter over loopback TCP with a reserve
// channel, and a DLMS device beside them; values and a command through an
// MQTT broker, device lines from the service's log.
#include "drivers/field/RegisterFieldDrivers.h"
#include "engine/Configuration.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/field/FieldSimulators.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

using TBytes = std::vector<uint8_t>;
using test::TDCONBusSimulator;

// Plays the field devices with simulators behind a pty and two TCP peers, lets the real service
// poll them, and checks both ends: the payloads that reach an MQTT client and the requests the
// simulators recorded. The fixture owns the simulators and writes the configuration that points
// the service at them. The first test follows values, a command, the move to the reserve channel
// and a silent module; the second builds its own peers and measures the time between probes of the
// reserve line. Results arrive at their own pace, so the tests wait on conditions through WaitFor.
constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    // The condition is tested before the deadline, so it is tried at least once, and once more
    // after the last sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

const char kBroker[] = "broker=\"Цех\" ";

std::string Number(const std::string& topic)
{
    // The tests read these payloads as decimal text, while those of Flag arrive as a single byte
    // of value 0 or 1. The topic goes into the XML unescaped, so it must hold no quotes or markup
    // characters.
    return std::string(kBroker) + "topic=\"" + topic + "\" publish=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\"";
}

std::string Flag(const std::string& topic)
{
    return std::string(kBroker) + "topic=\"" + topic + "\" publish=\"1\" mqtt_type=\"11\"";
}

// A tag element configuring the tag at that position (names are the module's).
std::string Tag(const std::string& name, const std::string& type, const std::string& group, const std::string& mqtt = {})
{
    return "<tag name=\"" + name + "\" type=\"" + type + "\" group=\"" + group + "\" " + mqtt + "/>";
}

// Short periods and a short try delay keep the test quick; the silent module and the cut-off test
// need long delays and write their own blocks.
const char kFastBlock[] = "<block period=\"150\" rperiod=\"150\" trycount=\"3\" trydelay=\"400\" enable=\"1\"/>";

// Member order matters here. The peers' handlers hold references to the simulators, and BusPeer
// also refers to BusPty, so the simulators and the pty are declared first. Destruction runs in
// reverse, which takes the peers down before the objects they use.
class FieldDevicesHostTest : public test::TServiceHostFixture {
protected:
    FieldDevicesHostTest()
    {
        // Runs before each test body, so the field device types are registered in the test's own
        // process before it builds a TConfiguration.
        RegisterFieldDrivers();
    }

    std::string SaveConfiguration(const std::string& devices)
    {
        // The channel names are what the device elements refer to in channel and rchannel. The
        // ports come from peers the fixture has already constructed.
        TConfiguration config;
        test::AddSerialChannel(config, "Шина", BusPty.LinkPath(), 200, 5);
        test::AddTcpChannel(config, "Сеть", MainTcp.Port(), 200, 5);
        test::AddTcpChannel(config, "Резерв", ReserveTcp.Port(), 200, 5);
        return SaveWithBroker(config, "quarn-field-", devices);
    }

    // The last payload of a topic; empty when none came.
    std::string Last(test::TMqttTestClient& client, const std::string& topic) const
    {
        std::string last;
        for (const auto& message : client.Messages())
            if (message.Topic == topic)
                last = message.Payload;
        return last;
    }

    static test::TTcpDevicePeer::THandler Meters(test::TIVTMSimulator& ivtm, test::TVSESimulator& vse)
    {
        // Both meters share one TCP channel, so the first byte tells their requests apart: '$'
        // goes to the IVTM simulator, anything else to the VSE one. An empty answer writes
        // nothing, and the service sees an unanswered request.
        return [&ivtm, &vse](test::TTcpDevicePeer& peer, const TBytes& request) {
            const TBytes answer = !request.empty() && request[0] == '$' ? ivtm.Answer(request) : vse.Answer(request);
            if (!answer.empty())
                peer.Write(answer);
        };
    }

    TDCONBusSimulator Bus;
    test::TPtyPeer BusPty{FRoot.File("ttyDCON")};
    test::TScriptedPeer BusPeer{BusPty, [this](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
                                    const TBytes answer = Bus.Answer(request);
                                    if (!answer.empty())
                                        pty.Write(answer);
                                }};
    test::TIVTMSimulator MainIvtm{1};
    test::TIVTMSimulator ReserveIvtm{1};
    // An id above 255 does not fit in one byte, so it exercises a wider address than the other
    // devices use.
    test::TVSESimulator MainVse{258};
    test::TVSESimulator ReserveVse{258};
    test::TTcpDevicePeer MainTcp{false, Meters(MainIvtm, MainVse)};
    test::TTcpDevicePeer ReserveTcp{false, Meters(ReserveIvtm, ReserveVse)};
};

} // namespace

TEST_F(FieldDevicesHostTest, DCONModulesMetersAndDLMSOnTheRealService)
{
    // Module 1 holds eight readings of seven characters each, so AI01 is +01.500 and AI02 is
    // -02.250. Module 4 starts with outputs 0x0F, all four on, which the DO02 command below relies
    // on.
    Bus.SetModule(1, {TDCONBusSimulator::kAnalog7017, "+01.500-02.250+00.000+00.000+00.000+00.000+00.000+00.000"});
    Bus.SetModule(2, {TDCONBusSimulator::kInputs7041, "", 0x3FFF, 0, std::vector<uint16_t>(14, 9)});
    Bus.SetModule(3, {TDCONBusSimulator::kOutputs7043, "", 0, 0x0000});
    Bus.SetModule(4, {TDCONBusSimulator::kInOut7050, "", 0x03, 0x0F, std::vector<uint16_t>(4, 0)});
    Bus.SetModule(5, {TDCONBusSimulator::kCombo7012, "+03.125", 1, 0x3, {4}});
    Bus.SetModule(6, {TDCONBusSimulator::kAnalog7017, "+01.000", 0, 0, {}, true}); // silent
    MainIvtm.SetValues(25.0f, 50.0f, 5.0f, 758);
    ReserveIvtm.SetValues(26.0f, 51.0f, 5.0f, 760);
    MainVse.SetValues(3.5f, 1234, 10.0f);
    ReserveVse.SetValues(4.5f, 4321, 11.0f);

    const std::string dconBlocks = std::string("<blocks>") + kFastBlock + kFastBlock + kFastBlock + "</blocks>";
    // Tags are matched by position, so the empty tag elements are placeholders that must stay. In
    // DI, one tag and five empty ones put COUNTER03 seventh; in IO, two tags and six empty ones
    // put DI01 ninth; Pressure is fourth and Volume second.
    const std::string config = SaveConfiguration(
        "<device type=\"i7017\" name=\"AI\" channel=\"Шина\" id=\"1\" moduletype=\"0\" format=\"0\">" + dconBlocks +
        "<tags>" + Tag("AI01", "4", "AI", Number("dcon/ai01")) + Tag("AI02", "4", "AI", Number("dcon/ai02")) +
        Tag("AI03", "4", "AI", Number("dcon/ai03")) + "</tags></device>"
        "<device type=\"i7041\" name=\"DI\" channel=\"Шина\" id=\"2\" moduletype=\"0\">" + dconBlocks +
        "<tags>" + Tag("DI01", "11", "DI", Flag("dcon/di01")) + "<tag/><tag/><tag/><tag/><tag/>" +
        Tag("COUNTER03", "18", "COUNTERS", Number("dcon/counter03")) + "</tags></device>"
        "<device type=\"i7043\" name=\"DO\" channel=\"Шина\" id=\"3\" moduletype=\"1\">" + dconBlocks + "</device>"
        "<device type=\"i7050\" name=\"IO\" channel=\"Шина\" id=\"4\" moduletype=\"0\">" + dconBlocks +
        "<tags>" + Tag("DO01", "11", "DO", Flag("dcon/do01")) +
        "<tag name=\"DO02\" type=\"11\" group=\"DO\" " + kBroker +
        "topic=\"dcon/do02\" subscribe=\"1\" publish=\"1\" mqtt_type=\"11\" mqtt_subqos=\"1\"/>"
        "<tag/><tag/><tag/><tag/><tag/><tag/>" + Tag("DI01", "11", "DI", Flag("dcon/io_di01")) + "</tags></device>"
        "<device type=\"i7012\" name=\"Combo\" channel=\"Шина\" id=\"5\">" + dconBlocks +
        "<tags>" + Tag("AI", "4", "I7012", Number("dcon/combo_ai")) + "</tags></device>"
        "<device type=\"i7017\" name=\"Mute\" channel=\"Шина\" id=\"6\">"
        "<blocks><block period=\"100\" trycount=\"3\" trydelay=\"60000\"/></blocks></device>"
        "<device type=\"ivtm7m\" name=\"Hygro\" channel=\"Сеть\" rchannel=\"Резерв\" chswitch=\"1\" id=\"1\">"
        "<blocks>" + kFastBlock + "</blocks><tags>" + Tag("Temperature", "4", "AI", Number("ivtm/t")) +
        "<tag/><tag/>" + Tag("Pressure", "4", "AI", Number("ivtm/p")) + "</tags></device>"
        "<device type=\"vse\" name=\"Flow\" channel=\"Сеть\" rchannel=\"Резерв\" chswitch=\"1\" id=\"258\">"
        "<blocks>" + kFastBlock + "</blocks><tags><tag/>" + Tag("Volume", "19", "AI", Number("vse/volume")) +
        "</tags></device>"
        "<device type=\"dlms\" name=\"Meter\" channel=\"Сеть\" clientid=\"300\" serverid=\"17\"/>");

    {
        // The file as a hand edit may leave it: an address outside a byte.
        pugi::xml_document saved;
        ASSERT_TRUE(saved.load_file(config.c_str()));
        pugi::xml_node dlms = saved.select_node("//device[@type='dlms']").node();
        // pugixml ignores changes made through an empty node, so without this check a device that
        // was not found would leave the file unchanged with no error.
        ASSERT_TRUE(dlms);
        dlms.attribute("clientid").set_value(300);
        ASSERT_TRUE(saved.save_file(config.c_str()));
    }
    test::TMqttTestClient client;
    // The client subscribes before the service starts, so the first published values are not
    // missed.
    ASSERT_TRUE(client.Connect(Broker.Port()));
    for (const char* topic : {"dcon/#", "ivtm/#", "vse/#"})
        ASSERT_TRUE(client.Subscribe(topic, 0));
    auto service = StartService(config);

    // Analog values in engineering units, the inputs, the outputs and inputs
    // of the I-7050, the I-7012's value.
    ASSERT_TRUE(WaitFor([&] { return !Last(client, "dcon/ai02").empty() && !Last(client, "dcon/io_di01").empty(); }));
    // Compared as numbers, so the count of decimals in the payload does not matter. The chosen
    // values, such as 1.5 and -2.25, are exact in binary.
    EXPECT_DOUBLE_EQ(std::stod(Last(client, "dcon/ai01")), 1.5);
    EXPECT_DOUBLE_EQ(std::stod(Last(client, "dcon/ai02")), -2.25);
    EXPECT_DOUBLE_EQ(std::stod(Last(client, "dcon/ai03")), 0.0);
    EXPECT_EQ(Last(client, "dcon/di01"), std::string(1, '\1'));
    EXPECT_EQ(Last(client, "dcon/do01"), std::string(1, '\1'));
    EXPECT_EQ(Last(client, "dcon/io_di01"), std::string(1, '\1'));
    ASSERT_TRUE(WaitFor([&] { return !Last(client, "dcon/combo_ai").empty(); }));
    EXPECT_DOUBLE_EQ(std::stod(Last(client, "dcon/combo_ai")), 3.125);
    // The request ends in a checksum, the sum of its characters in hex: '#' 0x23, '0' 0x30 and '1'
    // 0x31 add up to 0x84, which gives #0184.
    const std::vector<std::string> sent = Bus.Requests();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "#0184\r"), sent.end());

    // An MQTT message switches the I-7050's DO02 on the module.
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-field-") >= 1; }));
    // The wait above sees the broker acknowledge the service's subscription; a command published
    // earlier could be lost. DO02 is bit 0x02 and must be on now, or its switching off would prove
    // nothing.
    EXPECT_EQ(Bus.Module(4).Outputs & 0x02, 0x02);
    // Built with a length, because the literal "\0" would turn into an empty string.
    ASSERT_TRUE(client.Publish("dcon/do02", std::string(1, '\0'), 1));
    EXPECT_TRUE(WaitFor([&] { return (Bus.Module(4).Outputs & 0x02) == 0; }));
    // 0x0F without bit 0x02 is 0x0D.
    EXPECT_EQ(Bus.Module(4).Outputs, 0x0D) << "the other outputs keep their state";

    // The meters over TCP; then the main line goes silent and they move to the reserve.
    ASSERT_TRUE(WaitFor([&] { return !Last(client, "ivtm/p").empty() && !Last(client, "vse/volume").empty(); }));
    // The main and reserve meters hold different values, 758 against 760 and 1234 against 4321, so
    // a payload shows which line it came from.
    EXPECT_DOUBLE_EQ(std::stod(Last(client, "ivtm/t")), 25.0);
    EXPECT_DOUBLE_EQ(std::stod(Last(client, "ivtm/p")), 758.0);
    EXPECT_EQ(Last(client, "vse/volume"), "1234");
    EXPECT_EQ(MainVse.Requests().front(), (TBytes{0x06, 0xE6, 0x02, 0x01, 0x06, 0x0B}));
    // The connection stays open and just the answers stop, so the move to the reserve has to come
    // from unanswered requests.
    MainIvtm.SetSilent(true);
    MainVse.SetSilent(true);
    // Accepts the number with or without decimals.
    EXPECT_TRUE(WaitFor([&] { return Last(client, "ivtm/p") == "760" || Last(client, "ivtm/p").rfind("760", 0) == 0; }));
    EXPECT_TRUE(WaitFor([&] { return Last(client, "vse/volume") == "4321"; }));

    // The silent module: four requests, then it waits for its try delay
    // (nothing more may come; a wait shows it).
    const auto silentRequests = [&] {
        const std::vector<std::string> all = Bus.Requests();
        return std::count(all.begin(), all.end(), "#06" + test::SumDigits("#06") + "\r");
    };
    ASSERT_TRUE(WaitFor([&] { return silentRequests() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // One request and three retries make four. Polling at the 100 ms period would add more during
    // the 1.5 s pause, while the try delay of 60 s adds none. The check therefore has to run
    // within 60 s of the fourth request.
    EXPECT_EQ(silentRequests(), 4);

    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    // Read after the process has exited, so the log is complete.
    const std::vector<std::string> lines = test::AppLogTexts(Data());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Устройство: Meter, номер клиента 300") != std::string::npos;
    })) << "the DLMS client address 300 is refused with a line";
}

// The reserve line of a meter, then of a DCON module, drops its connection
// while a probe is on it. The probe is not forgotten: once the line is back
// it counts as failed, so the next probe waits the block's try delay (4 s)
// instead of its period.
TEST_F(FieldDevicesHostTest, AProbeCutOffByItsLineDelaysTheNextOneOnTheRealService)
{
    MainIvtm.SetValues(25.0f, 50.0f, 5.0f, 758);
    ReserveIvtm.SetValues(26.0f, 51.0f, 5.0f, 760);
    // Here the DCON module is reached over TCP, not the pty, so that its line can be cut like the
    // meter's. The cases below capture these buses by reference.
    TDCONBusSimulator mainBus;
    TDCONBusSimulator reserveBus;
    mainBus.SetModule(1, {TDCONBusSimulator::kAnalog7017, "+01.000"});
    reserveBus.SetModule(1, {TDCONBusSimulator::kAnalog7017, "+02.000"});
    const std::string block = "<blocks><block period=\"150\" rperiod=\"150\" trycount=\"3\" trydelay=\"4000\" "
                              "enable=\"1\"/></blocks>";
    // The two callables give simulators of different types one signature, so the same loop body
    // serves both. The devices have no tags: the test looks at the timing of requests, not at
    // values.
    const struct {
        const char* Name;
        std::string Device;
        std::function<TBytes(const TBytes&)> Main;
        std::function<TBytes(const TBytes&)> Reserve;
    } cases[] = {
        {"IVTM-7M", "<device type=\"ivtm7m\" name=\"Hygro\" channel=\"Сеть\" rchannel=\"Обрыв\" chswitch=\"1\" id=\"1\">" +
                        block + "</device>",
         [&](const TBytes& request) { return MainIvtm.Answer(request); },
         [&](const TBytes& request) { return ReserveIvtm.Answer(request); }},
        {"I-7017", "<device type=\"i7017\" name=\"AI\" channel=\"Сеть\" rchannel=\"Обрыв\" chswitch=\"1\" id=\"1\">" +
                       block + "</device>",
         [&](const TBytes& request) { return mainBus.Answer(request); },
         [&](const TBytes& request) { return reserveBus.Answer(request); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The peer's handler writes the probe times while the test body reads them, hence the
        // lock. Both are declared before the peers, so they outlive the handlers that use them.
        std::mutex lock;
        std::vector<std::chrono::steady_clock::time_point> probes;
        // The main line keeps answering, so what reaches the reserve line is its probes.
        test::TTcpDevicePeer main{false, [&](test::TTcpDevicePeer& peer, const TBytes& request) {
                                      if (const TBytes answer = c.Main(request); !answer.empty())
                                          peer.Write(answer);
                                  }};
        test::TTcpDevicePeer cutting{false, [&](test::TTcpDevicePeer& peer, const TBytes& request) {
                                         std::lock_guard guard(lock);
                                         probes.push_back(std::chrono::steady_clock::now());
                                         // Two answered probes give the normal spacing; the third
                                         // is cut off without an answer, and the fourth shows how
                                         // long the service waited after it.
                                         if (probes.size() == 3) {
                                             peer.CloseConnection();
                                             return;
                                         }
                                         if (const TBytes answer = c.Reserve(request); !answer.empty())
                                             peer.Write(answer);
                                     }};
        // Returns a copy made under the lock, so the caller can index it while more probes arrive.
        const auto probesSeen = [&] {
            std::lock_guard guard(lock);
            return probes;
        };
        TConfiguration config;
        test::AddTcpChannel(config, "Сеть", main.Port(), 300, 5);
        test::AddTcpChannel(config, "Обрыв", cutting.Port(), 300, 5);
        const std::string path = FRoot.File("cut.cfx");
        test::SaveHostConfiguration(config, Broker.Port(), "quarn-field-" + std::to_string(getpid()), c.Device, path);
        auto service = StartService(path);
        ASSERT_TRUE(service);

        // Needs the fourth probe, which comes after the 4 s try delay, so it gets more time than
        // the default.
        ASSERT_TRUE(WaitFor([&] { return probesSeen().size() >= 4; }, 30000)) << probesSeen().size();
        const auto seen = probesSeen();
        // The bounds sit between the 150 ms period and the 4000 ms try delay: under 2000 means the
        // period was used, and 3000 or more means the delay was, with room for timing jitter.
        EXPECT_LT(seen[1] - seen[0], std::chrono::milliseconds(2000)) << "answered probes come every period";
        EXPECT_GE(seen[3] - seen[2], std::chrono::milliseconds(3000)) << "the cut probe failed: the try delay";

        ASSERT_TRUE(service->Signal(SIGTERM));
        EXPECT_EQ(Notify.Next(kWaitMs), "STOPPING=1"); // the next start's notices come next
        EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    }
}

} // namespace quarn
