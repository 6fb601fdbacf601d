// Quarnhost as a service polling SET-family meters of a configuration file:
// a SET-4TM.01 behind a pty pair (serial channel), a PSCh-4TM.05MN and a
// SET-4TM.03M with a 4-byte address behind a TCP peer (TCP client channel),
// a silent meter on the serial line. Log-ons, refusals and traffic records
// are read from the log files and the log stream.
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "engine/Configuration.h"
#include "foundation/Crypter.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/electricity/SetFamilySimulator.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PeerProcess.h"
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

class SetFamilyHostTest : public test::TServiceHostFixture {
protected:
    SetFamilyHostTest()
    {
        RegisterElectricityDrivers();
        Serial.SetAddress(1, false);
        Serial.SetPassword({'1', '2', '3', '4', '5', '6'});
        Refusing.SetAddress(2, false);
        Silent.SetAddress(3, false);
        Silent.SetSilent(true);
        Psch.SetAddress(5, false);
        Psch.SetPassword({'1', '2', '3', '4', '5', '6'});
        Extended.SetAddress(0x01020304, true);
        Extended.SetPassword({'1', '2', '3', '4', '5', '6'});
        Seb.SetAddress(7, false);
        Seb.SetPassword({'1', '2', '3', '4', '5', '6'});
        for (test::TSetFamilySimulator* meter : {&Serial, &Psch, &Extended, &Seb}) {
            meter->SetRegister({0x08, 0x00}, {0x00, 0xBC, 0x61, 0x4E, 0x15, 0x06, 0x21});
            meter->SetRegister({0x08, 0x03}, {0x01, 0x02, 0x13});
            meter->SetRegister({0x08, 0x02}, {0x00, 0x0A, 0x00, 0x28, 0, 0, 0, 0, 0, 0});
            meter->SetRegister({0x08, 0x12}, {0x00, 0x03, 0x00});
            meter->SetRegister({0x08, 0x15, 0x00}, {0x05, 150, 0}); // 1.5 Hz
            // Journal 3Bh, record 0: out at 23:59:30 31.12.2023, back at 00:00:08 01.01.2024.
            meter->SetRegister({0x09, 0x3B, 0x00},
                               {0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x23, 0x08, 0x00, 0x00, 0x01, 0x01, 0x01, 0x24});
        }
        // Status words: four bytes on the SET-4TM.01, sixteen under 04h on the
        // PSCh-4TM.05MN; the battery flag (byte 0 bit 0) set on both.
        Serial.SetRegister({0x08, 0x0A}, {0x01, 0x00, 0x00, 0x00});
        TBytes sixteen(16, 0x00);
        sixteen[0] = 0x01;
        sixteen[6] = 0x20; // E-54
        Psch.SetRegister({0x08, 0x0A, 0x04}, sixteen);
    }

    std::string SaveConfiguration(const std::string& devices)
    {
        TConfiguration config;
        test::AddSerialChannel(config, "Линия", Pty.LinkPath(), 300, 20);
        test::AddTcpChannel(config, "Сеть", Tcp.Port(), 300, 20);
        return SaveWithBroker(config, "quarn-set-", devices);
    }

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

    test::TSetFamilySimulator Serial;
    test::TSetFamilySimulator Refusing;
    test::TSetFamilySimulator Silent;
    test::TSetFamilySimulator Psch;
    test::TSetFamilySimulator Extended;
    test::TSetFamilySimulator Seb;
    test::TPtyPeer Pty{FRoot.File("ttyMeters")};
    // A two-wire line: every request comes back before the meter's answer.
    std::atomic<bool> Echo{false};
    test::TScriptedPeer SerialPeer{Pty, [this](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
                                       if (Echo)
                                           pty.Write(request);
                                       for (test::TSetFamilySimulator* meter : {&Serial, &Refusing, &Silent, &Seb})
                                           if (const auto answer = meter->Answer(request))
                                               pty.Write(*answer);
                                   }};
    test::TTcpDevicePeer Tcp{false, [this](test::TTcpDevicePeer& peer, const TBytes& request) {
                                 for (test::TSetFamilySimulator* meter : {&Psch, &Extended})
                                     if (const auto answer = meter->Answer(request))
                                         peer.Write(*answer);
                             }};
};

const std::string kThresholdJournal = "Журналы превышения порогов мощности.Время выхода за сред значения активной "
                                      "мощности прямого направления (P+) за устан-й порог №1";

