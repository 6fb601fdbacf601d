// The main road both ways, as the engine runs it: a libmodbus TCP server
// read by a Modbus device, its values published to a local mosquitto, and
// messages of another client written back to the server's registers; the
// MQTT device alongside. The configuration goes through a saved file.
#include "engine/MQTTPublisher.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/DeviceLock.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppSettings.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/MainThreadQueue.h"
#include "platform/opc/OpcConstants.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/mqtt/MQTTBrokerTestSupport.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pugixml.hpp>
#include <thread>

namespace quarn {

namespace {

using test::TMosquittoBroker;
using test::TMqttTestClient;
using test::WaitUntil;

constexpr int kWaitMs = 10000;

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string text;
    for (const int b : bytes)
        text += static_cast<char>(b);
    return text;
}

// The payloads another client saw on a topic.
std::vector<std::string> Payloads(const TMqttTestClient& client, const std::string& topic)
{
    std::vector<std::string> payloads;
    for (const auto& message : client.Messages())
        if (message.Topic == topic)
            payloads.push_back(message.Payload);
    return payloads;
}

// Takes the device lock again and again on its own thread and keeps the
// longest wait.
class TDeviceLockProbe {
public:
    TDeviceLockProbe()
        : FThread([this] {
              while (!FStop.load()) {
                  const auto start = std::chrono::steady_clock::now();
                  {
                      TDeviceLockGuard lock;
                  }
                  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count();
                  FLongest.store(std::max<long long>(FLongest.load(), waited));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~TDeviceLockProbe()
    {
        FStop.store(true);
        FThread.join();
    }
    long long LongestMs() const { return FLongest.load(); }

private:
    std::atomic<bool> FStop{false};
    std::atomic<long long> FLongest{0};
    std::thread FThread;
};

class MQTTEndToEnd : public ::testing::Test {
protected:
    MQTTEndToEnd() { State.SetEngine(&Config); }
    ~MQTTEndToEnd() override
    {
        if (State.ProcessThreadRunning())
            State.StopSequence();
    }

    // One TCP channel to the server, one Modbus device "PLC" with Tags,
    // one MQTT device "Topics" with MqttTags, and the broker "Цех"; saved
    // and read back as a user's configuration is.
    void Configure(uint32_t publishPeriod, int64_t reconnectPeriod, const std::string& tags,
                   const std::string& mqttTags)
    {
        const std::string xml =
            "<root><mqttbrokers><broker name=\"Цех\" host=\"127.0.0.1\" port=\"" + std::to_string(Server.Port()) +
            "\" id=\"quarn-e2e-" + std::to_string(getpid()) + "\" reconect_period=\"" +
            std::to_string(reconnectPeriod) + "\" publishperiod=\"" + std::to_string(publishPeriod) +
            "\"/></mqttbrokers>"
            "<device type=\"modbus\" name=\"PLC\" channel=\"Main\" id=\"1\" writepoll=\"0\">"
            "<groups><group name=\"G\" parent=\"\"/></groups><blocks><block name=\"Defaults\" period=\"50\" "
            "rperiod=\"50\" trycount=\"1\" trydelay=\"1000\" startreg=\"9000\" count=\"1\" cmd=\"3\" "
            "fixed=\"true\"/></blocks><tags>" + tags + "</tags></device>"
            "<device type=\"mqtt\" name=\"Topics\" broker=\"Цех\"><groups><group name=\"G\" parent=\"\"/></groups>"
            "<tags>" + mqttTags + "</tags></device></root>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        auto* channel = new TEthernetChannel;
        channel->SetName("Main");
        channel->SetHost("127.0.0.1");
        channel->SetPort(Plc.Port());
        channel->SetReconnectPeriod(100);
        channel->SetTimeout(300);
        channel->SetInterval(5);
        channel->SetDelay(0);
        Config.Channels().Add(channel);
        Config.MQTTBrokers()->LoadSettings(doc.child("root").child("mqttbrokers"));
        for (pugi::xml_node element : doc.child("root").children("device")) {
            std::unique_ptr<TDevice> device = Config.CreateDevice(std::string(element.attribute("type").value()));
            ASSERT_NE(device, nullptr);
            device->SetChannelsList(&Config.Channels());
            device->LoadSettings(element);
            Config.Devices().Add(device.release());
        }
        const std::string path = Dir.File("plant.cfx");
        Config.SaveConfig(path);
        Config.LoadConfig(path);
        ASSERT_EQ(Config.ErrorMessage(), "");
    }

    TTag& Tag(const std::string& device, const std::string& name)
    {
        TDevice* owner = Config.Devices().GetDevice(Config.Devices().FindDeviceByFullName(device));
        for (int i = 0; owner && i < owner->Tags().Count(); ++i)
            if (owner->Tags().GetItem(i)->Name() == name)
                return *owner->Tags().GetItem(i);
        throw std::runtime_error("no tag " + device + "." + name);
    }
    uint16_t* Registers() { return Plc.Mapping()->tab_registers; }

    bool Init = (InitMQTTLibrary(), RegisterModbusDriver(), true);
    test::TAppLogCapture Log;
    test::TempDir Dir;
    TMosquittoBroker Server;
    // Up to the block the device stores its defaults in.
    test::TLibmodbusTCPServer Plc{1, 0, 9100};
    TAppState State{CreateMainThreadQueue()};
    TConfiguration Config;
};

const char kMqtt[] = "broker=\"Цех\" ";

} // namespace

// A register read from the server reaches a subscriber as the exact bytes
// of the tag's MQTT type and byte order, at once when it changes and again
// every publish period; a message on a subscribed topic is written to the
// server's register.
TEST_F(MQTTEndToEnd, RegistersReachSubscribersAndMessagesReachRegisters)
{
    Registers()[0] = 0x4120; // 10.0 as a float, most significant word first
    Registers()[1] = 0x0000;
    Configure(300, 200,
              std::string("<tag name=\"Level\" type=\"4\" group=\"G\" addr=\"0\" space=\"2\" format=\"") +
                  std::to_string(int(mf_3210)) + "\" " + kMqtt +
                  "topic=\"plant/level\" publish=\"1\" mqtt_type=\"4\" mqtt_format=\"2\"/>"
                  "<tag name=\"Set\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\" format=\"2\" " + kMqtt +
                  "topic=\"plant/set\" subscribe=\"1\" mqtt_type=\"18\" mqtt_format=\"1\" mqtt_subqos=\"1\"/>",
              "");
    TMqttTestClient other;
    ASSERT_TRUE(other.Connect(Server.Port()));
    ASSERT_TRUE(other.Subscribe("plant/level", 0));

    State.StartSequence(true);
    ASSERT_TRUE(other.WaitMessages("plant/level", 1, kWaitMs));
    EXPECT_EQ(Payloads(other, "plant/level").front(), Bytes({0x41, 0x20, 0x00, 0x00}));

    Registers()[0] = 0x42C8; // 100.0
    ASSERT_TRUE(WaitUntil([&] { return Payloads(other, "plant/level").back() == Bytes({0x42, 0xC8, 0, 0}); },
                          kWaitMs));

    // Unchanged, it goes out again every 300 ms.
    const size_t before = Payloads(other, "plant/level").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const std::vector<std::string> after = Payloads(other, "plant/level");
    EXPECT_GE(after.size() - before, 3u);
    EXPECT_LE(after.size() - before, 6u);
    EXPECT_EQ(after.back(), Bytes({0x42, 0xC8, 0, 0}));

    // 1337 as a Word, least significant byte first.
    ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("Sending SUBACK to quarn-e2e-") > 0; }, kWaitMs));
    ASSERT_TRUE(other.Publish("plant/set", Bytes({0x39, 0x05}), 1));
    ASSERT_TRUE(WaitUntil([&] { return Registers()[10] == 1337; }, kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return Tag("PLC", "Set").Value() == Variant(static_cast<unsigned short>(1337)); },
                          kWaitMs));
    EXPECT_EQ(Log.Count("Запись значения 1337 в тег PLC.G.Set, источник MQTT"), 1u);
    State.StopSequence();
}

