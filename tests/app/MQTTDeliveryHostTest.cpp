// Quarnhost as a service between field devices and a real mosquitto, where
// delivery can go wrong: a broker that stops reading while values pour in,
// a broker that goes away while a value changes, a broker that drops the
// connection for one tag, messages far too large, a flood of messages for a
// device that cannot write them as fast, a broker that refuses the password
// until it knows it, and the read-only topics of the MQTT device as an OPC
// client sees them.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/app/HostConfiguration.h"
#include "tests/app/HostProcess.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/support/DbusDaemon.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

constexpr int kWaitMs = 30000; // generous: the machine may be busy with other tests

const char kCapFull[] = "Цех (127.0.0.1) - Очередь неотправленных сообщений заполнена (ждут отправки: ";
const char kResumed[] = "Цех (127.0.0.1) - Отправка сообщений возобновлена, не отправлено значений: ";
const char kConnected[] = "Цех (127.0.0.1) - Успешное подключение к брокеру";

std::vector<std::string> StartingWith(const std::vector<std::string>& texts, const std::string& start)
{
    std::vector<std::string> found;
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(found),
                 [&](const std::string& text) { return text.starts_with(start); });
    return found;
}

size_t CountOf(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// Register tags of a Modbus device, each published to its own topic.
std::string RegisterTags(int count, const std::string& topicPrefix)
{
    std::string tags;
    for (int r = 0; r < count; ++r)
        tags += "<tag name=\"r" + std::to_string(r) + "\" type=\"18\" group=\"G\" addr=\"" + std::to_string(r) +
                "\" space=\"2\" format=\"2\" broker=\"Цех\" topic=\"" + topicPrefix + std::to_string(r) +
                "\" publish=\"1\" mqtt_type=\"18\"/>";
    return tags;
}

// The blocks planned for the tags are read every PeriodMs.
std::string ModbusDevice(const std::string& name, const std::string& channel, int periodMs, const std::string& tags)
{
    const std::string period = std::to_string(periodMs);
    return "<device type=\"modbus\" name=\"" + name + "\" channel=\"" + channel +
           "\" id=\"1\" writepoll=\"0\" regsbreak=\"10\"><groups><group name=\"G\" parent=\"\"/></groups>"
           "<blocks><block name=\"Defaults\" period=\"" + period + "\" rperiod=\"" + period +
           "\" trycount=\"1\" trydelay=\"200\" startreg=\"1000\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks>"
           "<tags>" + tags + "</tags></device>";
}

// A Word published least significant byte first.
std::string WordPayload(uint16_t value)
{
    return std::string({static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}

class MQTTDeliveryHostTest : public ::testing::Test {
protected:
    MQTTDeliveryHostTest()
    {
        InitMQTTLibrary();
        RegisterModbusDriver();
        std::filesystem::create_directories(FRoot.File("xdg"));
        chmod(FRoot.File("xdg").c_str(), 0700);
        std::filesystem::create_directories(Data());
    }
    ~MQTTDeliveryHostTest() override
    {
        if (FHost) {
            FHost->Signal(SIGTERM);
            FHost->Wait(kWaitMs);
        }
    }

    std::string Data() const { return FRoot.File("data"); }
    std::vector<std::string> Log() const { return test::AppLogTexts(Data()); }
    // The last lines of the log, one a line.
    std::string LogDump() const
    {
        const std::vector<std::string> log = Log();
        std::string text;
        for (size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i)
            text += log[i] + "\n";
        return text;
    }

    // The broker "Цех" at Port with the given extra attributes, and Devices.
    std::string SavePlant(TConfiguration& config, uint16_t port, const std::string& devices)
    {
        const std::string path = FRoot.File("plant.cfx");
        test::SaveHostConfiguration(config, port, "quarn-delivery-" + std::to_string(getpid()), devices, path);
        return path;
    }
    test::TEnvironment Env() const { return test::ServiceEnvironment(FRoot.Path(), Data(), FNotify.Path()); }
    // BrokerLines: the broker's own lines also go to the program's log.
    // Settings: more elements of the settings file.
    void StartService(const std::string& plant, bool brokerLines = false, const test::TEnvironment& extra = {},
                      const std::string& settings = {})
    {
        test::WriteFile(Data() + "/settings.xml", std::string("<root><savemqtt>") + (brokerLines ? "true" : "false") +
                                                      "</savemqtt>" + settings + "</root>");
        test::TEnvironment env = Env();
        env.insert(extra.begin(), extra.end());
        FHost = std::make_unique<test::THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + plant}, env,
                                                     FRoot.File("out"));
        ASSERT_EQ(FNotify.Next(kWaitMs), "READY=1") << FHost->Stderr();
    }
    void StopService()
    {
        ASSERT_TRUE(FHost->Signal(SIGTERM));
        EXPECT_EQ(FHost->Wait(kWaitMs), 0) << FHost->Stderr();
        FHost.reset();
    }
    bool WaitForLine(const std::string& text) const { return test::WaitForLogText(Data(), text, kWaitMs); }
    bool WaitForLineCount(const std::string& text, size_t count) const
    {
        return test::WaitUntil([&] { return CountOf(Log(), text) >= count; }, kWaitMs);
    }

    test::TempDir FRoot;
    test::TNotifyListener FNotify{FRoot.File("notify")};
    std::unique_ptr<test::THostProcess> FHost;
};

} // namespace

