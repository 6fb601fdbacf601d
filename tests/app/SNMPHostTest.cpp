// Quarnhost as a service polling SNMP devices of a configuration file
// against snmpd: every protocol version and security level, the value
// forms, SETs of each type read back, a stopped and restarted agent, and
// channel traffic without a community. Values and writes go through MQTT.
#include "drivers/field/RegisterFieldDrivers.h"
#include "engine/Configuration.h"
#include "engine/channels/SNMPChannel.h"
#include "foundation/HexText.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/app/ServiceHostFixture.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/SnmpAgent.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

using test::TSnmpAgent;

constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests
const char kSysName[] = "1.3.6.1.2.1.1.5.0";
const char kSysUpTime[] = "1.3.6.1.2.1.1.3.0";

// The condition is tested before the clock, so it runs at least once and once more after the last
// sleep. Conditions may do work of their own, such as reading the log stream. One that blocks can
// carry the wait past its time-out, since the deadline is looked at between calls.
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

// Communities are looked for in this form because the traffic records show packets as hex digits,
// not as text.
std::string HexOf(const std::string& text)
{
    return BytesToHex(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// A tag element: published on Topic as UTF-8 text, or taken from it when Subscribe.
std::string Tag(const std::string& name, const std::string& oid, int asnType, int decodeIndex, int type,
                const std::string& topic, bool subscribe = false, int period = 500)
{
    // The two directions exclude each other: access 2 goes with a subscription at QoS 1, access 1
    // with publishing. The arguments are pasted into the XML unescaped, so a quote or an ampersand
    // in one of them would break the configuration. The group "G" is the one that Device declares.
    return "<tag name=\"" + name + "\" group=\"G\" oid=\"" + oid + "\" asntype=\"" + std::to_string(asnType) +
           "\" decodeindex=\"" + std::to_string(decodeIndex) + "\" type=\"" + std::to_string(type) +
           "\" access=\"" + (subscribe ? "2" : "1") + "\" period=\"" + std::to_string(period) + "\" rperiod=\"" +
           std::to_string(period) + "\" broker=\"Цех\" topic=\"" + topic + "\" " +
           (subscribe ? "subscribe=\"1\" mqtt_subqos=\"1\"" : "publish=\"1\"") +
           " mqtt_type=\"8\" mqtt_string_type=\"2\"/>";
}

// Each device also publishes its "Connected" tag on snmp/<name>/connected, which the tests use to
// see a line lost and regained. A test that needs further system tags inserts them before the
// closing systemtags element, so that element has to stay in the text.
std::string Device(const std::string& name, const std::string& channel, const std::string& tags,
                   int tryCount = 1, int tryDelay = 200)
{
    return "<device type=\"snmp\" name=\"" + name + "\" channel=\"" + channel + "\" trycount=\"" +
           std::to_string(tryCount) + "\" trydelay=\"" + std::to_string(tryDelay) +
           "\"><groups><group name=\"G\" parent=\"\"/></groups><systemtags>"
           "<tag name=\"Connected\" broker=\"Цех\" topic=\"snmp/" + name + "/connected\" publish=\"1\" "
           "mqtt_type=\"8\" mqtt_string_type=\"2\"/></systemtags><tags>" + tags + "</tags></device>";
}

// The channels are built as engine objects and the devices as XML text; SaveConfiguration joins
// the two in one file, and the service reads it in a process of its own. gtest builds the fixture
// anew for each test, so each has its own agent and MQTT client.
class SNMPHostTest : public test::TServiceHostFixture {
protected:
    SNMPHostTest()
    {
        // Done in the constructor, so the drivers are registered in the test's process before a
        // test body builds its TConfiguration there.
        RegisterFieldDrivers();
    }

    // The channel is handed to Config and not deleted here. The returned pointer lets a caller
    // alter one setting, such as a wrong password, which must happen before SaveConfiguration to
    // reach the file. Both communities and the version 3 settings are set whatever the version is.
    TSNMPChannel* AddChannel(TConfiguration& config, const std::string& name, int version,
                             const std::string& user = {}, TV3Flags level = NoAuthNoPriv, TV3Auth auth = AuthMD5,
                             TV3Priv priv = PrivDES)
    {
        auto* channel = new TSNMPChannel;
        channel->SetName(name);
        channel->SetHost("127.0.0.1");
        channel->SetPort(Agent.Port());
        channel->SetVersion(version);
        channel->SetReadCommunity(TSnmpAgent::kReadCommunity);
        channel->SetWriteCommunity(TSnmpAgent::kWriteCommunity);
        channel->SetUser(user);
        channel->SetAtrLevel(level);
        channel->SetAtrType(auth);
        channel->SetPrivacyType(priv);
        channel->SetPassword(TSnmpAgent::kPassword);
        channel->SetTimeout(1500); // the agent forks a script for some objects; the machine may be busy
        config.Channels().Add(channel);
        return channel;
    }

    // Saved by the engine itself, as a user's configuration is.
    std::string SaveConfiguration(TConfiguration& config, const std::string& devices)
    {
        // The "quarn-snmp-" prefix reappears in the broker's log as the start of the service's
        // client name; the write test waits for a SUBACK to it, so the two texts must change
        // together.
        return SaveWithBroker(config, "quarn-snmp-", devices, "agents.cfx");
    }

    std::string Pipe() const { return FRoot.File("run") + "/QUARNPIPE"; }

    // The last payload on Topic; empty when none came.
    std::string Last(const std::string& topic) const
    {
        // Topics are compared whole, so what a test itself publishes on "snmp/Int/set" and gets
        // back through its "snmp/#" subscription is not taken for a value of "snmp/Int". A message
        // with an empty payload looks the same as no message.
        std::string last;
        for (const auto& message : Client.Messages())
            if (message.Topic == topic)
                last = message.Payload;
        return last;
    }
    bool WaitLast(const std::string& topic, const std::string& payload, int timeoutMs = kWaitMs) const
    {
        // Compares the newest payload at each poll, so a value that is quickly replaced by another
        // can be missed. It suits values that stay once reached.
        return WaitFor([&] { return Last(topic) == payload; }, timeoutMs);
    }

    TSnmpAgent Agent;
    test::TMqttTestClient Client;
};

} // namespace

// Every version and security level reads sysName and sysUpTime; a missing
// object leaves its device answering.
TEST_F(SNMPHostTest, DevicesOfEveryVersionAndSecurityLevelReadTheAgent)
{
    TConfiguration config;
    struct TChannelCase {
        const char* Name;
        int Version;
        const char* User;
        TV3Flags Level;
        TV3Auth Auth;
        TV3Priv Priv;
    };
    // Each row becomes a channel, a device of the same name and a topic prefix, so a failure
    // message with the name points to the row. Rows whose level leaves out authentication or
    // privacy still carry the default types, as AddChannel sets them regardless.
    const TChannelCase channels[] = {
        {"v1", SNMP_V1, "", NoAuthNoPriv, AuthMD5, PrivDES},
        {"v2c", SNMP_V2C, "", NoAuthNoPriv, AuthMD5, PrivDES},
        {"sha_aes", SNMP_V3, TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, PrivAES},
        {"md5_des", SNMP_V3, TSnmpAgent::kUserMd5Des, AuthPriv, AuthMD5, PrivDES},
        {"auth", SNMP_V3, TSnmpAgent::kUserAuthOnly, AuthNoPriv, AuthSHA1, PrivDES},
        {"none", SNMP_V3, TSnmpAgent::kUserNoAuth, NoAuthNoPriv, AuthMD5, PrivDES},
    };
    std::string devices;
    for (const TChannelCase& c : channels) {
        AddChannel(config, c.Name, c.Version, c.User, c.Level, c.Auth, c.Priv);
        const std::string prefix = std::string("snmp/") + c.Name;
        devices += Device(c.Name, c.Name,
                          Tag("Name", kSysName, 4, 0, 8, prefix + "/name") +
                              Tag("Up", kSysUpTime, 67, 0, 19, prefix + "/up") +
                              Tag("Missing", "1.3.6.1.4.1.99999.77.0", 2, 0, 3, prefix + "/missing", false, 700));
    }
    // A wrong community and a wrong version 3 password: silence and a refusal.
    TSNMPChannel* community = AddChannel(config, "community", SNMP_V2C);
    // The channel is already in the configuration; the change counts because the file is saved
    // further down.
    community->SetReadCommunity("not-the-community");
    AddChannel(config, "password", SNMP_V3, TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, PrivAES)
        ->SetPassword("wrong-password-1");
    for (const char* name : {"community", "password"})
        devices += Device(name, name, Tag("Name", kSysName, 4, 0, 8, std::string("snmp/") + name + "/name"));
    // 25 tags of one period: three requests of at most 10 OIDs, counted by "SentPackets".
    std::string many;
    // 25 tags split as 10 + 10 + 5, hence three requests. The period of 600000, against 500 for
    // other tags, keeps a second round of reads out of the test, so the counter can come to rest
    // at 3.
    for (int i = 1; i <= 25; ++i)
        many += Tag("C" + std::to_string(i), "1.3.6.1.2.1.11." + std::to_string(i) + ".0", 65, 0, 19,
                    "snmp/many/" + std::to_string(i), false, 600000);
    std::string manyDevice = Device("many", "v2c", many);
    // A replacement of length 0 is an insertion: the extra tag goes in just before the closing
    // element. Were the element not found, replace would throw std::out_of_range.
    manyDevice.replace(manyDevice.find("</systemtags>"), 0,
                       "<tag name=\"SentPackets\" broker=\"Цех\" topic=\"snmp/many/sent\" publish=\"1\" "
                       "mqtt_type=\"8\" mqtt_string_type=\"2\"/>");
    devices += manyDevice;
    const std::string path = SaveConfiguration(config, devices);

    // The client subscribes before the service starts, so it hears the first publishes too. The 25
    // slow tags are read once in the test, and a value missed then would not soon come again.
    ASSERT_TRUE(Client.Connect(Broker.Port()));
    ASSERT_TRUE(Client.Subscribe("snmp/#", 0));
    auto service = StartService(path);

    for (const TChannelCase& c : channels) {
        const std::string prefix = std::string("snmp/") + c.Name;
        EXPECT_TRUE(WaitLast(prefix + "/name", TSnmpAgent::kSysName)) << c.Name;
        EXPECT_TRUE(WaitFor([&] { return !Last(prefix + "/up").empty(); })) << c.Name;
        // The uptime grows between polls, so there is no fixed text to expect. One copy is taken
        // and checked for digits alone, and the failure message shows that same copy.
        const std::string up = Last(prefix + "/up");
        EXPECT_EQ(up.find_first_not_of("0123456789"), std::string::npos) << c.Name << ": " << up;
        // An absence can be checked only at a moment; it is done after the device's other two
        // values have come, when the service has demonstrably been polling it.
        EXPECT_EQ(Last(prefix + "/missing"), "") << c.Name << ": no value for a missing object";
        EXPECT_TRUE(WaitLast(prefix + "/connected", "True")) << c.Name;
    }
    EXPECT_TRUE(WaitLast("snmp/many/connected", "True"));
    EXPECT_TRUE(WaitLast("snmp/many/sent", "3")) << Last("snmp/many/sent");
    for (const char* first : {"snmp/many/1", "snmp/many/25"}) // snmpInPkts, snmpOutGetRequests
        EXPECT_TRUE(WaitFor([&] { return !Last(first).empty(); })) << first;
    // A count of 3 could be a stage on the way to a higher one. The pause shows that it stays, and
    // gives the two refused channels more time before their silence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Last("snmp/many/sent"), "3");
    for (const char* name : {"community", "password"}) {
        EXPECT_EQ(Last(std::string("snmp/") + name + "/name"), "") << name;
        // Either "False" or no message at all is accepted here; what must not appear is a device
        // reported as connected.
        EXPECT_NE(Last(std::string("snmp/") + name + "/connected"), "True") << name;
    }
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
}

// The value forms read from the agent, SETs of each type read back, a
// DateAndTime written as its 8 octets; then the agent falls silent (the
// line is lost after 1 + TryCount sends) and comes back with a new boot count.
TEST_F(SNMPHostTest, ValueFormsWritesAndALostAgentOnTheRealService)
{
    TConfiguration config;
    AddChannel(config, "v2c", SNMP_V2C);
    AddChannel(config, "v3", SNMP_V3, TSnmpAgent::kUserMd5Des, AuthPriv, AuthMD5, PrivDES);
    // "Days" and "DateW" are two tags on one object: the first reads it as a number of days, the
    // second takes a date as text and writes it.
    std::string tags = Tag("Ticks", TSnmpAgent::kTicksOID, 67, 1, 8, "snmp/ticks") +
                       Tag("MAC", TSnmpAgent::kMacOID, 4, 1, 8, "snmp/mac") +
                       Tag("Days", TSnmpAgent::kDateAndTimeOID, 4, 2, 5, "snmp/days") +
                       Tag("DateW", TSnmpAgent::kDateAndTimeOID, 4, 2, 7, "snmp/date/set", true);
    // Initial is what the agent holds at the start and Written what the client sends, both as the
    // text seen on the topic. The two must differ, or the read-back would prove nothing.
    struct TWriteCase {
        const char* Name;
        const char* OID;
        int AsnType;
        int Type;
        const char* Initial;
        const char* Written;
    };
    // The values reach beyond the easy range: -17 needs a signed integer, and 4000000000 is above
    // 2147483647, so a gauge passed through a signed 32-bit number would come back wrong.
    const TWriteCase writes[] = {
        {"Int", TSnmpAgent::kIntegerOID, 2, 3, "42", "-17"},
        {"Counter", TSnmpAgent::kCounterOID, 65, 19, "7", "1234"},
        {"Gauge", TSnmpAgent::kGaugeOID, 66, 19, "9", "4000000000"},
        {"Ip", TSnmpAgent::kIpAddressOID, 64, 8, "10.1.2.3", "192.168.7.1"},
        {"Oid", TSnmpAgent::kObjectIdOID, 6, 8, "1.3.6.1.4.1.8072", "1.3.6.1.2.1.1"},
    };
    // Each object gets a reading tag and a write-only tag of its own. The value that later appears
    // on the reading topic has therefore been through the agent and is not an echo of the write.
    for (const TWriteCase& w : writes) {
        const std::string topic = std::string("snmp/") + w.Name;
        tags += Tag(w.Name, w.OID, w.AsnType, 0, w.Type, topic) +
                Tag(std::string(w.Name) + "W", w.OID, w.AsnType, 0, w.Type, topic + "/set", true);
    }
    // "Writer" has a TryCount of 2, which gives the 1 + 2 = 3 sends counted below. It is the one
    // device on channel "v2c", so no other device's requests mix into that channel's records.
    const std::string path = SaveConfiguration(
        config, Device("Writer", "v2c", tags, 2, 5000) +
                    Device("Secure", "v3", Tag("Name", kSysName, 4, 0, 8, "snmp/secure/name")));

    ASSERT_TRUE(Client.Connect(Broker.Port()));
    ASSERT_TRUE(Client.Subscribe("snmp/#", 0));
    auto service = StartService(path);
    test::TLogStreamClient viewer = test::TLogStreamClient::WaitConnect(Pipe(), kWaitMs);
    ASSERT_TRUE(viewer.Connected());
    std::vector<std::string> traffic; // the v2c channel's records
    // Appends in order of arrival, which the count of sends below relies on. The body runs at
    // least once, and the inner loop goes on while frames keep coming, so a call may last longer
    // than ms.
    const auto drain = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            while (std::optional<test::TStreamFrame> frame = viewer.Next(10))
                if (frame->SourceCode == 2 && frame->Source == "v2c")
                    traffic.push_back(frame->Text);
        } while (std::chrono::steady_clock::now() < until);
    };

    // TimeTicks are hundredths of a second: 8640000 / 100 = 86400 s, which is 24 hours. The hours
    // are not carried over into a day.
    EXPECT_TRUE(WaitLast("snmp/ticks", "24 ч. 0 мин. 0 сек. (8640000)"));
    EXPECT_TRUE(WaitLast("snmp/mac", "00-1A-2B"));
    // 31.12.2020 23:59:59.900 in days to 6 places: without its tenths it would read 44196.999988.
    EXPECT_TRUE(WaitLast("snmp/days", "44196.999999")) << Last("snmp/days");
    EXPECT_TRUE(WaitLast("snmp/secure/name", TSnmpAgent::kSysName));

    for (const TWriteCase& w : writes) {
        const std::string topic = std::string("snmp/") + w.Name;
        EXPECT_TRUE(WaitLast(topic, w.Initial)) << w.Name << ": " << Last(topic);
    }
    // The service's subscription must be in place at the broker before the writes are published; a
    // message sent earlier would find no subscriber to go to.
    ASSERT_TRUE(WaitFor([&] { return Broker.LogCount("Sending SUBACK to quarn-snmp-") >= 1; }));
    for (const TWriteCase& w : writes)
        ASSERT_TRUE(Client.Publish(std::string("snmp/") + w.Name + "/set", w.Written, 1));
    ASSERT_TRUE(Client.Publish("snmp/date/set", "31.12.2020 23:59:59.900", 1));
    for (const TWriteCase& w : writes) {
        const std::string topic = std::string("snmp/") + w.Name;
        EXPECT_TRUE(WaitLast(topic, w.Written)) << w.Name << " read back: " << Last(topic);
    }
    // The date written equals the one the agent already gave, so reading it back could not show a
    // write. The octets the agent received are checked instead: 07 e4 is 2020, 0c the month 12, 1f
    // the day 31, then 17 3b 3b for 23:59:59 and 09 for nine tenths.
    EXPECT_TRUE(WaitFor([&] {
        const auto sets = Agent.ScriptSets();
        return std::find(sets.begin(), sets.end(), "octet 07 e4 0c 1f 17 3b 3b 09") != sets.end();
    })) << ::testing::PrintToString(Agent.ScriptSets());
    // Establishes "True" first, so that the "False" awaited after the pause is a real change of
    // state.
    EXPECT_TRUE(WaitLast("snmp/Writer/connected", "True"));
    drain(300);

    // The agent falls silent: after its last answer 1 + TryCount requests, then the line is lost.
    Agent.Pause();
    // The stream is read inside the condition, so the records of the unanswered requests are
    // gathered while the test waits for the line to be lost.
    ASSERT_TRUE(WaitFor([&] {
        drain(20);
        return Last("snmp/Writer/connected") == "False";
    }));
    // Collects records still on their way when "False" was published. The time should stay short,
    // as a later request would be counted with the others.
    drain(500);
    // Searching from the end, the distance to the last received record is the number of records
    // after it: with a reception followed by three sends it is 3.
    const auto lastAnswer = std::find_if(traffic.rbegin(), traffic.rend(),
                                         [](const std::string& t) { return t.find(";REC;") != std::string::npos; });
    ASSERT_NE(lastAnswer, traffic.rend());
    EXPECT_EQ(lastAnswer - traffic.rbegin(), 3) << "sends after the last answer";
    EXPECT_TRUE(test::WaitForLogText(Data(), "Устройство \"Writer\" не отвечает.", kWaitMs));

    // Both devices must have gone to "False" before the restart. Otherwise the waits for "True"
    // after it could be met by a message from before the pause.
    ASSERT_TRUE(WaitLast("snmp/Secure/connected", "False"));

    // Back with a new boot count: both devices answer again.
    ASSERT_TRUE(Agent.Restart());
    // "Secure" is the harder case: authenticated version 3 messages carry the agent's boot count
    // and time, so the service has to take up the new count before its requests are accepted
    // again. Version 2c keeps no such state.
    EXPECT_TRUE(WaitLast("snmp/Writer/connected", "True"));
    EXPECT_TRUE(WaitLast("snmp/Secure/connected", "True")) << ::testing::PrintToString(test::AppLogTexts(Data()));
    drain(200);

    ASSERT_FALSE(traffic.empty());
    // One asterisk for each character of the read community, in the same hex form as the packets.
    const std::string masked = HexOf(std::string(std::strlen(TSnmpAgent::kReadCommunity), '*'));
    size_t maskedSeen = 0;
    for (const std::string& text : traffic) {
        EXPECT_EQ(text.find(HexOf(TSnmpAgent::kReadCommunity)), std::string::npos) << text;
        EXPECT_EQ(text.find(HexOf(TSnmpAgent::kWriteCommunity)), std::string::npos) << text;
        maskedSeen += text.find(masked) != std::string::npos;
    }
    // At least one masked community must have been seen. This shows that the records do hold
    // packets in the form searched for, so the two checks in the loop did not pass merely because
    // nothing could match.
    EXPECT_GT(maskedSeen, 0u);
    ASSERT_TRUE(service->Signal(SIGTERM));
    EXPECT_EQ(service->Wait(kWaitMs), 0) << service->Stderr();
}