// The broker's echo of our own publish is not written back; a message of
// another client is. A value received again after a reconnection is written
// once more, a refused publish is logged once and counts as published, and
// an MQTT-device tag follows another client's messages.
TEST_F(MQTTEndToEnd, EchoesRetainedValuesRefusalsAndTheMQTTDevice)
{
    Registers()[20] = 7;
    // Scaled by 10: the echo of 70 would come back as a write of raw 7.
    Configure(0, 1500,
              std::string("<tag name=\"Loop\" type=\"18\" group=\"G\" addr=\"20\" space=\"2\" format=\"2\" "
                          "scale=\"1\" minraw=\"0\" maxraw=\"100\" mineu=\"0\" maxeu=\"1000\" ") +
                  kMqtt + "topic=\"plant/loop\" publish=\"1\" subscribe=\"1\" mqtt_type=\"18\"/>"
                  "<tag name=\"Bad\" type=\"18\" group=\"G\" addr=\"21\" space=\"2\" format=\"2\" " + kMqtt +
                  "topic=\"plant/+\" publish=\"1\" mqtt_type=\"18\"/>"
                  "<tag name=\"Hold\" type=\"18\" group=\"G\" addr=\"30\" space=\"2\" format=\"2\" " + kMqtt +
                  "topic=\"plant/hold\" subscribe=\"1\" mqtt_type=\"18\"/>",
              "<tag name=\"Note\" group=\"G\" topic=\"plant/note\" subscribe=\"1\" mqtt_string_type=\"2\"/>");
    TMqttTestClient other;
    ASSERT_TRUE(other.Connect(Server.Port()));
    ASSERT_TRUE(other.Subscribe("plant/loop", 0));

    State.StartSequence(true);
    ASSERT_TRUE(other.WaitMessages("plant/loop", 1, kWaitMs));
    EXPECT_EQ(Payloads(other, "plant/loop").front(), Bytes({70, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Log.Count("в тег PLC.G.Loop, источник MQTT"), 0u) << "the echo is not written";
    EXPECT_EQ(Registers()[20], 7);

    // Later than 1000 ms after our publish, another client's value is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(other.Publish("plant/loop", Bytes({0xF4, 0x01}), 1)); // 500, raw 50
    ASSERT_TRUE(WaitUntil([&] { return Registers()[20] == 50; }, kWaitMs));

    // A publish the library refuses (a wildcard topic) is logged once and
    // counts as published: it is not tried again until the value changes.
    EXPECT_EQ(Log.Count("Ошибка при публикации тега \"PLC.G.Bad\""), 1u);
    EXPECT_NE(TMQTTPublisher::State(Tag("PLC", "Bad")).LastPublishTime, 0u);
    EXPECT_TRUE(VarSameValue(TMQTTPublisher::State(Tag("PLC", "Bad")).Value, Tag("PLC", "Bad").Value()));

    // The MQTT device's tag takes the texts of another client.
    TTag& note = Tag("Topics", "Note");
    EXPECT_EQ(note.Quality(), OPC_QUALITY_UNCERTAIN);
    ASSERT_TRUE(other.Publish("plant/note", "Насос 1 включён", 1));
    ASSERT_TRUE(WaitUntil([&] { return note.Quality() == OPC_QUALITY_GOOD; }, kWaitMs));
    EXPECT_EQ(note.Value(), Variant(std::string("Насос 1 включён")));

    // A value equal to the register's is written once, and not again...
    const std::string holdWrite = "Запись значения 5 в тег PLC.G.Hold, источник MQTT";
    ASSERT_TRUE(other.Publish("plant/hold", Bytes({5, 0}), 1));
    ASSERT_TRUE(WaitUntil([&] { return Tag("PLC", "Hold").Value() == Variant(static_cast<unsigned short>(5)); },
                          kWaitMs));
    ASSERT_TRUE(other.Publish("plant/hold", Bytes({5, 0}), 1));
    ASSERT_TRUE(other.Publish("plant/note", "sync", 1));
    ASSERT_TRUE(WaitUntil([&] { return note.Value() == Variant(std::string("sync")); }, kWaitMs));
    EXPECT_EQ(Log.Count(holdWrite), 1u);
    EXPECT_EQ(Registers()[30], 5);

    // ...until the broker restarts: the same value, retained for us, is
    // written once more, as the value last sent was forgotten.
    Server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return note.Quality() == OPC_QUALITY_NOT_CONNECTED; }, kWaitMs));
    Server.Restart();
    TMqttTestClient retainer;
    ASSERT_TRUE(retainer.Connect(Server.Port()));
    ASSERT_TRUE(retainer.Publish("plant/hold", Bytes({5, 0}), 1, true));
    // Reading the log restarts it: it is read once, after things settled.
    ASSERT_TRUE(WaitUntil([&] { return note.Quality() == OPC_QUALITY_UNCERTAIN; }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("r1, m0, 'plant/hold'") > 0; }, kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Log.Count(holdWrite), 2u);
    EXPECT_EQ(Registers()[30], 5);
    State.StopSequence();
}