// Register values change at every answer; the broker stops reading. The
// unsent messages reach their cap: one line says so with how many wait, and
// once the broker reads again one line says how many values were not sent.
// The values held back meanwhile are sent then: a subscriber ends with the
// last value of the registers.
TEST_F(MQTTDeliveryHostTest, TheUnsentCapSaysWhenItFillsAndWhenSendingResumes)
{
    test::TMosquittoBroker server({}, false);
    std::atomic<uint16_t> counter{1};
    std::atomic<bool> changing{true};
    test::TScriptedTCPPeer plc([&](test::TScriptedTCPPeer& peer, const test::TBytes& request) {
        if (request.size() < 12 || request[7] != 3)
            return;
        const uint16_t id = static_cast<uint16_t>(request[0] | request[1] << 8);
        const int count = request[10] << 8 | request[11];
        const uint16_t value = changing ? counter.fetch_add(1) : counter.load();
        test::TBytes pdu = {1, 3, static_cast<uint8_t>(2 * count)};
        for (int i = 0; i < count; ++i) {
            pdu.push_back(static_cast<uint8_t>(value >> 8));
            pdu.push_back(static_cast<uint8_t>(value & 0xFF));
        }
        peer.Write(test::TCPFrame(id, pdu));
    });
    // Long topics fill the socket buffers with fewer messages.
    const std::string prefix = "cap/" + std::string(200, 'x') + "/";
    constexpr int kTags = 500;
    TConfiguration config;
    test::AddTcpChannel(config, "Сеть", plc.Port(), 1000, 5);
    const std::string plant = SavePlant(config, server.Port(), ModbusDevice("PLC", "Сеть", 10, RegisterTags(kTags, prefix)));

    test::TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    const std::string last = prefix + std::to_string(kTags - 1);
    ASSERT_TRUE(watcher.Subscribe(last, 0));
    ASSERT_NO_FATAL_FAILURE(StartService(plant));
    ASSERT_TRUE(watcher.WaitMessages(last, 3, kWaitMs)) << LogDump();

    server.Freeze();
    const bool filled = test::WaitUntil([&] { return !StartingWith(Log(), kCapFull).empty(); }, 120000);
    // The last values, held back while the broker reads nothing.
    changing = false;
    const uint16_t final = counter.load();
    const size_t answered = plc.Requests().size();
    ASSERT_TRUE(test::WaitUntil([&] { return plc.Requests().size() >= answered + 20; }, kWaitMs));
    server.Thaw();
    ASSERT_TRUE(filled) << LogDump();
    ASSERT_TRUE(test::WaitUntil([&] { return !StartingWith(Log(), kResumed).empty(); }, kWaitMs)) << LogDump();
    EXPECT_TRUE(test::WaitUntil([&] { return watcher.LastPayload(last) == WordPayload(final); }, kWaitMs))
        << "the held value reaches the subscriber";
    StopService();

    const std::vector<std::string> log = Log();
    const std::vector<std::string> full = StartingWith(log, kCapFull);
    const std::vector<std::string> resumed = StartingWith(log, kResumed);
    ASSERT_EQ(full.size(), 1u) << LogDump();
    ASSERT_EQ(resumed.size(), 1u) << LogDump();
    EXPECT_EQ(full[0].substr(std::string(kCapFull).size()),
              "20000), новые значения тегов не отправляются до её освобождения");
    EXPECT_GT(std::stoll(resumed[0].substr(std::string(kResumed).size())), 0) << resumed[0];
}