std::string LastPayload(const test::TMqttTestClient& client, const std::string& topic)
{
    std::string last;
    for (const auto& message : client.Messages())
        if (message.Topic == topic)
            last = message.Payload;
    return last;
}

// A tag as the editor makes it: of its parameter's type, published under Prefix.
std::string Tag(const std::string& prefix, const std::string& name, const std::string& param, int type)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) +
           "\" group=\"G\" period=\"200\" rperiod=\"200\" intname=\"" + param +
           "\" broker=\"Цех\" topic=\"" + prefix + "/" + name + "\" publish=\"1\" mqtt_type=\"8\" mqtt_string_type=\"2\"/>";
}

std::string Device(const std::string& type, const std::string& name, const std::string& channel,
                   const std::string& attributes, const std::string& extraTags = "")
{
    const std::string meter = "Параметры счетчика.";
    std::string tags = Tag(name, "serial", meter + "Серийный номер", VT_UI4) +
                       Tag(name, "version", meter + "Номер версии ПО", VT_BSTR) +
                       Tag(name, "kn", meter + "Коэффициент трансформации по напряжению", VT_UI2) +
                       Tag(name, "ki", meter + "Коэффициент трансформации по току", VT_UI2) +
                       Tag(name, "constant", meter + "Постоянная счетчика, имп/кВт*ч", VT_R4) +
                       Tag(name, "battery", meter + "Низкое напряжение батареи (Е-01)", VT_BOOL) +
                       Tag(name, "frequency", "Параметры качества электричества.Частота, нижняя граница НДЗ, Гц", VT_R4);
    if (type != "set4tm01")
        tags += Tag(name, "exceeded", kThresholdJournal, VT_DATE);
    tags += extraTags;
    return "<device type=\"" + type + "\" name=\"" + name + "\" channel=\"" + channel + "\" " + attributes +
           " userpassw=\"" + EncryptPassword("123456") + "\" adminpassw=\"" + EncryptPassword("654321") +
           "\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags + "</tags></device>";
}

} // namespace

