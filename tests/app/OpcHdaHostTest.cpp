// History reads of the real Quarnhost service by a client process over a
// private message bus: the power profile of a Mercury 230 meter (simulated
// behind a TCP peer) read synchronously, asynchronously and by advise.
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/field/RegisterFieldDrivers.h"
#include "foundation/Crypter.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/opc/OpcErrors.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "platform/DateTime.h"
#include "platform/Formats.h"
#include "tests/drivers/electricity/Mercury230Simulator.h"
#include "tests/drivers/field/PulsarModbusSimulator.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quarn {
namespace {

using test::TBytes;
using test::TEnvironment;

constexpr int kWaitMs = 30000; // generous: the machine may be busy with other tests

// Gives the same eight upper-case digits as the client writes, so expected codes can be compared
// as text.
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

// Packs two decimal digits into one byte, tens in the upper half: 31 becomes 0x31, not 0x1F. Holds
// for 0 to 99.
uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// A profile record of 2023-12-31 ending at Hour:Minute, N pulses of active forward energy.
test::TProfileRecord Record(int hour, int minute, uint16_t n)
{
    test::TProfileRecord record;
    record.Year = 2023;
    record.Month = 12;
    record.Day = 31;
    record.Hour = hour;
    record.Minute = minute;
    record.Ti = 30;
    record.Counts[0] = n;
    record.Counts[1] = 0;
    record.Counts[2] = 0;
    record.Counts[3] = 0;
    return record;
}

// The profile's state: the last record (at Pointer / 16) ends at Hour:Minute.
void SetLastRecord(test::TMercury230Simulator& meter, uint16_t pointer, int hour, int minute)
{
    // The pointer goes out high byte first and is 16 times the record's number: 32 is sent as
    // 0x00, 0x20 and means record 2. The date is fixed to the day that Record uses, so the two
    // must be changed together.
    meter.SetRegister({0x08, 0x13}, {static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer), 1, Bcd(hour),
                                     Bcd(minute), Bcd(31), Bcd(12), Bcd(23), 30});
}

// Holds what both tests share: the directories, the simulated meter with three records, and the
// helpers that start and end the service. The message bus is not started here; each test creates
// FDaemon itself before asking for an environment.
class OpcHdaHostTest : public ::testing::Test {
protected:
    OpcHdaHostTest()
    {
        InitMQTTLibrary(); // the configuration is saved with its broker list
        RegisterElectricityDrivers();
        std::filesystem::create_directories(FRoot.File("xdg"));
        std::filesystem::create_directories(Data());
        chmod(FRoot.File("xdg").c_str(), 0700);
        // The same six digits as the password "647395" that the first test encrypts into the
        // device's configuration; the two have to agree.
        Meter.SetPassword(1, {6, 4, 7, 3, 9, 5});
        Meter.SetRegister({0x05, 0x00, 0x00}, TBytes(16, 0));
        Meter.SetRegister({0x08, 0x02}, {0x00, 0x01, 0x00, 0x01});
        Meter.SetRegister({0x08, 0x12}, {0, 0x23, 0, 0, 0, 0}); // 500 pulses per kWh, the profile kept
        Meter.SetRegister({0x08, 0x03}, {0x02, 0x00, 0x00});
        Meter.SetRegister({0x08, 0x1E}, {0, 0});
        Meter.SetRegister({0x04, 0x00}, {0x00, 0x05, 0x12, 0x07, 0x31, 0x12, 0x23, 0x01});
        // Three half-hour records with 500 pulses more each time, so every sample has a value of
        // its own and a mixed-up order would show in the output.
        Meter.SetRecord(0, Record(11, 0, 500));
        Meter.SetRecord(1, Record(11, 30, 1000));
        Meter.SetRecord(2, Record(12, 0, 1500));
        // Names record 2 (32 / 16) as the newest, with the same 12:00 that the record itself
        // carries. Adding a record therefore takes both calls, as the first test does later.
        SetLastRecord(Meter, 32, 12, 0);
    }

