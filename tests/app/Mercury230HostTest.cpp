// Quarnhost as a service polling Mercury 230 meters of a configuration
// file: simulated meters behind a pty pair (serial channel) and behind a
// TCP peer (TCP client channel); values reach an MQTT broker, the meters'
// faults reach the log files.
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "engine/Configuration.h"
#include "foundation/Crypter.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/electricity/Mercury230Simulator.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

using test::TBytes;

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

std::string LastPayload(const test::TMqttTestClient& client, const std::string& topic)
{
    std::string last;
    for (const auto& message : client.Messages())
        if (message.Topic == topic)
            last = message.Payload;
    return last;
}

const TBytes kEnergy{0x00, 0x00, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
const TBytes kClock{0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x23, 0x01};

// A tag as the editor makes it: of its parameter's type.
std::string Tag(const std::string& name, const std::string& intName, const std::string& topic, int type = VT_R8)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) +
           "\" group=\"G\" period=\"200\" rperiod=\"200\" intname=\"" + intName +
           "\" broker=\"Цех\" topic=\"" + topic + "\" publish=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\"/>";
}

class Mercury230HostTest : public test::TServiceHostFixture {
protected:
    Mercury230HostTest()
    {
        RegisterElectricityDrivers();
        // The serial meter at address 1 (administrator password 647395), a
        // meter at 2 whose password differs, nothing at 3.
        Serial.SetPassword(2, {6, 4, 7, 3, 9, 5});
        Serial.SetRegister({0x05, 0x00, 0x00}, kEnergy);
        Serial.SetRegister({0x04, 0x00}, kClock);
        Serial.SetRegister({0x08, 0x02}, {0x00, 0x01, 0x00, 0x01});
        Refusing.SetAddress(2);
        Remote.SetPassword(1, {6, 4, 7, 3, 9, 5});
        Remote.SetRegister({0x05, 0x00, 0x00}, kEnergy);
        Remote.SetRegister({0x08, 0x02}, {0x00, 0x01, 0x00, 0x01});
    }

    std::string SaveConfiguration(const std::string& devices)
    {
        TConfiguration config;
        test::AddSerialChannel(config, "Линия", Pty.LinkPath(), 300, 20);
        test::AddTcpChannel(config, "Сеть", Tcp.Port(), 300, 20);
        return SaveWithBroker(config, "quarn-mercury-", devices);
    }

    // Every line of the service's log files.
    std::vector<std::string> AllLogLines() const
    {
        std::vector<std::string> lines;
        const std::string folder = Data() + "/logs";
        if (!std::filesystem::exists(folder))
            return lines;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream file(entry.path());
            for (std::string line; std::getline(file, line);)
                lines.push_back(line);
        }
        return lines;
    }

    test::TMercury230Simulator Serial;
    test::TMercury230Simulator Refusing;
    test::TMercury230Simulator Remote;
    test::TPtyPeer Pty{FRoot.File("ttyMeters")};
    // A two-wire line: every request comes back before the meter's answer.
    std::atomic<bool> Echo{false};
    test::TScriptedPeer SerialPeer{Pty, [this](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
                                       if (Echo)
                                           pty.Write(request);
                                       for (test::TMercury230Simulator* meter : {&Serial, &Refusing})
                                           if (const auto answer = meter->Answer(request))
                                               pty.Write(*answer);
                                   }};
    test::TTcpDevicePeer Tcp{false, [this](test::TTcpDevicePeer& peer, const TBytes& request) {
                                 if (const auto answer = Remote.Answer(request))
                                     peer.Write(*answer);
                             }};
};

} // namespace

