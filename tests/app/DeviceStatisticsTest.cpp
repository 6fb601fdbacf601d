// The real Quarnhost service polling a Modbus TCP device: the device's
// packet counters reach an MQTT broker as they change, and a client's
// "Reset" command sent through the broker clears them.
#include "tests/app/HostProcess.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/NetPeers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quarn {

namespace {

// Runs the service as its own process between a simulated PLC and a broker, and judges it by what
// a test client sees on the broker. AnswerReads plays the PLC, so polls succeed and the
// good-packet counter rises; WaitFor polls the client's recorded messages and Number makes their
// payloads comparable. The peers start first because their ports go into the configuration file.
constexpr int kWaitMs = 20000; // generous: the machine may be busy with other tests

using test::TBytes;

// Answers every Modbus TCP read of holding registers with zeros.
void AnswerReads(test::TTcpDevicePeer& peer, const TBytes& bytes)
{
    // One call may carry several requests back to back, so the loop steps from frame to frame.
    // Twelve bytes is a whole read request: 7 of header, the function code, a 2-byte address and a
    // 2-byte count. A shorter tail is dropped, not kept for the next call.
    for (size_t at = 0; at + 12 <= bytes.size();) {
        const size_t length = (size_t{bytes[at + 4]} << 8) | bytes[at + 5];
        if (length < 2 || at + 6 + length > bytes.size())
            return;
        if (bytes[at + 7] == 3) {
            const uint8_t count = bytes[at + 11];
            // The request's first eight bytes are reused, so the answer repeats its transaction
            // id, unit and function code. For a count of 2 the length becomes 3 + 4 = 7 and the
            // frame 8 + 1 + 4 = 13 bytes, which is 6 + 7.
            TBytes answer(bytes.begin() + at, bytes.begin() + at + 8);
            answer[4] = 0;
            answer[5] = static_cast<uint8_t>(3 + 2 * count);
            answer.push_back(static_cast<uint8_t>(2 * count));
            answer.resize(answer.size() + 2 * count, 0);
            peer.Write(answer);
        }
        at += 6 + length;
    }
}

bool WaitFor(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int Number(const std::string& text)
{
    // Text that does not start with a number, the empty one included, gives -1, which fails the
    // waits below.
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return -1;
    }
}

TEST(DeviceStatistics, CountersReachTheBrokerAndAResetFromTheBrokerClearsThem)
{
    test::TempDir root;
    test::TMosquittoBroker broker;
    test::TTcpDevicePeer plc(false, AnswerReads);
    test::TMqttTestClient client;
    ASSERT_TRUE(client.Connect(broker.Port()));
    ASSERT_TRUE(client.Subscribe("plant/#", 0));

    const std::string config = root.File("plant.cfx");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // service opens it.
    std::ofstream(config)
        << "<?xml version=\"1.0\"?><root><channels><channel type=\"ethernet\" name=\"Line\" host=\"127.0.0.1\" port=\""
        << plc.Port() << "\" recperiod=\"100\" timeout=\"500\" delay=\"0\" interval=\"5\"/></channels>"
        << "<mqttbrokers><broker name=\"Цех\" host=\"127.0.0.1\" port=\"" << broker.Port()
        << "\" id=\"quarn-statistics-test\" reconect_period=\"100\"/></mqttbrokers><groups/><devices>"
        << "<device type=\"modbus\" name=\"PLC\" channel=\"Line\" id=\"1\" writepoll=\"0\">"
        << "<groups><group name=\"G\" parent=\"\"/></groups>"
        << "<tags><tag name=\"Level\" type=\"18\" group=\"G\" addr=\"0\" space=\"2\" period=\"100\" rperiod=\"100\"/></tags>"
        << "<systemtags><tag name=\"GoodPackets\" broker=\"Цех\" topic=\"plant/good\" publish=\"1\" mqtt_type=\"8\"/>"
        << "<tag name=\"Reset\" broker=\"Цех\" topic=\"plant/reset\" subscribe=\"1\" mqtt_type=\"8\"/></systemtags>"
        << "</device></devices></root>";
    std::filesystem::create_directories(root.File("xdg"));
    // No display: the service in the foreground.
    test::THostProcess host(QUARNHOST_PATH, {"-CONFIG:" + config},
                            {{"PATH", "/usr/bin:/bin"},
                             {"HOME", root.Path()},
                             {"QUARN_DATA_DIR", root.File("data")},
                             {"QUARN_RUN_DIR", root.File("run")},
                             {"QUARN_UNIT_DIR", root.File("units")},
                             {"QUARN_DBUS_POLICY_DIR", root.File("system.d")},
                             {"QUARN_DBUS_INTERFACES_DIR", root.File("interfaces")},
                             {"XDG_RUNTIME_DIR", root.File("xdg")}},
                            root.File("host"));

    // Every good answer is reported: the count climbs one by one.
    ASSERT_TRUE(WaitFor([&] { return Number(client.LastPayload("plant/good")) >= 5; })) << host.Stderr();
    // -1 means no count seen yet, so the first may have any value; after that 3 must be followed
    // by 4.
    int previous = -1;
    for (const auto& message : client.Messages()) {
        if (message.Topic != "plant/good")
            continue;
        if (previous >= 0) {
            EXPECT_EQ(Number(message.Payload), previous + 1);
        }
        previous = Number(message.Payload);
    }

    ASSERT_TRUE(client.Publish("plant/reset", "true"));
    // Searches the whole history: at a 100 ms poll the 0 may soon be followed by 1, and the last
    // payload would miss it.
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& message : client.Messages())
            if (message.Topic == "plant/good" && Number(message.Payload) == 0)
                return true;
        return false;
    }));
    // ... and counts again from there.
    EXPECT_TRUE(WaitFor([&] {
        const int count = Number(client.LastPayload("plant/good"));
        return count >= 1 && count < previous + 100;
    }));
    EXPECT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0);
}

} // namespace

} // namespace quarn