TEST_F(SetFamilyHostTest, MetersLogOnOverASerialLineAndTCPOnTheRealService)
{
    // S2 answers every request with status 05h ("channel not open").
    Refusing.SetStatusFor(0x00, 0x05);
    const std::string config = SaveConfiguration(
        Device("set4tm01", "S1", "Линия", "id=\"1\" trycount=\"1\" trydelay=\"200\"") +
        Device("set4tm01", "S2", "Линия", "id=\"2\" trycount=\"1\" trydelay=\"500\"") +
        Device("set4tm01", "S3", "Линия", "id=\"3\" trycount=\"3\" trydelay=\"3000\"") +
        Device("psch4tm05mn", "P1", "Сеть", "id=\"5\" trycount=\"1\" trydelay=\"200\"") +
        Device("set4tm03m", "E1", "Сеть", "id=\"16909060\" extid=\"1\" trycount=\"1\" trydelay=\"200\""));

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("#", 0));
    auto service = StartService(config);
    test::TLogStreamClient viewer = test::TLogStreamClient::WaitConnect(FRoot.File("run") + "/QUARNPIPE", kWaitMs);

    ASSERT_TRUE(WaitFor([&] { return Serial.SessionOpen(); })) << service->Stderr();
    ASSERT_TRUE(WaitFor([&] { return Psch.SessionOpen(); }));
    ASSERT_TRUE(WaitFor([&] { return Extended.SessionOpen(); }));
    EXPECT_EQ(Extended.Requests().front(), TBytes{0x00}) << "the test comes before the log-on";

    for (const std::string meter : {"S1", "P1", "E1"}) {
        ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, meter + "/constant").empty(); })) << meter;
        ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, meter + "/ki").empty(); })) << meter;
        EXPECT_EQ(LastPayload(client, meter + "/serial"), "12345678") << meter;
        EXPECT_EQ(LastPayload(client, meter + "/version"), "1.2.13") << meter;
        EXPECT_EQ(LastPayload(client, meter + "/kn"), "10") << meter;
        EXPECT_EQ(LastPayload(client, meter + "/ki"), "40") << meter;
        EXPECT_DOUBLE_EQ(std::stod(LastPayload(client, meter + "/constant")), 6250.0) << meter;
    }
    for (const std::string meter : {"S1", "P1", "E1"}) {
        ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, meter + "/frequency").empty(); })) << meter;
        EXPECT_DOUBLE_EQ(std::stod(LastPayload(client, meter + "/frequency")), 1.5) << meter;
    }
    for (const std::string meter : {"P1", "E1"}) {
        ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, meter + "/exceeded").empty(); })) << meter;
        EXPECT_EQ(LastPayload(client, meter + "/exceeded"), "31.12.2023 23:59:30") << meter;
    }
    EXPECT_TRUE(LastPayload(client, "S2/serial").empty());
    ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, "S1/battery").empty(); }));
    EXPECT_EQ(LastPayload(client, "S1/battery"), "True");
    ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, "P1/battery").empty(); }));
    EXPECT_EQ(LastPayload(client, "P1/battery"), "True");

    ASSERT_TRUE(test::WaitForLogText(Data(), "Устройство: S2, Не открыт канал связи", kWaitMs));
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

    // The traffic records of the log-ons show the password masked, in both
    // address forms.
    bool plainMasked = false;
    bool extendedMasked = false;
    while (!plainMasked || !extendedMasked) {
        const std::optional<test::TStreamFrame> frame = viewer.Next(5000);
        ASSERT_TRUE(frame) << "no traffic record of a log-on";
        ASSERT_EQ(frame->Text.find("31 32 33 34 35 36"), std::string::npos) << frame->Text;
        plainMasked = plainMasked || frame->Text.find(";SEND;10;01 01 2A 2A 2A 2A 2A 2A ") != std::string::npos;
        extendedMasked = extendedMasked ||
                         frame->Text.find(";SEND;14;FC 01 02 03 04 01 2A 2A 2A 2A 2A 2A ") != std::string::npos;
    }

    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    for (const std::string& line : AllLogLines()) {
        EXPECT_EQ(line.find("123456"), std::string::npos) << line;
        EXPECT_EQ(line.find("654321"), std::string::npos) << line;
    }
    // The administrator password never went out.
    for (test::TSetFamilySimulator* meter : {&Serial, &Psch, &Extended})
        for (const TBytes& request : meter->Requests())
            EXPECT_NE(request, (TBytes{0x01, '6', '5', '4', '3', '2', '1'}));
}

