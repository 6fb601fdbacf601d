// Quarnhost polling one flow computer of every SPBus model: eleven addressed
// instruments sharing one loopback TCP line, each answering its own number,
// and two more point-to-point behind pty pairs. The configuration survives
// save, load and save byte for byte; every device reads a plain, a double
// and an element tag, published through the broker only at good quality.
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "engine/Configuration.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/spbus/SpBusInstrument.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

namespace quarn {

namespace {

using test::TSpBusInstrument;
using test::TSpBytes;

constexpr int kWaitMs = 30000; // generous: the machine may be busy with other tests

// One case serves three purposes: it loads the instrument, describes the tag in the configuration
// and gives the expected payload, so the three cannot drift apart. An Index of -1 stands for a
// plain parameter, 0 and up for an array element.
struct TTagCase {
    int Type; // 8 text, 5 double, 3 integer
    int Channel, Param, Index;
    const char* Value;
};

// A device of a model and the three tags it reads: a plain text parameter,
// a plain double and an array element of the model's own catalogue.
struct TModelDevice {
    // Used as the device's type attribute and, on the shared line, as part of its name, so it must
    // be unique in the table.
    const char* TypeString;
    TTagCase Plain, Double, Element;
};

// Order matters: row i is served by instrument number i + 1, and the test picks rows 5 and 8 by
// position, so new rows belong at the end. Within each column the values differ from row to row,
// so an answer from the wrong instrument cannot pass. The fractions are sums of powers of two,
// such as 0.0625, which makes exact comparison sound.
const TModelDevice kModels[] = {
    {"spt961_1", {8, 0, 60, -1, "01-12-26"}, {5, 1, 156, -1, "12.5"}, {5, 1, 32, 1, "20.25"}},
    {"spg761", {8, 0, 60, -1, "02-12-26"}, {5, 2, 154, -1, "3.5"}, {5, 3, 125, 0, "0.875"}},
    {"spg761_1", {8, 0, 61, -1, "10:11:12"}, {5, 12, 154, -1, "4.5"}, {5, 1, 149, 10, "1.125"}},
    {"spg762", {8, 0, 60, -1, "03-12-26"}, {5, 1, 154, -1, "5.5"}, {8, 1, 303, 0, "вкл"}},
    {"spg762_1", {8, 0, 60, -1, "04-12-26"}, {5, 1, 156, -1, "6.5"}, {3, 2, 126, 1, "7"}},
    {"spg763", {8, 0, 60, -1, "05-12-26"}, {5, 1, 154, -1, "7.5"}, {5, 1, 125, 16, "0.0625"}},
    {"spg763_1", {8, 0, 60, -1, "06-12-26"}, {5, 1, 159, -1, "8.5"}, {5, 1, 149, 10, "2.25"}},
    {"spt961", {8, 0, 60, -1, "07-12-26"}, {5, 5, 156, -1, "9.5"}, {5, 1, 110, 7, "3.75"}},
    {"spt961m", {8, 0, 60, -1, "08-12-26"}, {5, 4, 523, -1, "55.5"}, {5, 4, 515, 11, "0.5"}},
    {"spt961_1m", {8, 0, 60, -1, "09-12-26"}, {5, 1, 156, -1, "10.5"}, {8, 0, 99, 1, "123456"}},
    {"spt962", {8, 0, 60, -1, "10-12-26"}, {5, 1, 156, -1, "11.5"}, {5, 1, 125, 7, "0.25"}},
};

// Addressed instruments on one line: each answers only its own number.
struct TInstrumentBus {
    TInstrumentBus()
    {
        // Numbers start at 1, so Instruments[0] answers to number 1. The counter has eight bits:
        // the table must stay below 255 rows, or the condition would never become false.
        for (uint8_t id = 1; id <= std::size(kModels); ++id)
            Instruments.push_back(std::make_unique<TSpBusInstrument>(id));
    }
    // Declared before Peer, whose handler walks this list, so the list outlives the peer. It is
    // filled in the constructor body, when Peer already exists but its port has not yet been given
    // to the service.
    std::vector<std::unique_ptr<TSpBusInstrument>> Instruments;
    test::TTcpDevicePeer Peer{false, [this](test::TTcpDevicePeer& peer, const test::TBytes& request) {
                                  // Each request is offered to the instruments in turn until one
                                  // answers. Returning at that point keeps it to one reply per
                                  // request; if none answers, the line stays silent.
                                  for (const auto& instrument : Instruments) {
                                      const TSpBytes answer = instrument->Answer(request);
                                      if (!answer.empty()) {
                                          peer.Write(answer);
                                          return;
                                      }
                                  }
                              }};
};

// Instrument and Pty must precede Peer, which uses both and has to be destroyed first. Number 1
// does not clash with the shared line, because every pty is a line of its own.
struct TPtyInstrument {
    explicit TPtyInstrument(const std::string& link) : Pty(link) {}
    TSpBusInstrument Instrument{1};
    test::TPtyPeer Pty;
    test::TScriptedPeer Peer{Pty, [this](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
                                 const TSpBytes answer = Instrument.Answer(request);
                                 if (!answer.empty())
                                     pty.Write(answer);
                             }};
};

void Hold(TSpBusInstrument& instrument, const TModelDevice& model)
{
    for (const TTagCase& tag : {model.Plain, model.Double, model.Element})
        instrument.SetValue(tag.Channel, tag.Param, tag.Index, tag.Value);
}

// The configuration and the checks both build topics here, for instance "spbus/Bus_spg761/Plain".
// The prefix has to fit the client's "spbus/#" subscription.
std::string Topic(const std::string& device, const char* tag) { return "spbus/" + device + "/" + tag; }

// The tag's name is also the last part of its topic, so the names given in DeviceXml must equal
// those the test waits for.
std::string TagXml(const std::string& device, const char* name, const TTagCase& tag)
{
    return "<tag name=\"" + std::string(name) + "\" type=\"" + std::to_string(tag.Type) + "\" group=\"G\" channel=\"" +
           std::to_string(tag.Channel) + "\" param=\"" + std::to_string(tag.Param) + "\" pindex=\"" +
           std::to_string(tag.Index) + "\" period=\"300\" rperiod=\"300\" broker=\"Цех\" topic=\"" +
           Topic(device, name) + "\" publish=\"1\" mqtt_type=\"8\"/>";
}

std::string DeviceXml(const std::string& name, const TModelDevice& model, const std::string& attributes)
{
    return "<device type=\"" + std::string(model.TypeString) + "\" name=\"" + name + "\" " + attributes +
           "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + TagXml(name, "Plain", model.Plain) +
           TagXml(name, "Double", model.Double) + TagXml(name, "Element", model.Element) + "</tags></device>";
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps line ends as they are, so the comparison is truly byte for byte. A file
    // that cannot be opened yields empty text; two such files would compare equal, but the topic
    // search that follows would then fail.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text tags publish their text; numbers their value, whatever the decimals.
bool Shows(const std::string& payload, const TTagCase& tag)
{
    // Text must match exactly, so a date or "вкл" gets no numeric reading.
    if (tag.Type == 8)
        return payload == tag.Value;
    try {
        // Both sides are parsed, so the payloads "7" and "7.000000" each match the case "7". An
        // empty or non-numeric payload counts as not there yet, and the caller goes on polling.
        return !payload.empty() && std::stod(payload) == std::stod(tag.Value);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

using SpBusModelsHostTest = test::TServiceHostFixture;

TEST_F(SpBusModelsHostTest, EveryModelReadsOnTheRealService)
{
    // The service has a process of its own, but the configuration is also loaded in this one
    // further down, and its device types belong to this driver.
    RegisterSpBusDriver();
    TInstrumentBus bus;
    TPtyInstrument gas(FRoot.File("ttyGas"));
    TPtyInstrument heat(FRoot.File("ttyHeat"));

    // Eleven addressed devices on the shared line, two point-to-point ones.
    std::string devices;
    // Keeps pointers into the constant table, which lives as long as the program. With eleven
    // devices on the bus and two on ptys it ends up with 13 entries.
    std::vector<std::pair<std::string, const TModelDevice*>> all;
    for (size_t i = 0; i < std::size(kModels); ++i) {
        const std::string name = std::string("Bus_") + kModels[i].TypeString;
        // Instrument and id must agree: for spg761, i is 1, so Instruments[1], built with number
        // 2, gets the values and the device gets id 2.
        Hold(*bus.Instruments[i], kModels[i]);
        devices += DeviceXml(name, kModels[i], "channel=\"Сеть\" id=\"" + std::to_string(i + 1) + "\" selfid=\"0\"");
        all.emplace_back(name, &kModels[i]);
    }
    // Both models are also on the bus with the same values. The device names differ, and so do the
    // topics, so a bus reading cannot pass for one from a pty.
    const TModelDevice& gasModel = kModels[5];  // spg763
    const TModelDevice& heatModel = kModels[8]; // spt961m
    Hold(gas.Instrument, gasModel);
    Hold(heat.Instrument, heatModel);
    devices += DeviceXml("Line_gas", gasModel, "channel=\"Газ\" id=\"1\" selfid=\"-1\"");
    devices += DeviceXml("Line_heat", heatModel, "channel=\"Тепло\" id=\"1\" selfid=\"-1\"");
    all.emplace_back("Line_gas", &gasModel);
    all.emplace_back("Line_heat", &heatModel);

    const std::string written = WriteWithBroker(
        "<channel type=\"ethernet\" name=\"Сеть\" host=\"127.0.0.1\" port=\"" + std::to_string(bus.Peer.Port()) +
            "\" recperiod=\"100\" timeout=\"300\" delay=\"0\" interval=\"5\"/>" +
            "<channel type=\"serial\" name=\"Газ\" port=\"" + gas.Pty.LinkPath() +
            "\" baud=\"9600\" timeout=\"300\" delay=\"0\" interval=\"20\"/>" +
            "<channel type=\"serial\" name=\"Тепло\" port=\"" + heat.Pty.LinkPath() +
            "\" baud=\"9600\" timeout=\"300\" delay=\"0\" interval=\"20\"/>",
        "quarn-spbus-models-", devices, "written.cfx");

    // Saved, loaded and saved again: the same bytes, every device and tag kept.
    const std::string first = FRoot.File("plant.cfx");
    const std::string second = FRoot.File("again.cfx");
    {
        // Each configuration lives in its own block, so the second can take its content only from
        // the saved file and not from the first object.
        TConfiguration config;
        config.LoadConfig(written);
        ASSERT_EQ(config.ErrorMessage(), "");
        // 13 devices from the list plus one more make 14.
        ASSERT_EQ(config.Devices().Count(), static_cast<int>(all.size()) + 1) << "with \"_System\"";
        config.SaveConfig(first);
    }
    {
        TConfiguration config;
        config.LoadConfig(first);
        config.SaveConfig(second);
    }
    const std::string saved = ReadFile(first);
    EXPECT_EQ(saved, ReadFile(second));
    // Equal files alone do not prove that nothing was lost: a topic dropped by the first save
    // would be missing from both. So each device's element topic is looked up in the saved text.
    for (const auto& [name, model] : all)
        EXPECT_NE(saved.find("topic=\"" + Topic(name, "Element") + "\""), std::string::npos) << name;

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("spbus/#", 0));
    // The service runs on the saved file, not on the one written by hand, so the readings below
    // also show that saving kept what polling needs.
    const std::unique_ptr<test::THostProcess> service = StartService(first);
    ASSERT_FALSE(HasFailure()) << service->Stderr();
    test::THostProcess& host = *service;

    for (const auto& [name, model] : all) {
        const struct {
            const char* Tag;
            const TTagCase& Case;
        } tags[] = {{"Plain", model->Plain}, {"Double", model->Double}, {"Element", model->Element}};
        // EXPECT lets the remaining tags be checked after one stays silent. Each wait has its own
        // limit, so if nothing were published, 39 waits of 30 seconds would take almost 20
        // minutes.
        for (const auto& tag : tags)
            EXPECT_TRUE(test::WaitUntil([&] { return Shows(client.LastPayload(Topic(name, tag.Tag)), tag.Case); },
                                        kWaitMs))
                << name << " " << tag.Tag << ": " << client.LastPayload(Topic(name, tag.Tag));
    }
    // Instruments early in the list are also offered requests meant for later ones, so this zero
    // relies on Answer not counting another number's frame as rejected.
    for (const auto& instrument : bus.Instruments)
        EXPECT_EQ(instrument->Rejected(), 0);
    // The first frame is checked, not the last, to show that the mode was right from the start:
    // selfid -1 gives point-to-point, selfid 0 gives addressed frames.
    EXPECT_TRUE(gas.Instrument.Seen().front().PointToPoint);
    EXPECT_FALSE(bus.Instruments.front()->Seen().front().PointToPoint);

    EXPECT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

} // namespace quarn