// 2,000 registers that never change, and one more whose topic is so long
// that mosquitto drops the connection for its message. Every other value
// reaches a subscriber although the dropped connections took many of them
// along; the tag is held back after three losses in a row, with one line
// that names it, its topic and the broker, and the connection then stays.
// Every loss is in the program's log, the broker's own lines being off.
TEST_F(MQTTDeliveryHostTest, ABrokerThatDropsTheConnectionForOneTagLosesNoOtherValue)
{
    test::TMosquittoBroker server({}, false, "max_packet_size 2000\n");
    constexpr int kTags = 2000;
    test::TLibmodbusTCPServer plc(1, 0, 1100 + kTags);
    for (int r = 0; r <= kTags; ++r)
        plc.Mapping()->tab_registers[r] = static_cast<uint16_t>(r);
    const std::string longTopic = "drop/" + std::string(3000, 'x');
    TConfiguration config;
    test::AddTcpChannel(config, "Сеть", plc.Port(), 1000, 5);
    const std::string plant = SavePlant(
        config, server.Port(),
        ModbusDevice("PLC", "Сеть", 100,
                     RegisterTags(kTags, "drop/") + "<tag name=\"big\" type=\"18\" group=\"G\" addr=\"" +
                         std::to_string(kTags) + "\" space=\"2\" format=\"2\" broker=\"Цех\" topic=\"" + longTopic +
                         "\" publish=\"1\" mqtt_type=\"18\"/>"));
    test::TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("drop/#", 0));
    ASSERT_NO_FATAL_FAILURE(StartService(plant));

    const std::string held = "Цех (127.0.0.1) - Соединение с брокером 3 раза подряд потеряно после публикации тега "
                             "\"PLC.G.big\" в топик \"" + longTopic +
                             "\": тег не публикуется, пока не изменятся его значение, топик или настройки брокера";
    const std::string loss = "Цех (127.0.0.1) - Отключение от брокера (reason is ";
    const auto allArrived = [&] {
        for (int r = 0; r < kTags; ++r)
            if (watcher.LastPayload("drop/" + std::to_string(r)) != WordPayload(static_cast<uint16_t>(r)))
                return false;
        return true;
    };
    ASSERT_TRUE(WaitForLine(held)) << LogDump();
    ASSERT_TRUE(test::WaitUntil(allArrived, kWaitMs)) << LogDump();
    const size_t losses = StartingWith(Log(), loss).size();
    EXPECT_GE(losses, 3u) << LogDump();

    // The connection stays: a changed register goes out with no loss meanwhile.
    plc.Mapping()->tab_registers[7] = 777;
    ASSERT_TRUE(test::WaitUntil([&] { return watcher.LastPayload("drop/7") == WordPayload(777); }, kWaitMs));
    StopService();
    const std::vector<std::string> log = Log();
    EXPECT_EQ(StartingWith(log, loss).size(), losses) << LogDump();
    EXPECT_EQ(CountOf(log, held), 1u);
    EXPECT_EQ(server.LogCount("disconnected due to oversize packet"), losses);
}