// Energy as a raw count (integer tag) and scaled by Kn x Ki / (2A) (double
// tag), by the long request on a 32-byte model and the short one on the
// SET-4TM.01; a journal record's time and cause.
TEST_F(SetFamilyHostTest, EnergyAndJournalsReachTheirTagsOnTheRealService)
{
    const std::string march = "Энергия за март.Энергия по сумме тарифов A+";
    // Array 3, month 3, tariff sum, all energies: 32 bytes, A+ = 5000 first.
    TBytes wide(32, 0x00);
    wide[2] = 0x13;
    wide[3] = 0x88;
    wide[4] = 0xFF; // A- keeps its own bytes
    Extended.SetRegister({0x0A, 0x03, 0x03, 0x00, 0xFF, 0x00}, wide);
    // The short request: tariff 1 of array 3, month 3 as 33h.
    TBytes narrow(16, 0x00);
    narrow[2] = 0x13;
    narrow[3] = 0x88;
    Serial.SetRegister({0x05, 0x33, 0x01}, narrow);
    // The single-phase meter without ratios: the same request for its sum.
    Seb.SetRegister({0x05, 0x33, 0x00}, narrow);
    // Power-on record 1: off 10:20:30 05.03.2024, on 11:00:00 05.03.2024.
    Psch.SetRegister({0x09, 0x01, 0x00},
                     {0x30, 0x20, 0x10, 0x02, 0x05, 0x03, 0x24, 0x00, 0x00, 0x11, 0x02, 0x05, 0x03, 0x24});
    // Unauthorised-access record 1: at 08:15:00 06.03.2024, cause 7, channel 2, 3 today.
    Psch.SetRegister({0x09, 0x46, 0x00},
                     {0x00, 0x15, 0x08, 0x03, 0x06, 0x03, 0x24, 0x07, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03});
    const std::string journal = "Журналы событий.";
    const std::string config = SaveConfiguration(
        Device("set4tm01", "S1", "Линия", "id=\"1\" trycount=\"1\" trydelay=\"200\"",
               Tag("S1", "tariff1", "Энергия за март.Энергия по тарифу 1 A+", VT_R8)) +
        Device("psch4tm05mn", "P1", "Сеть", "id=\"5\" trycount=\"1\" trydelay=\"200\"",
               Tag("P1", "on", journal + "Время включения счетчика №1", VT_DATE) +
                   Tag("P1", "cause", journal + "Причина несанкционированного доступа к счетчику №1", VT_UI1) +
                   Tag("P1", "today",
                       journal + "Счетчик событий несанкционированного доступа к счетчику за сутки №1", VT_UI4)) +
        Device("set4tm03m", "E1", "Сеть", "id=\"16909060\" extid=\"1\" trycount=\"1\" trydelay=\"200\"",
               Tag("E1", "raw", march, VT_I4) + Tag("E1", "scaled", march, VT_R8)) +
        Device("seb1tm02d", "B1", "Линия", "id=\"7\" trycount=\"1\" trydelay=\"200\"",
               Tag("B1", "scaled", march, VT_R8)));
    {
        // A hand-edited chunk limit larger than a one-byte count.
        pugi::xml_document saved;
        ASSERT_TRUE(saved.load_file(config.c_str()));
        pugi::xml_node meter = saved.select_node("//device[@name='E1']").node();
        ASSERT_TRUE(meter);
        meter.attribute("maxinsize").set_value(260);
        ASSERT_TRUE(saved.save_file(config.c_str()));
    }

    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("#", 0));
    auto service = StartService(config);

    const auto wait = [&](const std::string& topic) {
        return WaitFor([&] { return !LastPayload(client, topic).empty(); });
    };
    ASSERT_TRUE(wait("E1/raw")) << service->Stderr();
    EXPECT_EQ(LastPayload(client, "E1/raw"), "5000");
    // Kn 10, Ki 40, A 6250: 5000 x 400 / 12500.
    ASSERT_TRUE(WaitFor([&] {
        const std::string scaled = LastPayload(client, "E1/scaled");
        return !scaled.empty() && std::stod(scaled) == 160.0;
    })) << LastPayload(client, "E1/scaled");
    ASSERT_TRUE(WaitFor([&] {
        const std::string scaled = LastPayload(client, "S1/tariff1");
        return !scaled.empty() && std::stod(scaled) == 160.0;
    })) << LastPayload(client, "S1/tariff1");
    // Ratios of 1 on the meter that has none: 5000 / 12500.
    ASSERT_TRUE(WaitFor([&] {
        const std::string scaled = LastPayload(client, "B1/scaled");
        return !scaled.empty() && std::stod(scaled) == 0.4;
    })) << LastPayload(client, "B1/scaled");
    ASSERT_TRUE(wait("P1/on"));
    EXPECT_EQ(LastPayload(client, "P1/on"), "05.03.2024 11:00:00");
    ASSERT_TRUE(wait("P1/cause"));
    EXPECT_EQ(LastPayload(client, "P1/cause"), "7");
    ASSERT_TRUE(wait("P1/today"));
    EXPECT_EQ(LastPayload(client, "P1/today"), "3");
    // A chunk limit the one-byte count cannot ask for is replaced, once, with a log line.
    EXPECT_TRUE(test::WaitForLogText(Data(), "Устройство: E1, максимальный размер ответа 260 заменен на 255", kWaitMs));

    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
}

} // namespace quarn

namespace quarn {

// The meter constant is first answered with a refused length: the energy
// waits for it and comes once the constant is answered, also though no
// history read ever asked for the constant.
TEST_F(SetFamilyHostTest, EnergyComesOnceTheConstantIsAnsweredOnTheRealService)
{
    const std::string march = "Энергия за март.Энергия по сумме тарифов A+";
    TBytes wide(32, 0x00);
    wide[2] = 0x13;
    wide[3] = 0x88;
    Extended.SetRegister({0x0A, 0x03, 0x03, 0x00, 0xFF, 0x00}, wide);
    Extended.SetRegister({0x08, 0x12}, {0x00}); // one byte: no constant
    // Only the energy tag: no user tag shares the constant's block.
    const std::string config = SaveConfiguration(
        "<device type=\"set4tm03m\" name=\"E1\" channel=\"Сеть\" id=\"16909060\" extid=\"1\" trycount=\"1\" "
        "trydelay=\"200\" userpassw=\"" +
        EncryptPassword("123456") + "\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" +
        Tag("E1", "scaled", march, VT_R8) + "</tags></device>");
    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("#", 0));
    auto service = StartService(config);

