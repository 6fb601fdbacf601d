// The polling thread's cost of publishing changed values, for counting
// instructions (callgrind): Word tags bound to a broker connected to a
// local mosquitto, each changing once a round inside a device's step, as
// a register read publishes its values. Every change must go out as a
// message. The counts are fixed, so two runs under callgrind compare:
// TMQTTPublisher::TagChanged inclusive over the messages is the cost of one.
//
// Environment: QUARN_BENCH_PUBLISH_TAGS (300), _ROUNDS (20).
#include "bench/BenchReport.h"
#include "bench/GatewayPeers.h"
#include "engine/MQTTPublisher.h"
#include "engine/SimpleTag.h"
#include "engine/TagQuality.h"
#include "mqtt/MQTTBroker.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/Clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarn;

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// Steps the broker on this thread, as the polling thread would, until Done.
template <class TDone>
void LoopUntil(TMQTTBroker& broker, TDone done, const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(what);
        broker.Loop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::unique_ptr<TSimpleTag> MakeWordTag(int index)
{
    auto tag = std::make_unique<TSimpleTag>();
    const std::string name = "Register_" + std::to_string(10000 + index);
    tag->SetName(name);
    tag->SetFullName("Device1.Inputs." + name);
    tag->SetvType(VT_UI2);
    tag->SetMQTTBroker("Bench");
    tag->SetMQTTTopic("plant/device1/" + name);
    tag->SetMQTTPublish(true);
    tag->SetMQTTDataType(VT_UI2);
    tag->SetMQTTBrokerIndex(0);
    tag->SetValue(Variant(static_cast<unsigned short>(0)));
    tag->SetQuality(OPC_QUALITY_GOOD);
    return tag;
}

} // namespace

int main()
{
    const int tagCount = EnvInt("QUARN_BENCH_PUBLISH_TAGS", 300);
    const int rounds = EnvInt("QUARN_BENCH_PUBLISH_ROUNDS", 20);
    InitMQTTLibrary();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quarn-bench-publish-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        bench::TBenchBroker server(folder.string());
        TMQTTBrokersList brokers(true);
        auto* broker = new TMQTTBroker;
        broker->SetName("Bench");
        broker->SetHost("127.0.0.1");
        broker->SetPort(server.Port());
        broker->SetReconnectPeriod(200);
        broker->SetInUse(true);
        brokers.AddBroker(broker);
        SetMQTTBrokers(&brokers);
        TMQTTPublisher publisher;
        SetMQTTPublisher(&publisher);

        std::vector<std::unique_ptr<TSimpleTag>> tags;
        for (int i = 0; i < tagCount; ++i)
            tags.push_back(MakeWordTag(i));
        broker->Start();
        LoopUntil(*broker, [&] { return broker->Connected(); }, "the broker never connected");

        for (int round = 1; round <= rounds; ++round) {
            {
                // As a device's step in a polling pass publishes.
                const TDeferredPublishWakes deferred;
                const THeldPublishes held;
                // One moment for the whole answer, as a register read decodes it.
                const int64_t unixMs = UnixTimeMs();
                const uint64_t tick = TickCount64();
                for (int i = 0; i < tagCount; ++i) {
                    tags[static_cast<size_t>(i)]->SetValue(Variant(static_cast<unsigned short>(round * 7 + i)));
                    tags[static_cast<size_t>(i)]->UpdateOnChange(unixMs, tick);
                }
            }
            // Written before the next round: the unsent cap never refuses one.
            LoopUntil(*broker, [&] { return broker->Room() == TMQTTBroker::kMaxPendingMessages; },
                      "the messages were never written");
        }
        for (const auto& tag : tags)
            if (TMQTTPublisher::State(*tag).Value.AsInt64() != tag->Value().AsInt64() ||
                !broker->Connected())
                throw std::runtime_error("a change was not published");
        bench::Report("mqtt.publish_messages", static_cast<double>(tagCount) * rounds, "messages");
        broker->Stop();
        SetMQTTPublisher(nullptr);
        SetMQTTBrokers(nullptr);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