// 10,000 messages at once: every one is applied or dropped with its log
// line, the device never holds more than 32 tasks, the device lock is
// never held for long, and the register ends with the last value sent.
TEST_F(MQTTEndToEnd, AFloodOfMessagesIsAbsorbed)
{
    AppSettings().disablewriteinfo = true;
    Configure(0, 200,
              std::string("<tag name=\"Set\" type=\"18\" group=\"G\" addr=\"10\" space=\"2\" format=\"2\" ") +
                  kMqtt + "topic=\"plant/set\" subscribe=\"1\" mqtt_type=\"18\"/>",
              "");
    State.StartSequence(true);
    ASSERT_TRUE(WaitUntil([&] { return Server.LogCount("Sending SUBACK to quarn-e2e-") > 0; }, kWaitMs));
    TDevice* device = Config.Devices().GetDevice(Config.Devices().FindDeviceByFullName("PLC"));

    TMqttTestClient other;
    ASSERT_TRUE(other.Connect(Server.Port()));
    std::atomic<int> most{0};
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching.load()) {
            most.store(std::max(most.load(), device->WriteTasksCount()));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // A failed assertion below leaves the test early: the watcher must still end.
    struct TStopWatcher {
        std::atomic<bool>& Watching;
        std::thread& Watcher;
        ~TStopWatcher()
        {
            Watching.store(false);
            if (Watcher.joinable())
                Watcher.join();
        }
    } stopWatcher{watching, watcher};
    long long longestLockWait = 0;
    {
        TDeviceLockProbe probe;
        for (int i = 1; i <= 10000; ++i)
            ASSERT_TRUE(other.Publish("plant/set", Bytes({i & 0xFF, (i >> 8) & 0xFF}), i == 10000 ? 1 : 0));
        ASSERT_TRUE(WaitUntil([&] { return Registers()[10] == 10000; }, 30000));
        longestLockWait = probe.LongestMs();
    }
    watching.store(false);
    watcher.join();
    EXPECT_LE(most.load(), 32);
    EXPECT_LT(longestLockWait, 500);
    State.StopSequence();
    AppSettings().disablewriteinfo = false;
}

} // namespace quarn
