// Quarnhost as a service with a device of each kind that counted silence as
// no loss of the line (a DCON module, an СПТ 961 flow computer, a PR6100
// converter) on a main serial line and a reserve serial line, each a pty
// pair played by a simulated device: the main device falls silent (a cut
// cable), the service moves to the reserve, and the probe brings it back
// once the main device answers again. Values through an MQTT broker, the
// switches from the service's log.
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/field/FieldSimulators.h"
#include "tests/drivers/modbus/PointDeviceSimulator.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/drivers/spbus/SpBusInstrument.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace quarn {

namespace {

using TBytes = std::vector<uint8_t>;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

enum TKind { kNone, kDCON, kSPBus, kConverter };

// RTU frames with a good CRC go to the converter.
TBytes ConverterAnswer(test::TConverterSimulator& converter, const TBytes& request)
{
    if (request.size() < 4)
        return {};
    const TBytes body(request.begin(), request.end() - 2);
    if (test::RTUFrame(body) != request)
        return {};
    const TBytes reply = converter.Answer(body);
    return reply.empty() ? reply : test::RTUFrame(reply);
}

bool NumberIs(const std::string& payload, double value)
{
    try {
        return !payload.empty() && std::stod(payload) == value;
    } catch (const std::exception&) {
        return false;
    }
}

class ReserveLineHostTest : public test::TServiceHostFixture {
protected:
    // The configuration with the two lines, the broker and Device, written
    // as the program stores it; then the service started on it, its lines
    // played by the devices of Kind.
    void Start(TKind kind, const std::string& device)
    {
        FKind.store(kind);
        const std::string path = WriteWithBroker(
            Serial("Линия", MainPty.LinkPath()) + Serial("Резерв", ReservePty.LinkPath()), "quarn-reserve-", device);
        ASSERT_TRUE(Client.Connect(Broker.Port()));
        ASSERT_TRUE(Client.Subscribe("line/#", 0));
        FHost = StartService(path);
        ASSERT_FALSE(HasFailure()) << FHost->Stderr();
    }

    // The main device falls silent: the reserve's value on channel 2; it
    // answers again: back to channel 1 and its value. Each switch is logged
    // once: no moving back and forth.
    void ExpectHandOverAndBack(const std::string& name, const std::function<void(bool)>& silenceMain,
                               double mainValue, double reserveValue)
    {
        ASSERT_TRUE(WaitNumber("line/value", mainValue)) << FHost->Stderr();
        silenceMain(true);
        EXPECT_TRUE(WaitNumber("line/channel", 2));
        EXPECT_TRUE(WaitNumber("line/value", reserveValue));
        silenceMain(false);
        EXPECT_TRUE(WaitNumber("line/channel", 1));
        EXPECT_TRUE(WaitNumber("line/value", mainValue));

        EXPECT_TRUE(FHost->Signal(SIGTERM));
        EXPECT_EQ(FHost->Wait(kWaitMs), 0) << FHost->Stderr();
        const std::vector<std::string> lines = test::AppLogTexts(Data());
        const auto count = [&](const std::string& part) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.find(part) != std::string::npos; });
        };
        EXPECT_EQ(count("Устройство " + name + " - смена канала связи"), 2) << ::testing::PrintToString(lines);
    }

    bool WaitNumber(const std::string& topic, double value)
    {
        return test::WaitUntil([&] { return NumberIs(Client.LastPayload(topic), value); }, kWaitMs);
    }

    // A time-out a busy machine's simulated devices keep to.
    static std::string Serial(const std::string& name, const std::string& port)
    {
        return "<channel type=\"serial\" name=\"" + name + "\" port=\"" + port +
               "\" baud=\"9600\" timeout=\"500\" delay=\"0\" interval=\"20\"/>";
    }
    // The system tag "CurrChannel", published on "line/channel".
    static std::string ChannelTag()
    {
        return "<tag name=\"CurrChannel\" broker=\"Цех\" topic=\"line/channel\" publish=\"1\" mqtt_type=\"8\" "
               "mqtt_string_type=\"2\"/>";
    }
    // A user tag's publishing on "line/value".
    static std::string Published()
    {
        return "broker=\"Цех\" topic=\"line/value\" publish=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\"";
    }

    TBytes Answer(bool reserve, const TBytes& request)
    {
        switch (FKind.load()) {
        case kDCON: return (reserve ? DconReserve : DconMain).Answer(request);
        case kSPBus: return (reserve ? SptReserve : SptMain).Answer(request);
        case kConverter: return ConverterAnswer(reserve ? PrReserve : PrMain, request);
        case kNone: break;
        }
        return {};
    }

    std::atomic<TKind> FKind{kNone};
    test::TDCONBusSimulator DconMain;
    test::TDCONBusSimulator DconReserve;
    test::TSpBusInstrument SptMain{1};
    test::TSpBusInstrument SptReserve{1};
    test::TConverterSimulator PrMain;
    test::TConverterSimulator PrReserve;

    test::TMqttTestClient Client;
    test::TPtyPeer MainPty{FRoot.File("ttyMain")};
    test::TPtyPeer ReservePty{FRoot.File("ttyReserve")};
    test::TScriptedPeer MainPeer{MainPty, [this](test::TPtyPeer& pty, const TBytes& request) {
                                     if (const TBytes answer = Answer(false, request); !answer.empty())
                                         pty.Write(answer);
                                 }};
    test::TScriptedPeer ReservePeer{ReservePty, [this](test::TPtyPeer& pty, const TBytes& request) {
                                        if (const TBytes answer = Answer(true, request); !answer.empty())
                                            pty.Write(answer);
                                    }};
    std::unique_ptr<test::THostProcess> FHost;
};

} // namespace