    const TBytes constant{0x08, 0x12};
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<TBytes> requests = Extended.Requests();
        return std::count(requests.begin(), requests.end(), constant) >= 4;
    })) << service->Stderr();
    EXPECT_TRUE(LastPayload(client, "E1/scaled").empty());
    Extended.SetRegister(constant, {0x00, 0x03, 0x00}); // 6250 imp/kWh
    // Kn 10, Ki 40, A 6250: 5000 x 400 / 12500.
    ASSERT_TRUE(WaitFor([&] {
        const std::string scaled = LastPayload(client, "E1/scaled");
        return !scaled.empty() && std::stod(scaled) == 160.0;
    })) << LastPayload(client, "E1/scaled");
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
}

// Lines that pad every answer with zero bytes: the frame ends where its
// length and CRC say, so the meters log on and their values come as they
// do on a clean line.
TEST_F(SetFamilyHostTest, AnswersFollowedByZeroBytesAreTakenOnTheRealService)
{
    Serial.SetZeroPadding(2);
    Psch.SetZeroPadding(3);
    const std::string config =
        SaveConfiguration(Device("set4tm01", "S1", "Линия", "id=\"1\" trycount=\"1\" trydelay=\"200\"") +
                          Device("psch4tm05mn", "P1", "Сеть", "id=\"5\" trycount=\"1\" trydelay=\"200\""));
    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(Broker.Port()));
    ASSERT_TRUE(client.Subscribe("#", 0));
    auto service = StartService(config);

    for (const std::string meter : {"S1", "P1"}) {
        SCOPED_TRACE(meter);
        ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, meter + "/version").empty(); }))
            << ::testing::PrintToString(test::AppLogTexts(Data()));
        EXPECT_EQ(LastPayload(client, meter + "/version"), "1.2.13");
        ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, meter + "/serial").empty(); }));
        EXPECT_EQ(LastPayload(client, meter + "/serial"), "12345678");
        ASSERT_TRUE(WaitFor([&] { return !LastPayload(client, meter + "/ki").empty(); }));
        EXPECT_EQ(LastPayload(client, meter + "/ki"), "40");
    }
    EXPECT_TRUE(Serial.SessionOpen());
    EXPECT_TRUE(Psch.SessionOpen());
    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
}

namespace {

uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// An hour block of a profile array with Ti 30: the header (hour, day, month,
// year - 2000 in BCD, two unused bytes, the sum of bytes 0..5) and two
// slices whose first word is W0 and W0 + 30.
void WriteHour(test::TSetFamilySimulator& meter, uint32_t address, int day, int hour, uint16_t w0)
{
    TBytes header{Bcd(hour), Bcd(day), Bcd(12), Bcd(23), 0x11, 0x22, 0, 0};
    for (int i = 0; i < 6; ++i)
        header[6] = static_cast<uint8_t>(header[6] + header[i]);
    meter.WriteProfileRow(0x03, address, header);
    for (uint32_t k = 0; k < 2; ++k) {
        const auto word = static_cast<uint16_t>(w0 + 30 * k);
        meter.WriteProfileRow(0x03, address + 8 * (k + 1),
                              {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0, 0, 0, 0, 0, 0});
    }
}

} // namespace