    std::string Data() const { return FRoot.File("data"); }

    // The server registered, then the service started on the configuration
    // at Path and ready; nullptr (after a failed expectation) when not.
    std::unique_ptr<test::THostProcess> StartRegisteredService(const std::string& path)
    {
        // Needs FDaemon, whose address goes into the environment. The registration and the service
        // get the same environment, so both work with the same data directory and the same bus.
        const TEnvironment env = Environment();
        test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, env, FRoot.File("reg"));
        // The registration must have ended before the service and client start, because the client
        // looks the class up by its ProgID.
        EXPECT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
        auto service = std::make_unique<test::THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + path},
                                                            env, FRoot.File("out"));
        // Takes the next message from the notify socket, so the service counts as ready only if
        // the first thing it reports is "READY=1".
        const std::optional<std::string> ready = Notify.Next(kWaitMs);
        EXPECT_EQ(ready, "READY=1") << service->Stderr();
        // When the service is not ready the local pointer is destroyed on return, and the caller's
        // ASSERT_TRUE on the null result ends the test.
        return ready == "READY=1" ? std::move(service) : nullptr;
    }
    // The client gone, the service notes it and ends at SIGTERM.
    void EndClientAndService(test::TPeerProcess& client, test::THostProcess& service)
    {
        // The client serves its queue until it is ended from outside, so it has to be killed.
        // Waiting for the log text puts the service's notice of the lost client before the
        // SIGTERM.
        client.Kill();
        // A failed ASSERT leaves only this helper. Both tests call it as their last step, so
        // nothing after it depends on the service having ended.
        ASSERT_TRUE(test::WaitForLogText(Data(), "Отключение OPC клиента", kWaitMs));
        EXPECT_TRUE(service.Signal(SIGTERM));
        EXPECT_EQ(service.Wait(kWaitMs), 0) << service.Stderr();
    }

    // FDaemon is dereferenced without a check, so a test must have created it first.
    TEnvironment Environment() const
    {
        TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), Notify.Path());
        env["QUARN_DBUS_ADDRESS"] = FDaemon->Address();
        return env;
    }
    // The client's process takes its environment as a list of NAME=VALUE strings, while
    // THostProcess takes the map itself.
    std::vector<std::string> EnvList(const TEnvironment& env) const
    {
        std::vector<std::string> list;
        for (const auto& [name, value] : env)
            list.push_back(name + "=" + value);
        return list;
    }
    // Reads the whole file anew on each call, so the waiting conditions built on it see what the
    // client has added since.
    static std::vector<std::string> Lines(const std::string& file)
    {
        std::istringstream in(test::ReadFile(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Compares the whole line: "cancel 00000000" is not met by "cancel complete of the advise",
    // nor "advised" by "advise raw 00000000".
    static bool Has(const std::string& file, const std::string& line)
    {
        const std::vector<std::string> lines = Lines(file);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // For lines whose end varies, such as reports: the prefix "data change 22 00000000 | " with
    // the code of OPC_S_NODATA counts the empty ones only.
    static size_t CountStarting(const std::string& file, const std::string& prefix)
    {
        const std::vector<std::string> lines = Lines(file);
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    // Declared first because Notify takes its path from it. Members are destroyed in reverse
    // order, so the directory outlives everything that uses a file in it.
    test::TempDir FRoot;
    test::TNotifyListener Notify{FRoot.File("notify")};
    std::unique_ptr<test::TDbusDaemon> FDaemon;
    // Declared before Tcp, whose handler calls it, so the meter still exists as long as the peer
    // does.
    test::TMercury230Simulator Meter;
    // When the simulator has no answer to a request nothing is written, and the service sees a
    // silent line.
    test::TTcpDevicePeer Tcp{false, [this](test::TTcpDevicePeer& peer, const TBytes& request) {
                                 if (const auto answer = Meter.Answer(request))
                                     peer.Write(*answer);
                             }};
};

TEST_F(OpcHdaHostTest, AClientReadsTheArchiveOfAMeterThroughTheRealService)
{
    // Comes before Environment is called, here and in StartRegisteredService, because the daemon's
    // address is part of it.
    FDaemon = std::make_unique<test::TDbusDaemon>(std::vector<std::string>{});
    TConfiguration config;
    test::AddTcpChannel(config, "Сеть", Tcp.Port(), 300, 20);
    const std::string path = FRoot.File("plant.cfx");
    const std::string password = " userpassw=\"" + EncryptPassword("647395") + "\"";
    // The process ID in the name keeps test runs at the same time from sharing it.
    test::SaveHostConfiguration(
        config, 1, "quarn-hda-" + std::to_string(getpid()),
        "<device type=\"mercury230\" name=\"M1\" channel=\"Сеть\" id=\"1\" trycount=\"1\" trydelay=\"200\"" + password +
            "><groups><group name=\"G\" parent=\"\"/></groups><tags><tag name=\"Energy\" type=\"5\" group=\"G\" "
            "period=\"200\" rperiod=\"200\" intname=\"Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч\"/>"
            "</tags></device>",
        path);

    const TEnvironment env = Environment();
    const std::unique_ptr<test::THostProcess> service = StartRegisteredService(path);
    ASSERT_TRUE(service);

    // History items are named after the device and its archive, without the tag group. The plain
    // tag handed to the client, "M1.G.Energy", goes through the group G instead.
    const std::string energy = "M1.Профиль мощности.EP+", power = "M1.Профиль мощности.P+";
    const std::string out = FRoot.File("client"), go = FRoot.File("go");
    // Start gets a condition to wait for. "advised" is written after the first report, so every
    // line checked below should be in the file by then, and the client is holding the advise open.
    test::TPeerProcess client;
    ASSERT_TRUE(client.Start({OPC_HDA_CLIENT_PATH, "Quarnhost.QuarnServer.1", out, go, energy, power, "M1.G.Energy"},
                             EnvList(env), out + ".err", true, [&] { return Has(out, "advised"); }))
        << test::ReadFile(out) << test::ReadFile(out + ".err") << FDaemon->LogText();

    // Handles, browsing and the synchronous reads.
    const std::vector<std::string> expected = {
        "activate 00000000",
        "history interfaces yes",
        "browse 00000000 00000000 " + Hex(OPC_E_UNKNOWNATTRID),
        "flat " + energy,
        "flat " + power,
        "handles " + Hex(S_FALSE) + " 00000000 00000000 " + Hex(OPC_E_UNKNOWNITEMID) + " 00000000 unknown -1",
        "read raw " + Hex(S_FALSE),
        "item 11 00000000 3 0.5@31.12.2023 11:00:00/C0 1@31.12.2023 11:30:00/C0 1.5@31.12.2023 12:00:00/C0",
        "item 12 00000000 3 1@31.12.2023 11:00:00/C0 2@31.12.2023 11:30:00/C0 3@31.12.2023 12:00:00/C0",
        "item 0 " + Hex(OPC_E_INVALIDHANDLE) + " 0",
        "item 14 " + Hex(E_FAIL) + " 0",
        "read two " + Hex(S_OK) + " " + Hex(OPC_S_MOREDATA) + " 2 0.5@31.12.2023 11:00:00/C0 1@31.12.2023 11:30:00/C0",
        "read neither " + Hex(E_INVALIDARG),
        "attributes " + Hex(S_FALSE),
        "attribute 1 " + Hex(OPC_S_CURRENTVALUE) + " 5",
        "attribute 2 " + Hex(OPC_S_CURRENTVALUE) + " Активная прямая энергия",
        "attribute 13 " + Hex(OPC_S_CURRENTVALUE) + " " + energy,
        "attribute 5 " + Hex(OPC_E_INVALIDATTRID) + " -",
        "async without callback " + Hex(E_INVALIDARG),
        "advise callback 00000000",
        "async read 00000000",
        "read complete 21 00000000 | 11 00000000 3 0.5@31.12.2023 11:00:00/C0 1@31.12.2023 11:30:00/C0 "
        "1.5@31.12.2023 12:00:00/C0 | 12 00000000 3 1@31.12.2023 11:00:00/C0 2@31.12.2023 11:30:00/C0 "
        "3@31.12.2023 12:00:00/C0",
        "advise raw 00000000",
        "data change 22 00000000 | 00000000 2 1@31.12.2023 11:30:00/C0 1.5@31.12.2023 12:00:00/C0",
    };
    // Looks for each line anywhere in the file. The order is not checked, and a miss prints the
    // line together with all the client wrote.
    for (const std::string& line : expected)
        EXPECT_TRUE(Has(out, line)) << line << "\n" << test::ReadFile(out);
    EXPECT_EQ(CountStarting(out, "flat "), 10u) << "the profile's ten items, the plain tag none of them";
    // The row count of 0 is the limit the client passed, meaning none, and not the number of
    // samples found.
    EXPECT_TRUE(test::WaitForLogText(Data(), "Запрос архива с \"31.12.2023 11:00:00\" по \"31.12.2023 12:15:00\", "
                                             "количество строк 0",
                                     kWaitMs));
    // The client asked for 10,000,000 units of 100 ns, which the log gives as 1000 ms.
    EXPECT_TRUE(test::WaitForLogText(Data(), "Запрос на подписку архивов с \"31.12.2023 11:30:00\" с интервалом 1000 мс",
                                     kWaitMs));

    // The advise goes on every second with nothing new until the meter keeps a new record.
    ASSERT_TRUE(test::WaitUntil([&] { return CountStarting(out, "data change 22 00000000 | " + Hex(OPC_S_NODATA)) >= 1; },
                                kWaitMs))
        << test::ReadFile(out);
    // The record is stored before the pointer names it. The service keeps polling in the meantime,
    // and the other order could let it fetch record 3 (48 / 16) before there is one.
    Meter.SetRecord(3, Record(12, 30, 2000));
    SetLastRecord(Meter, 48, 12, 30);
    // The client only checks that the file exists, so its content does not matter. It is created
    // last, with the new record already in place.
    std::ofstream(go).put('\n');
    // "ready" follows both cancel calls in the client, so the lines about them can be checked at
    // once after it.
    ASSERT_TRUE(test::WaitUntil([&] { return Has(out, "ready"); }, kWaitMs)) << test::ReadFile(out);
    // The count of 1 matters as much as the value: the report must hold the new record alone,
    // without the 11:30 and 12:00 samples already sent.
    EXPECT_TRUE(Has(out, "data change 22 00000000 | 00000000 1 2@31.12.2023 12:30:00/C0")) << test::ReadFile(out);
    EXPECT_TRUE(Has(out, "cancel 00000000"));
    EXPECT_TRUE(Has(out, "cancel complete of the advise"));
    EXPECT_TRUE(Has(out, "cancel again " + Hex(E_FAIL)));
    // The number is taken after the cancel and compared again after 2.5 seconds. The condition is
    // never true, so the wait runs its full time, in which an advise still alive at one report a
    // second would have added about two.
    const size_t reports = CountStarting(out, "data change");
    test::WaitUntil([] { return false; }, 2500);
    EXPECT_EQ(CountStarting(out, "data change"), reports) << "no report after the cancel";

    EndClientAndService(client, *service);
}

// An advise of a Pulsar counter's hourly archive kept for ten reports while
// the counter's clock moves on an hour at every report: each report holds
// only the hours after the last one sent, so every hour comes once.
TEST_F(OpcHdaHostTest, AnAdviseOfACountersArchiveSendsEachHourOnceOnTheRealService)
{
    RegisterFieldDrivers();
    FDaemon = std::make_unique<test::TDbusDaemon>(std::vector<std::string>{});
    test::TPulsarModbusSimulator counter{1, true};
    // With the clock at 10:20 and the advise starting at 05:00, the hours 5 to 10 are already in
    // the archive: six samples before the clock is moved at all.
    counter.SetClock(2026, 12, 15, 10, 20, 30);
    // Serves this test's own counter; the fixture's meter and its peer are not part of this
    // configuration. Declared after the counter, so it is gone before the counter is.
    test::TTcpDevicePeer peer{false, [&](test::TTcpDevicePeer& line, const TBytes& request) {
                                  if (const auto answer = counter.Answer(request))
                                      line.Write(*answer);
                              }};
    TConfiguration config;
    test::AddTcpChannel(config, "Счётчик", peer.Port(), 300, 20);
    const std::string path = FRoot.File("plant.cfx");
    test::SaveHostConfiguration(
        config, 1, "quarn-hda-" + std::to_string(getpid()),
        "<device type=\"pulsarpulsemodbuscounter\" name=\"PM\" channel=\"Счётчик\" id=\"1\" maxregs=\"20\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags><tag name=\"V1\" type=\"4\" group=\"G\" "
        "intname=\"Текущие значения.Канал №1\" period=\"200\" rperiod=\"200\"/></tags></device>",
        path);
    const TEnvironment env = Environment();
    const std::unique_ptr<test::THostProcess> service = StartRegisteredService(path);
    ASSERT_TRUE(service);

    const std::string out = FRoot.File("client");
    test::TPeerProcess client;
    // Asks for ten reports 300 ms apart. Start returns once the advise is accepted, and only then
    // does the loop below begin to move the clock.
    ASSERT_TRUE(client.Start({OPC_HDA_CLIENT_PATH, "Quarnhost.QuarnServer.1", out, "--advise",
                              "PM.Архивы.Часовые архивы.Канал №1", "15.12.2026 05:00:00", "300", "10"},
                             EnvList(env), out + ".err", true, [&] { return Has(out, "advise raw 00000000"); }))
        << test::ReadFile(out) << test::ReadFile(out + ".err");
    // Counts on past 23 and is split into day and hour where the clock is set: 24 becomes hour 0
    // of the 16th.
    int hour = 10;
    size_t seen = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // Several reports may have come since the last look, so the clock moves one hour for
            // each of them, and seen remembers how many were dealt with.
            for (const size_t reports = CountStarting(out, "data change 23 "); seen < reports; ++seen) {
                ++hour;
                counter.SetClock(2026, 12, 15 + hour / 24, hour % 24, 20, 30);
            }
            return Has(out, "ready");
        },
        kWaitMs * 3))
        << test::ReadFile(out);

    // Every sample of every report, in the order they came.
    std::vector<std::string> stamps;
    for (const std::string& line : Lines(out)) {
        if (!line.starts_with("data change 23 "))
            continue;
        // The first separator must be the one followed by a zero code. A report whose item carries
        // another code, such as OPC_S_NODATA, fails here even though the call as a whole
        // succeeded.
        EXPECT_EQ(line.find(" | 00000000 "), line.find(" | ")) << line;
        for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + 1))
            stamps.push_back(line.substr(at + 1, line.find('/', at) - at - 1));
    }
    // At least ten and not exactly ten, since another report can arrive before the client's cancel
    // takes effect.
    EXPECT_GE(CountStarting(out, "data change 23 "), 10u);
    ASSERT_GE(stamps.size(), 7u) << "the six hours up to the counter's clock, then at least one more";
    // Sample i must be i hours after 05:00, a date being counted in days: sample 6 is 11:00,
    // sample 19 midnight of the 16th. An hour sent twice or left out shifts all that follow, so
    // both show up here.
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i], DateTimeToStr(EncodeDateTime({2026, 12, 15, 5, 0, 0, 0}) + static_cast<double>(i) / 24.0))
            << "sample " << i << "\n" << test::ReadFile(out);

    EndClientAndService(client, *service);
}

} // namespace
} // namespace quarn
