// Quarnhost as a service polling Mercury 200-family meters of a
// configuration file: a 200 on a serial line (a pty, with a second pty as
// its reserve line) and a 206 behind a TCP port, each played by a
// simulated meter; values and writes go through an MQTT broker.
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "engine/Configuration.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/drivers/electricity/Mercury20xSimulator.h"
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
using test::TMercury20xSimulator;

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

// A tag of group "G" that publishes its value to Topic, as UTF-8 text.
std::string Tag(const std::string& name, int type, const std::string& intName, const std::string& topic,
                bool subscribe = false)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" intname=\"" + intName +
           "\" period=\"200\" rperiod=\"200\" broker=\"Цех\" topic=\"" + topic + "\" publish=\"" +
           (subscribe ? "0" : "1") + "\" subscribe=\"" + (subscribe ? "1" : "0") +
           "\" mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_subqos=\"1\" mqtt_points=\"0\"/>";
}

// A tag that only takes writes from Topic: its own publications never come back as writes.
std::string WriteTag(const std::string& name, int type, const std::string& intName, const std::string& topic)
{
    return Tag(name, type, intName, topic, true);
}

class Mercury20xHostTest : public test::TServiceHostFixture {
protected:
    Mercury20xHostTest()
    {
        RegisterElectricityDrivers();
        Meter200.SetData(0x27, {0x00, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
        Meter206.SetAddress(2);
        Meter206.SetFiller(2);
    }

    std::string SaveConfiguration(const std::string& devices)
    {
        TConfiguration config;
        test::AddSerialChannel(config, "Линия", Main.LinkPath(), 300, 20);
        test::AddSerialChannel(config, "Резерв", Reserve.LinkPath(), 300, 20);
        // The 206 answers in two parts 5 ms apart; the silence that ends an
        // answer early is far longer, even on a busy machine.
        test::AddTcpChannel(config, "Сеть", Tcp.Port(), 2000, 500);
        return SaveWithBroker(config, "quarn-m200-", devices);
    }

    // The payloads published to Topic so far.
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
    TMercury20xSimulator Meter200{1};
    TMercury20xSimulator Meter200Reserve{1};
    TMercury20xSimulator Meter206{2};
    test::TPtyPeer Main{FRoot.File("ttyM200")};
    test::TPtyPeer Reserve{FRoot.File("ttyM200R")};
    test::TScriptedPeer MainPeer{Main, [this](test::TPtyPeer& pty, const TBytes& request) {
                                     if (auto answer = Meter200.Answer(request))
                                         pty.Write(*answer);
                                 }};
    test::TScriptedPeer ReservePeer{Reserve, [this](test::TPtyPeer& pty, const TBytes& request) {
                                        if (auto answer = Meter200Reserve.Answer(request))
                                            pty.Write(*answer);
                                    }};
    // The 206 answers in two parts.
    test::TTcpDevicePeer Tcp{false, [this](test::TTcpDevicePeer& peer, const TBytes& request) {
                                 if (auto answer = Meter206.Answer(request)) {
                                     const auto half = answer->begin() + static_cast<ptrdiff_t>(answer->size() / 2);
                                     peer.Write(TBytes(answer->begin(), half));
                                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                     peer.Write(TBytes(half, answer->end()));
                                 }
                             }};
};

} // namespace

// The real service reads energies, Nulls and the clock, writes the hour
// alone, a tariff zone and a holiday into the meter's memory, switches a
// 206's relay over TCP, logs a refused answer, and moves the 200 to its
// reserve line when the main line goes away.
TEST_F(Mercury20xHostTest, ReadsWritesAndSwitchesLinesOnTheRealService)
{
    const std::string zone = "Тарифные зоны на январь месяц.";
    const std::string config = SaveConfiguration(
        "<device type=\"mercury200\" name=\"M200\" channel=\"Линия\" rchannel=\"Резерв\" chswitch=\"1\" id=\"1\" "
        "trycount=\"3\" trydelay=\"200\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" +
        Tag("E1", 5, "Тарифные аккумуляторы.Энергия тарифа 1", "m200/e1") +
        Tag("E3", 5, "Тарифные аккумуляторы.Энергия тарифа 3", "m200/e3") +
        Tag("Clock", 7, "Календарь.Дата и время", "m200/clock") + Tag("Hour", 17, "Календарь.Часы", "m200/hour") +
        WriteTag("HourSet", 17, "Календарь.Часы", "set/m200/hour") +
        Tag("Zone", 17, zone + "Номер тарифа воскресенье-1", "m200/zone") +
        WriteTag("ZoneSet", 17, zone + "Номер тарифа воскресенье-1", "set/m200/zone") +
        Tag("ZoneHour", 17, zone + "Час смены тарифа зоны воскресенье-1", "m200/zonehour") +
        Tag("Holiday", 17, "Первая половина таблицы празничных дней.Дата дня №1", "m200/holiday") +
        WriteTag("HolidaySet", 17, "Первая половина таблицы празничных дней.Дата дня №1", "set/m200/holiday") +
        "</tags></device>"
        "<device type=\"mercury206\" name=\"M206\" channel=\"Сеть\" id=\"2\" trycount=\"1\" trydelay=\"200\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>" +
        Tag("Relay", 11, "Общие параметры.Включение реле", "m206/relay") +
        WriteTag("RelaySet", 11, "Общие параметры.Включение реле", "set/m206/relay") + "</tags></device>");
    Meter200.SetData(0x31, {0x07, 0x00, 0x23, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x10);
    Meter200.SetData(0x30, {0x01, 0x01, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);

    ASSERT_TRUE(Client.Connect(Broker.Port()));
    ASSERT_TRUE(Client.Subscribe("m200/#", 1));
    ASSERT_TRUE(Client.Subscribe("m206/#", 1));
    auto service = StartService(config);

    // Reads: a BCD field ×10, an FFFFFFFFh field, the clock.
    ASSERT_TRUE(WaitFor([&] { return Published("m200/e1", "12340"); }))
        << ::testing::PrintToString(Payloads("m200/e1"));
    ASSERT_TRUE(WaitFor([&] { return !Payloads("m200/clock").empty(); }));
    EXPECT_EQ(Payloads("m200/clock").back(), "15.12.2026 10:20:30");
    ASSERT_TRUE(WaitFor([&] { return Published("m200/hour", "10"); }));
    // Read in the same answer as E1: an FFFFFFFFh field is Null, never a number.
    const std::vector<std::string> nulls = Payloads("m200/e3");
    EXPECT_TRUE(std::all_of(nulls.begin(), nulls.end(), [](const std::string& p) { return p.empty(); }))
        << ::testing::PrintToString(nulls);
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-m200-") >= 1; }));

    // The hour alone: the other clock fields go out as last read.
    ASSERT_TRUE(Client.Publish("set/m200/hour", "23", 1));
    ASSERT_TRUE(WaitFor([&] { return Meter200.Data(0x21)[1] == 0x23; }));
    EXPECT_EQ(Meter200.Data(0x21), (TBytes{0x02, 0x23, 0x20, 0x30, 0x15, 0x12, 0x26}));

    // A tariff zone and a holiday written 0 change the meter's tables.
    ASSERT_TRUE(Client.Publish("set/m200/zone", "2", 1));
    ASSERT_TRUE(WaitFor([&] { return Meter200.Data(0x31, 0x10)[0] == 0x47; }))
        << ::testing::PrintToString(Meter200.Data(0x31, 0x10)) << " 11h sent: " << Meter200.CountRequests(0x11)
        << " 31h sent: " << Meter200.CountRequests(0x31) << " on the reserve: " << Meter200Reserve.Requests().size()
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    ASSERT_TRUE(Client.Publish("set/m200/holiday", "0", 1));
    ASSERT_TRUE(WaitFor([&] { return Meter200.Data(0x30, 0)[0] == 0xFF; }));
    EXPECT_EQ(Meter200.Data(0x30, 0)[1], 0x01) << "the month of the same holiday as last read";

    // The 206 behind TCP, answering in parts behind FFh filler: its relay switches.
    ASSERT_TRUE(WaitFor([&] { return Published("m206/relay", "False"); }))
        << ::testing::PrintToString(Payloads("m206/relay"));
    ASSERT_TRUE(Client.Publish("set/m206/relay", "True", 1));
    ASSERT_TRUE(WaitFor([&] { return Meter206.Data(0x6D) == TBytes{0x00}; }));
    ASSERT_TRUE(WaitFor([&] { return Published("m206/relay", "True"); }));

    // A wrong echo is refused with its line, naming channel and device.
    Meter206.SetFault(TMercury20xSimulator::sfWrongEcho);
    ASSERT_TRUE(test::WaitForLogText(
        Data(), "Канал: Сеть; Устройство: M206, Несовпадение команды в ответе с клмандой в запросе!", kWaitMs));
    Meter206.SetFault(TMercury20xSimulator::sfNone);

    // The main line goes away: the 200 moves to the reserve line, which the probe found answering.
    EXPECT_EQ(Meter200Reserve.CountRequests(0x27), 0u) << "nothing but probes went to the reserve";
    EXPECT_GE(Meter200Reserve.CountRequests(0x21), 1u) << "the reserve was probed with the first read block";
    Main.GoAway();
    ASSERT_TRUE(test::WaitForLogText(Data(), "Устройство M200 - смена канала связи", kWaitMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));
    ASSERT_TRUE(WaitFor([&] { return Meter200Reserve.CountRequests(0x27) >= 3; }));

    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    const std::vector<std::string> lines = test::AppLogTexts(Data());
    // Answers in parts behind filler are whole answers.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Устройство: M206, Несовпадение контрольной суммы!") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

// About one answer in 256 has a CRC ending in 00h: a 206 at 12345678 with
// a power limit of 0.36 answers 00 BC 61 4E 22 00 36 8B 00. The real service
// takes it at once, behind filler and followed by zero bytes, as it takes a
// 200's answers that a line pads.
TEST_F(Mercury20xHostTest, AnswersEndingIn00hOrPaddedAreTakenOnTheRealService)
{
    Meter206.SetAddress(12345678);
    Meter206.SetData(0x22, {0x00, 0x36});
    Meter206.SetTrailingZeros(2);
    Meter200.SetTrailingZeros(1);
    const std::string config = SaveConfiguration(
        "<device type=\"mercury200\" name=\"M200\" channel=\"Линия\" id=\"1\" trycount=\"1\" trydelay=\"200\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>" +
        Tag("E1", 5, "Тарифные аккумуляторы.Энергия тарифа 1", "m200/e1") + "</tags></device>"
        "<device type=\"mercury206\" name=\"M206\" channel=\"Сеть\" id=\"12345678\" trycount=\"1\" "
        "trydelay=\"200\"><groups><group name=\"G\" parent=\"\"/></groups><tags>"
        "<tag name=\"Limit\" type=\"5\" group=\"G\" intname=\"Общие параметры.Лимит мощности\" period=\"200\" "
        "rperiod=\"200\" broker=\"Цех\" topic=\"m206/limit\" publish=\"1\" subscribe=\"0\" mqtt_type=\"8\" "
        "mqtt_string_type=\"2\" mqtt_points=\"2\"/></tags></device>");
    ASSERT_TRUE(Client.Connect(Broker.Port()));
    ASSERT_TRUE(Client.Subscribe("m200/#", 1));
    ASSERT_TRUE(Client.Subscribe("m206/#", 1));
    auto service = StartService(config);

    ASSERT_TRUE(WaitFor([&] { return Published("m206/limit", "0.36"); }))
        << ::testing::PrintToString(Payloads("m206/limit")) << ::testing::PrintToString(test::AppLogTexts(Data()));
    ASSERT_TRUE(WaitFor([&] { return Published("m200/e1", "12340"); }))
        << ::testing::PrintToString(Payloads("m200/e1"));
    // Read again and again: each answer taken at once.
    const size_t reads = Meter206.CountRequests(0x22);
    ASSERT_TRUE(WaitFor([&] { return Meter206.CountRequests(0x22) >= reads + 3; }));
    EXPECT_TRUE(service->Running());
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
    const std::vector<std::string> lines = test::AppLogTexts(Data());
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Несовпадение контрольной суммы!") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

} // namespace quarn