TEST_F(ReserveLineHostTest, ADCONModuleMovesToTheReserveWhenItsLineFallsSilent)
{
    DconMain.SetModule(1, {test::TDCONBusSimulator::kAnalog7017, "+01.500"});
    DconReserve.SetModule(1, {test::TDCONBusSimulator::kAnalog7017, "+02.500"});
    Start(kDCON, "<device type=\"i7017\" name=\"AI\" channel=\"Линия\" rchannel=\"Резерв\" chswitch=\"2\" id=\"1\" "
                 "moduletype=\"0\" format=\"0\"><blocks><block period=\"150\" rperiod=\"150\" trycount=\"3\" "
                 "trydelay=\"400\" enable=\"1\"/></blocks><tags><tag name=\"AI01\" type=\"5\" group=\"AI\" " +
                     Published() + "/></tags><systemtags>" + ChannelTag() + "</systemtags></device>");
    ExpectHandOverAndBack("AI", [&](bool silent) { DconMain.SetSilent(1, silent); }, 1.5, 2.5);
}

TEST_F(ReserveLineHostTest, AFlowComputerMovesToTheReserveWhenItsLineFallsSilent)
{
    SptMain.SetValue(1, 156, -1, "12.5");
    SptReserve.SetValue(1, 156, -1, "77.25");
    Start(kSPBus, "<device type=\"spt961_1\" name=\"SPT\" channel=\"Линия\" rchannel=\"Резерв\" chswitch=\"2\" "
                  "id=\"1\" selfid=\"-1\"><groups><group name=\"G\" parent=\"\"/></groups><tags><tag name=\"T\" "
                  "type=\"5\" group=\"G\" channel=\"1\" param=\"156\" pindex=\"-1\" period=\"300\" rperiod=\"300\" " +
                      Published() + "/></tags><systemtags>" + ChannelTag() + "</systemtags></device>");
    ExpectHandOverAndBack(
        "SPT",
        [&](bool silent) { SptMain.SetFault(silent ? test::TSpBusInstrument::fSilent : test::TSpBusInstrument::fNone); },
        12.5, 77.25);
}

TEST_F(ReserveLineHostTest, AConverterMovesToTheReserveWhenItsLineFallsSilent)
{
    PrMain.SetRegister(0x0D00, 4321);
    PrReserve.SetRegister(0x0D00, 1234);
    Start(kConverter, "<device type=\"pr6100\" name=\"PR\" channel=\"Линия\" rchannel=\"Резерв\" chswitch=\"2\" "
                      "id=\"1\" writepoll=\"0\"><groups><group name=\"G\" parent=\"\"/></groups><tags><tag "
                      "name=\"Out\" type=\"18\" group=\"G\" addr=\"3328\" period=\"200\" rperiod=\"200\" " +
                          Published() + "/></tags><systemtags>" + ChannelTag() + "</systemtags></device>");
    ExpectHandOverAndBack("PR", [&](bool silent) { PrMain.SetSilent(silent); }, 4321, 1234);
}

} // namespace quarn