// A publisher in a loop on a topic whose register the device cannot write
// as fast (100,000 messages in 20 s with QUARN_SOAK=1, a fifth of that at
// the same rate otherwise): the values the device has no room for are told
// in one line with their count, not in a line each; the program keeps up
// and writes the value sent after the flood.
TEST_F(MQTTDeliveryHostTest, AFloodOfMessagesForAFullDeviceIsToldInOneLine)
{
    test::TMosquittoBroker server({}, false);
    test::TLibmodbusTCPServer plc(1, 0, 1100);
    TConfiguration config;
    test::AddTcpChannel(config, "Сеть", plc.Port(), 1000, 5);
    const std::string plant =
        SavePlant(config, server.Port(),
                  ModbusDevice("PLC", "Сеть", 1000,
                               "<tag name=\"Set\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\" format=\"2\" "
                               "broker=\"Цех\" topic=\"flood/set\" subscribe=\"1\" mqtt_type=\"18\"/>"));
    ASSERT_NO_FATAL_FAILURE(StartService(plant, false, {}, "<disablewriteinfo>true</disablewriteinfo>"));
    test::TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    // Subscribed once a value reaches the register (the broker logs no
    // subscriptions here: it would log every message of the flood too).
    ASSERT_TRUE(test::WaitUntil(
        [&] { return sender.Publish("flood/set", WordPayload(1), 1) && plc.Mapping()->tab_registers[10] == 1; },
        kWaitMs))
        << LogDump();
    const char* soak = std::getenv("QUARN_SOAK");
    const int seconds = soak && std::string(soak) == "1" ? 20 : 4;
    const int messages = seconds * 5000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < messages; ++i) {
        // Paced: the load of a publisher in a loop, not a burst the broker queues.
        const auto due = start + std::chrono::microseconds(static_cast<int64_t>(i) * 200);
        std::this_thread::sleep_until(due);
        ASSERT_TRUE(sender.Publish("flood/set", WordPayload(static_cast<uint16_t>(1000 + i % 50000)), 0));
    }
    // Sent again until written: the device may still be full when it comes.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return sender.Publish("flood/set", WordPayload(4321), 1) && plc.Mapping()->tab_registers[10] == 4321; },
        kWaitMs))
        << LogDump();
    // The burst is told when it is over, at the latest when the broker stops.
    StopService();

    const std::string limit = "Превышено максимальное количество запросов на присвоение в устройстве \"PLC\"";
    const std::vector<std::string> log = Log();
    const std::vector<std::string> lines = StartingWith(log, limit);
    ASSERT_EQ(lines.size(), 1u) << LogDump();
    const std::string count = ", источник MQTT, отброшено значений: ";
    ASSERT_TRUE(lines[0].starts_with(limit + count)) << lines[0];
    EXPECT_GT(std::stoll(lines[0].substr(limit.size() + count.size())), 0) << lines[0];
    EXPECT_LT(log.size(), 100u) << LogDump();
}

// Period 0: a value that changes while the broker is away is published once
// the broker is back (retained, so a subscriber that comes later sees it);
// a value that did not change is not published again.
TEST_F(MQTTDeliveryHostTest, AChangeMadeWhileTheBrokerWasAwayIsPublishedWhenItIsBack)
{
    test::TMosquittoBroker server;
    test::TLibmodbusTCPServer plc(1, 0, 10);
    plc.Mapping()->tab_registers[0] = 1;
    plc.Mapping()->tab_registers[1] = 5;
    TConfiguration config;
    test::AddTcpChannel(config, "Сеть", plc.Port(), 1000, 5);
    const std::string plant =
        SavePlant(config, server.Port(),
                  ModbusDevice("PLC", "Сеть", 50,
                               "<tag name=\"Moved\" type=\"18\" group=\"G\" addr=\"0\" space=\"2\" "
                               "broker=\"Цех\" topic=\"away/moved\" publish=\"1\" mqtt_retain=\"1\"/>"
                               "<tag name=\"Still\" type=\"18\" group=\"G\" addr=\"1\" space=\"2\" "
                               "broker=\"Цех\" topic=\"away/still\" publish=\"1\" mqtt_retain=\"1\"/>"));
    ASSERT_NO_FATAL_FAILURE(StartService(plant, true));
    {
        test::TMqttTestClient watcher;
        ASSERT_TRUE(watcher.Connect(server.Port()));
        ASSERT_TRUE(watcher.Subscribe("away/#", 0));
        ASSERT_TRUE(watcher.WaitMessages("away/moved", 1, kWaitMs)) << LogDump();
        ASSERT_TRUE(watcher.WaitMessages("away/still", 1, kWaitMs));
        EXPECT_EQ(watcher.LastPayload("away/moved"), WordPayload(1));
    }

    server.Kill();
    plc.Mapping()->tab_registers[0] = 2;
    const int served = plc.Served();
    ASSERT_TRUE(test::WaitUntil([&] { return plc.Served() >= served + 4; }, kWaitMs)) << "polled while away";
    server.Restart();
    const size_t restarted = server.LogText().size();
    ASSERT_TRUE(WaitForLineCount(kConnected, 2)) << LogDump();

    test::TMqttTestClient later;
    ASSERT_TRUE(later.Connect(server.Port()));
    ASSERT_TRUE(later.Subscribe("away/#", 0));
    ASSERT_TRUE(later.WaitMessages("away/moved", 1, kWaitMs)) << LogDump() << server.LogText();
    EXPECT_EQ(later.LastPayload("away/moved"), WordPayload(2));
    StopService();
    // What the program published since the broker came back.
    std::istringstream since(server.LogText().substr(restarted));
    std::vector<std::string> published;
    for (std::string line; std::getline(since, line);)
        if (line.find("Received PUBLISH from quarn-delivery-") != std::string::npos)
            published.push_back(line.substr(line.find('\'') + 1));
    ASSERT_EQ(published.size(), 1u) << ::testing::PrintToString(published);
    EXPECT_TRUE(published[0].starts_with("away/moved'")) << published[0];
}