// Two meters answer, one refuses the log-on, one stays silent; the values
// of the two that answer reach the broker with the ratios of their settings.
TEST_F(Mercury230HostTest, MetersOnASerialLineAndOverTCPOnTheRealService)
{
    const std::string groups = "<groups><group name=\"G\" parent=\"\"/></groups>";
    const std::string password = " userpassw=\"" + EncryptPassword("647395") + "\"";
    const std::string config = SaveConfiguration(
        "<device type=\"mercury230\" name=\"M1\" channel=\"Линия\" id=\"1\" userlevel=\"1\" trycount=\"1\" "
        "trydelay=\"200\"" + password + ">" + groups + "<tags>" +
        Tag("Energy", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", "m1/energy") +
        Tag("Reverse", "Накопленная энергия от сброса.R- по сумме тарифов, кВар*ч", "m1/reverse") +
        Tag("Clock", "Дата, время.Текущие дата и время", "m1/clock", VT_DATE) +
        Tag("Day", "Дата, время.День", "m1/day", VT_BSTR) + Tag("Winter", "Дата, время.Зима", "m1/winter", VT_BOOL) + "</tags></device>"
        "<device type=\"mercury230\" name=\"M2\" channel=\"Сеть\" id=\"1\" usekoeftype=\"2\" koefki=\"40\" koefku=\"1\" "
        "trycount=\"1\" trydelay=\"200\"" + password + ">" + groups + "<tags>" +
        Tag("Energy", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", "m2/energy") + "</tags></device>"
        "<device type=\"mercury230\" name=\"M3\" channel=\"Линия\" id=\"2\" trycount=\"1\" trydelay=\"500\">" + groups +
        "<tags>" + Tag("Energy", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", "m3/energy") +
        "</tags></device>"
        "<device type=\"mercury230\" name=\"M4\" channel=\"Линия\" id=\"3\" trycount=\"3\" trydelay=\"3000\">" + groups +
        "<tags>" + Tag("Energy", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", "m4/energy") +
        "</tags></device>");

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("#", 0));
    auto service = StartService(config);
    test::TLogStreamClient viewer = test::TLogStreamClient::WaitConnect(FRoot.File("run") + "/QUARNPIPE", kWaitMs);

    ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, "m1/energy").empty(); }))
        << service->Stderr();
    EXPECT_DOUBLE_EQ(std::stod(LastPayload(client, "m1/energy")), 12.345);
    ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, "m2/energy").empty(); }));
    EXPECT_DOUBLE_EQ(std::stod(LastPayload(client, "m2/energy")), 493.8);
    ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, "m1/winter").empty(); }));
    EXPECT_EQ(LastPayload(client, "m1/clock"), "31.12.2023 23:59:30");
    EXPECT_EQ(LastPayload(client, "m1/day"), "Воскресенье");
    EXPECT_EQ(LastPayload(client, "m1/winter"), "True");
    EXPECT_TRUE(LastPayload(client, "m1/reverse").empty()) << "FFFFFFFFh is no value: nothing good to publish";

    // The administrator's log-on carries the level byte 02h.
    EXPECT_EQ(Serial.SessionLevel(), 2);
    ASSERT_TRUE(test::WaitForLogText(Data(), "Устройство: M3, Не достаточен уровень доступа", kWaitMs));
    EXPECT_TRUE(LastPayload(client, "m3/energy").empty());
    EXPECT_FALSE(Refusing.SessionOpen());

    // The silent meter: one test request and three resends, then its try delay.
    std::vector<test::TScriptedPeer::TSeen> silent;
    ASSERT_TRUE(WaitFor([&] {
        silent.clear();
        for (const auto& seen : SerialPeer.Seen())
            if (!seen.Request.empty() && seen.Request[0] == 3)
                silent.push_back(seen);
        return silent.size() >= 5;
    }));
    EXPECT_LT(silent[3].Arrived - silent[0].Arrived, std::chrono::milliseconds(2500));
    EXPECT_GE(silent[4].Arrived - silent[3].Arrived, std::chrono::milliseconds(2500));
    EXPECT_TRUE(LastPayload(client, "m4/energy").empty());

    // The traffic record of M1's log-on shows the password masked.
    bool masked = false;
    while (!masked) {
        const std::optional<test::TStreamFrame> frame = viewer.Next(5000);
        ASSERT_TRUE(frame) << "no traffic record of the log-on";
        ASSERT_EQ(frame->Text.find("06 04 07 03 09 05"), std::string::npos) << frame->Text;
        masked = frame->Text.find(";SEND;11;01 01 02 2A 2A 2A 2A 2A 2A ") != std::string::npos;
    }

    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    // No line of the log files holds a password.
    for (const std::string& line : AllLogLines())
        EXPECT_EQ(line.find("647395"), std::string::npos) << line;
}

// On a line that hands every request back (a two-wire adapter, a modem in
// echo mode) the log-on's password comes back in what is received: it is
// masked there as in what was sent, in the log stream and the log file.
TEST_F(Mercury230HostTest, AnEchoingLineShowsThePasswordMaskedInWhatComesBackToo)
{
    Echo = true;
    std::filesystem::create_directories(Data());
    test::WriteFile(Data() + "/settings.xml", "<root><savepoll>-1</savepoll></root>"); // traffic into the file too
    const std::string config = SaveConfiguration(
        "<device type=\"mercury230\" name=\"M1\" channel=\"Линия\" id=\"1\" userlevel=\"1\" trycount=\"1\" "
        "trydelay=\"200\" userpassw=\"" + EncryptPassword("647395") + "\"><groups><group name=\"G\" parent=\"\"/></groups>"
        "<tags>" + Tag("Energy", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", "m1/energy") +
        "</tags></device>");
    auto service = StartService(config);
    test::TLogStreamClient viewer = test::TLogStreamClient::WaitConnect(FRoot.File("run") + "/QUARNPIPE", kWaitMs);

    const std::string echoedLogOn = ";REC;";
    const std::string maskedLogOn = "01 01 02 2A 2A 2A 2A 2A 2A ";
    bool echoSeen = false;
    while (!echoSeen) {
        const std::optional<test::TStreamFrame> frame = viewer.Next(kWaitMs);
        ASSERT_TRUE(frame) << "no received record of an echoed log-on";
        ASSERT_EQ(frame->Text.find("06 04 07 03 09 05"), std::string::npos) << frame->Text;
        echoSeen = frame->Text.find(echoedLogOn) != std::string::npos && frame->Text.find(maskedLogOn) != std::string::npos;
    }
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    size_t maskedInFile = 0;
    for (const std::string& line : AllLogLines()) {
        EXPECT_EQ(line.find("06 04 07 03 09 05"), std::string::npos) << line;
        maskedInFile += line.find(echoedLogOn) != std::string::npos && line.find(maskedLogOn) != std::string::npos;
    }
    EXPECT_GT(maskedInFile, 0u);
}

} // namespace quarn