// The meter's clock was set back two hours at 23:59, so hours 22 and 23 of
// 30.12.2023 are in its profile twice. A client reads 21:00-01:00: the read
// starts at the first 23:00 and stops where the ring leads back to 22:00;
// the slices before and after come back as gaps (Null, quality 40h), not as
// a shorter answer.
TEST_F(SetFamilyHostTest, AHistoryClientSeesTheGapsOfAProfileWithARepeatedHour)
{
    Extended.SetRegister({0x08, 0x06, 0x00}, {0x00, 30});
    const int days[] = {30, 30, 30, 30, 30, 31};
    const int hours[] = {21, 22, 23, 22, 23, 0};
    for (uint32_t block = 0; block < 6; ++block)
        WriteHour(Extended, 24 * block, days[block], hours[block], static_cast<uint16_t>(hours[block] * 100 + block));
    // The current slice 00:30 of 31.12.2023, its row after the last header.
    Extended.SetRegister({0x08, 0x04, 0x00}, {Bcd(30), Bcd(0), Bcd(31), Bcd(12), Bcd(23), 0, 5 * 24 + 16});

    test::TDbusDaemon daemon;
    const std::string config =
        SaveConfiguration(Device("set4tm03m", "E1", "Сеть", "id=\"16909060\" extid=\"1\" trycount=\"1\" trydelay=\"200\""));
    test::TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), Notify.Path());
    env["QUARN_DBUS_ADDRESS"] = daemon.Address();
    test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, env, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    test::THostProcess service(QUARNHOST_PATH, {"-CONFIG:" + config}, env, FRoot.File("out"));
    ASSERT_EQ(Notify.Next(kWaitMs), "READY=1") << service.Stderr();
    ASSERT_TRUE(WaitFor([&] { return Extended.SessionOpen(); })) << service.Stderr();

    std::vector<std::string> envList;
    for (const auto& [name, value] : env)
        envList.push_back(name + "=" + value);
    const std::string out = FRoot.File("client");
    test::TPeerProcess client;
    ASSERT_TRUE(client.Start({OPC_HDA_CLIENT_PATH, "Quarnhost.QuarnServer.1", out, "--raw",
                              "E1.Профили мощностей.Массив 1.EP+", "30.12.2023 21:00:00", "31.12.2023 1:00:00"},
                             envList, out + ".err", true,
                             [&] { return test::ReadFile(out).find("ready") != std::string::npos; }))
        << test::ReadFile(out) << test::ReadFile(out + ".err") << daemon.LogText();

    // EP+ = W / (2 A) x Kn x Ki with A 6250, Kn 10, Ki 40: W x 0.032. Midnight is shown without its time.
    const std::string text = test::ReadFile(out);
    const std::string gap = "/40 ";
    EXPECT_NE(text.find("raw 00000000 00000000 8 "
                        "Null@30.12.2023 21:00:00" + gap + "Null@30.12.2023 21:30:00" + gap +
                        "Null@30.12.2023 22:00:00" + gap + "Null@30.12.2023 22:30:00" + gap +
                        "73.664@30.12.2023 23:00:00/C0 74.624@30.12.2023 23:30:00/C0 "
                        "Null@31.12.2023" + gap + "Null@31.12.2023 0:30:00/40\n"),
              std::string::npos)
        << text;

    client.Kill();
    EXPECT_TRUE(service.Signal(SIGTERM));
    EXPECT_EQ(service.Wait(kWaitMs), 0) << service.Stderr();
}

// On a line that hands every request back (a two-wire adapter, a modem in
// echo mode) the log-on's password comes back in what is received: it is
// masked there as in what was sent, in the log stream and the log file.
TEST_F(SetFamilyHostTest, AnEchoingLineShowsThePasswordMaskedInWhatComesBackToo)
{
    Echo = true;
    std::filesystem::create_directories(Data());
    test::WriteFile(Data() + "/settings.xml", "<root><savepoll>-1</savepoll></root>"); // traffic into the file too
    const std::string config =
        SaveConfiguration(Device("set4tm01", "S1", "Линия", "id=\"1\" trycount=\"1\" trydelay=\"200\""));
    auto service = StartService(config);
    test::TLogStreamClient viewer = test::TLogStreamClient::WaitConnect(FRoot.File("run") + "/QUARNPIPE", kWaitMs);

    const std::string echoedLogOn = ";REC;";
    const std::string maskedLogOn = "01 01 2A 2A 2A 2A 2A 2A ";
    bool echoSeen = false;
    while (!echoSeen) {
        const std::optional<test::TStreamFrame> frame = viewer.Next(kWaitMs);
        ASSERT_TRUE(frame) << "no received record of an echoed log-on";
        ASSERT_EQ(frame->Text.find("31 32 33 34 35 36"), std::string::npos) << frame->Text;
        echoSeen = frame->Text.find(echoedLogOn) != std::string::npos && frame->Text.find(maskedLogOn) != std::string::npos;
    }
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    size_t maskedInFile = 0;
    for (const std::string& line : AllLogLines()) {
        EXPECT_EQ(line.find("31 32 33 34 35 36"), std::string::npos) << line;
        maskedInFile += line.find(echoedLogOn) != std::string::npos && line.find(maskedLogOn) != std::string::npos;
    }
    EXPECT_GT(maskedInFile, 0u);
}

} // namespace quarn