// A message above the bound reaches no tag, is never copied and is logged
// once per topic and burst; an empty one and random bytes change nothing;
// a small one after them is written. A 16 MiB text to a topic that an MQTT
// device tag both publishes and subscribes is not published again.
TEST_F(MQTTDeliveryHostTest, OversizedMessagesAreDroppedWithOneLinePerTopicAndBurst)
{
    test::TMosquittoBroker server;
    TConfiguration config;
    const std::string plant = SavePlant(
        config, server.Port(),
        "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\" parent=\"\"/></groups>"
        "<tags><tag name=\"T\" type=\"3\" group=\"G\" broker=\"Цех\" topic=\"big/t\" subscribe=\"1\" "
        "mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_subqos=\"1\"/></tags></device>"
        "<device type=\"mqtt\" name=\"Dev\" broker=\"Цех\"><groups><group name=\"G\" parent=\"\"/></groups>"
        "<tags><tag name=\"Both\" group=\"G\" topic=\"dev/both\" publish=\"1\" subscribe=\"1\" "
        "mqtt_subqos=\"1\"/></tags></device>");
    ASSERT_NO_FATAL_FAILURE(StartService(plant, true));
    ASSERT_TRUE(WaitForLine(kConnected)) << LogDump();
    ASSERT_TRUE(test::WaitUntil([&] { return server.LogCount("Sending SUBACK to quarn-delivery-") >= 1; }, kWaitMs));

    test::TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    ASSERT_TRUE(sender.Subscribe("dev/both", 1));
    // Big enough to be refused, small enough that both arrive within one
    // burst on a busy machine.
    const std::string huge(4u << 20, '7');
    ASSERT_TRUE(sender.Publish("big/t", huge, 1, false, kWaitMs));
    ASSERT_TRUE(sender.Publish("big/t", huge, 1, false, kWaitMs));
    ASSERT_TRUE(sender.Publish("big/t", "", 1));
    std::mt19937 random(54);
    std::string noise(1000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    ASSERT_TRUE(sender.Publish("big/t", noise, 1));
    ASSERT_TRUE(sender.Publish("big/t", "8", 1));
    ASSERT_TRUE(WaitForLine("Запись значения 8 в тег Sim.G.T, источник MQTT")) << LogDump();

    ASSERT_TRUE(sender.Publish("dev/both", std::string(16u << 20, 'x'), 1, false, kWaitMs));
    ASSERT_TRUE(sender.Publish("dev/both", "ok", 1));
    ASSERT_TRUE(sender.WaitMessages("dev/both", 3, kWaitMs)) << LogDump();
    const std::vector<test::TMqttTestClient::TMessage> messages = sender.Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0].Payload.size(), 16u << 20);
    EXPECT_EQ(messages[1].Payload, "ok");
    EXPECT_EQ(messages[2].Payload, "ok") << "the tag published what it took, and nothing before it";
    StopService();

    const std::vector<std::string> log = Log();
    EXPECT_EQ(CountOf(log, "Цех (127.0.0.1) - Сообщение топика \"big/t\" размером 4194304 байт больше предела "
                           "1048576 байт и отброшено"),
              1u)
        << LogDump();
    EXPECT_EQ(CountOf(log, "Цех (127.0.0.1) - Сообщение топика \"dev/both\" размером 16777216 байт больше предела "
                           "1048576 байт и отброшено"),
              1u);
    EXPECT_EQ(StartingWith(log, "Запись значения").size(), 1u) << LogDump();
}