// An OCTET STRING tag shown as "MAC адрес" has no way back from its text to
// octets. A SET of NULL in its place could make an agent that takes it
// clear the address while the client is told the write succeeded, so the
// write is refused before anything is sent: an OPC client's write of it
// answers E_FAIL, and the agent receives no SET at all.
TEST_F(SNMPHostTest, AWriteInTheMACFormIsRefusedWithoutASet)
{
    // Declared before the service and the client, hence destroyed after them: the bus outlives
    // both of its users.
    test::TDbusDaemon daemon;
    TConfiguration config;
    AddChannel(config, "v2c", SNMP_V2C);
    // Write-only tags are never read: every packet the device sends is a SET.
    const std::string setter = Device("Setter", "v2c",
                                      Tag("MacW", TSnmpAgent::kMacOID, 4, 1, 8, "snmp/setter/mac", true) +
                                          Tag("TextW", TSnmpAgent::kStringOID, 4, 0, 8, "snmp/setter/text", true));
    const std::string path =
        SaveConfiguration(config, setter + Device("Reader", "v2c", Tag("MAC", TSnmpAgent::kMacOID, 4, 1, 8, "snmp/mac")));
    ASSERT_TRUE(Client.Connect(Broker.Port()));
    ASSERT_TRUE(Client.Subscribe("snmp/#", 0));

    // The service is started by hand here, not through StartService, because it, the registration
    // run and the client must share one environment that names this test's bus.
    test::TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), Notify.Path());
    env["QUARN_DBUS_ADDRESS"] = daemon.Address();
    env["QUARN_DBUS_SERVICE_DIR"] = daemon.ServiceDir();
    // Registration has to finish before the client starts, as the client asks for the server by
    // the name "Quarnhost.QuarnServer.1".
    test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, env, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    test::THostProcess service(QUARNHOST_PATH, {"-CONFIG:" + path}, env, FRoot.File("out"));
    ASSERT_EQ(Notify.Next(kWaitMs), "READY=1") << service.Stderr();
    // Proves that the agent answers and the address can be read, and gives the value the last
    // check compares with.
    EXPECT_TRUE(WaitLast("snmp/mac", "00-1A-2B"));

    const std::string output = FRoot.File("client");
    const std::string commands = FRoot.File("commands");
    std::string script;
    // The file holds every command so far, not just the new one. It is written under another name
    // and renamed over the old, so the client finds either the previous script or the complete new
    // one, never half a line.
    const auto command = [&](const std::string& line) {
        script += line + "\n";
        test::WriteFile(commands + ".new", script);
        std::filesystem::rename(commands + ".new", commands);
    };
    // Returns as soon as some line with this start exists, and an empty string on time-out. For a
    // command given a second time it would at once return the first answer, which is why the
    // second write and the second read below are awaited in other ways.
    const auto waitLine = [&](const std::string& start) {
        std::string found;
        WaitFor([&] {
            std::istringstream in(test::ReadFile(output));
            for (std::string line; std::getline(in, line);)
                if (line.starts_with(start))
                    found = line;
            return !found.empty();
        });
        return found;
    };
    test::WriteFile(commands, "");
    std::vector<std::string> clientEnv;
    // The notification socket is left out of the client's environment, since it serves the
    // service's own report of readiness.
    for (const auto& [name, value] : env)
        if (name != "NOTIFY_SOCKET")
            clientEnv.push_back(name + "=" + value);
    test::TPeerProcess client;
    ASSERT_TRUE(client.Start({OPC_GROUP_CLIENT_PATH, "Quarnhost.QuarnServer.1", output, commands}, clientEnv,
                             output + ".err", true, [&] { return !waitLine("ready").empty(); }))
        << test::ReadFile(output + ".err");

    // Items are addressed by their place in this list, from 1: "write g 1" goes to MacW and "write
    // g 2" to TextW.
    command("group g 100 0 Setter.G.MacW Setter.G.TextW");
    EXPECT_EQ(waitLine("group g "), "group g 00000000 00000000 00000000 00000000 advise 00000000");
    // The counter belongs to "Setter" alone, so the reads that "Reader" makes on the same channel
    // do not raise it.
    command("group s 100 0 Setter.System.SentPackets");
    EXPECT_EQ(waitLine("group s "), "group s 00000000 00000000 00000000 advise 00000000");
    command("write g 1 00-1A-2B-3C");
    EXPECT_EQ(waitLine("write g "), "write g 00000001 80004005") << "S_FALSE, the item E_FAIL";
    command("read s device");
    EXPECT_TRUE(waitLine("read s device ").starts_with("read s device 00000000 1=0/192/")) << "nothing was sent";
    // The counterpart of the refusal: a plain text write through the same device and group does go
    // out, so the count of 0 before it was due to the MAC form and not to a device unable to
    // write.
    command("write g 2 xyz");
    // Waits for the second answer by counting lines; the whole output is read again at each poll,
    // so the count starts from 0 each time.
    ASSERT_TRUE(WaitFor([&] {
        std::istringstream in(test::ReadFile(output));
        size_t writes = 0;
        for (std::string line; std::getline(in, line);)
            writes += line.starts_with("write g ");
        return writes == 2;
    }));
    EXPECT_NE(test::ReadFile(output).find("write g 00000000 00000000\n"), std::string::npos) << "the text form is sent";
    command("read s device");
    // One packet after two writes: the accepted one was sent, and the refused one added nothing
    // even later. The slash after the number keeps a count such as 10 from matching.
    EXPECT_TRUE(WaitFor([&] { return test::ReadFile(output).find("read s device 00000000 1=1/192/") != std::string::npos; }))
        << test::ReadFile(output);
    EXPECT_TRUE(Agent.ScriptSets().empty()) << "no SET reached the MAC object: " << ::testing::PrintToString(Agent.ScriptSets());
    EXPECT_EQ(Last("snmp/mac"), "00-1A-2B");

    // The client leaves while the service still runs, and then the service is told to stop.
    command("quit");
    client.Stop(kWaitMs);
    ASSERT_TRUE(service.Signal(SIGTERM));
    EXPECT_EQ(service.Wait(kWaitMs), 0) << service.Stderr();
}

} // namespace quarn