// A broker that refuses the password: each refusal is logged and followed
// by the disconnect step, and the broker is tried again after the reconnect
// period; once the broker knows the password the connection is made and
// values flow.
TEST_F(MQTTDeliveryHostTest, ABrokerThatRefusesThePasswordIsTriedAgainUntilItAccepts)
{
    test::TMosquittoBroker server(std::vector<test::TMqttUser>{{"other", "Other-pass-1"}});
    TConfiguration config;
    const std::string path = FRoot.File("plant.cfx");
    test::SaveHostConfiguration(
        config, server.Port(), "quarn-refused-" + std::to_string(getpid()),
        "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\" parent=\"\"/></groups>"
        "<tags><tag name=\"T\" type=\"3\" group=\"G\" broker=\"Цех\" topic=\"sim/t\" subscribe=\"1\" "
        "mqtt_type=\"8\" mqtt_string_type=\"2\" mqtt_subqos=\"1\"/></tags></device>",
        path);
    // The broker's user and password, set as the brokers editor would.
    {
        TConfiguration stored;
        ASSERT_NO_THROW(stored.LoadConfig(path));
        TMQTTBroker* broker = dynamic_cast<TMQTTBrokersList&>(*stored.MQTTBrokers()).GetItem(0);
        ASSERT_NE(broker, nullptr);
        broker->SetUser("quarn");
        broker->SetPassword("Quarn-pass-7");
        stored.SaveConfig(path);
    }
    ASSERT_NO_FATAL_FAILURE(StartService(path, true));
    const std::string refused = "Цех (127.0.0.1) - Брокер отклонил подключение: \"" + MQTTConnackText(5) + "\"";
    ASSERT_TRUE(WaitForLineCount(refused, 2)) << LogDump();
    EXPECT_EQ(CountOf(Log(), kConnected), 0u);

    server.AddUser({"quarn", "Quarn-pass-7"});
    ASSERT_TRUE(WaitForLine(kConnected)) << LogDump();
    ASSERT_TRUE(test::WaitUntil([&] { return server.LogCount("Sending SUBACK to quarn-refused-") >= 1; }, kWaitMs));
    test::TMqttTestClient sender;
    sender.SetCredentials("other", "Other-pass-1");
    ASSERT_TRUE(sender.Connect(server.Port()));
    ASSERT_TRUE(sender.Publish("sim/t", "9", 1));
    EXPECT_TRUE(WaitForLine("Запись значения 9 в тег Sim.G.T, источник MQTT")) << LogDump();
    StopService();
    const std::vector<std::string> log = Log();
    for (const std::string& line : log)
        EXPECT_EQ(line.find("Quarn-pass-7"), std::string::npos) << line;
    // Each refusal is followed by the disconnect step, then by the next
    // attempt; other threads' lines may come between them.
    std::vector<std::string> brokerLines;
    for (const std::string& line : log)
        if (line.starts_with("Цех (127.0.0.1) - "))
            brokerLines.push_back(line);
    for (size_t i = 0; i < brokerLines.size(); ++i) {
        if (brokerLines[i] != refused)
            continue;
        ASSERT_LT(i + 2, brokerLines.size());
        EXPECT_TRUE(brokerLines[i + 1].starts_with("Цех (127.0.0.1) - Отключение от брокера (reason is "))
            << brokerLines[i + 1];
        EXPECT_EQ(brokerLines[i + 2], "Цех (127.0.0.1) - Переподключение к брокеру");
    }
}

// The MQTT device's tags as an OPC client sees them over the bus: a tag
// that only subscribes is read-only (a write is refused and the received
// text stays); one that also publishes takes the write.
TEST_F(MQTTDeliveryHostTest, ASubscribeOnlyTagOfTheMQTTDeviceIsReadOnlyToOpcClients)
{
    test::TMosquittoBroker server;
    test::TDbusDaemon daemon;
    TConfiguration config;
    const std::string plant = SavePlant(
        config, server.Port(),
        "<device type=\"mqtt\" name=\"Dev\" broker=\"Цех\"><groups><group name=\"G\" parent=\"\"/></groups><tags>"
        "<tag name=\"Sub\" group=\"G\" topic=\"dev/sub\" subscribe=\"1\" mqtt_subqos=\"1\" mqtt_string_type=\"2\"/>"
        "<tag name=\"Both\" group=\"G\" topic=\"dev/both\" publish=\"1\" subscribe=\"1\" mqtt_subqos=\"1\"/>"
        "</tags></device>");
    const test::TEnvironment bus = {{"QUARN_DBUS_ADDRESS", daemon.Address()},
                                    {"QUARN_DBUS_SERVICE_DIR", daemon.ServiceDir()}};
    test::TEnvironment env = Env();
    env.insert(bus.begin(), bus.end());
    test::THostProcess registration(QUARNHOST_PATH, {"-REGSERVER"}, env, FRoot.File("reg"));
    ASSERT_EQ(registration.Wait(kWaitMs), 0) << registration.Stderr();
    ASSERT_NO_FATAL_FAILURE(StartService(plant, true, bus));
    ASSERT_TRUE(test::WaitUntil([&] { return server.LogCount("Sending SUBACK to quarn-delivery-") >= 1; }, kWaitMs));
    test::TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    ASSERT_TRUE(sender.Subscribe("dev/both", 1));
    ASSERT_TRUE(sender.Publish("dev/sub", "принято", 1));

    const std::string output = FRoot.File("client");
    const std::string commands = FRoot.File("commands");
    std::string script;
    const auto command = [&](const std::string& line) {
        script += line + "\n";
        test::WriteFile(commands + ".new", script);
        std::filesystem::rename(commands + ".new", commands);
    };
    const auto lines = [&] {
        std::istringstream in(test::ReadFile(output));
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    };
    const auto waitLine = [&](const std::string& start) {
        std::string found;
        test::WaitUntil(
            [&] {
                for (const std::string& line : lines())
                    if (line.starts_with(start))
                        found = line;
                return !found.empty();
            },
            kWaitMs);
        return found;
    };
    test::WriteFile(commands, "");
    std::vector<std::string> clientEnv;
    for (const auto& [name, value] : env)
        if (name != "NOTIFY_SOCKET")
            clientEnv.push_back(name + "=" + value);
    test::TPeerProcess client;
    ASSERT_TRUE(client.Start({OPC_GROUP_CLIENT_PATH, "Quarnhost.QuarnServer.1", output, commands}, clientEnv,
                             output + ".err", true, [&] { return !waitLine("ready").empty(); }))
        << test::ReadFile(output + ".err");

    command("group g 100 0 Dev.G.Sub Dev.G.Both");
    EXPECT_EQ(waitLine("group g "), "group g 00000000 00000000 00000000 00000000 advise 00000000");
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const std::vector<std::string> all = lines();
            return std::any_of(all.begin(), all.end(), [](const std::string& line) {
                return line.starts_with("cb g ") && line.find(" 1=принято/192/") != std::string::npos;
            });
        },
        kWaitMs))
        << test::ReadFile(output);
    command("validate g Dev.G.Sub");
    EXPECT_EQ(waitLine("validate g "), "validate g 00000000 00000000 8 1") << "readable only";
    command("write g 1 x");
    EXPECT_EQ(waitLine("write g "), "write g 00000001 C0040006") << "OPC_E_BADRIGHTS";
    command("write g 2 y");
    command("read g device");
    const std::string read = waitLine("read g device ");
    EXPECT_NE(read.find(" 1=принято/192/"), std::string::npos) << read;
    EXPECT_NE(read.find(" 2=y/192/"), std::string::npos) << read;
    ASSERT_TRUE(sender.WaitMessages("dev/both", 1, kWaitMs));
    EXPECT_EQ(sender.LastPayload("dev/both"), "y");
    command("quit");
    client.Stop(kWaitMs);
    StopService();
}

} // namespace quarn
