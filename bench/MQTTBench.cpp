// MQTT publishing against one local mosquitto started here on a free
// loopback port: (a) a plain libmosquitto loop publishing 8-byte QoS 0
// messages, (b) the engine publishing 50,000 tags of a bench device that
// gives each of them a new value ten times a second (500,000 changes per
// second offered), each as an 8-byte Double. Messages per second reaching
// the broker (its own "$SYS" count) and process CPU time per message for
// each; then the resident memory growth of (b) over a minute
// (QUARN_BENCH_MQTT_SOAK_SECONDS shortens it). Last, the cost of one
// publishing pass of the polling thread with 15,000 publishing tags that
// were all published and have nothing due.
#include "engine/MQTTPublisher.h"
#include "bench/BenchReport.h"
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/SimulationDevice.h"
#include "engine/TagQuality.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/Clock.h"
#include "platform/MainThreadQueue.h"

#include <fcntl.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace quarn;

constexpr int kTags = 50000;
constexpr uint64_t kChangePeriodMs = 100;
constexpr double kMeasureSeconds = 5.0;
constexpr int kDefaultSoakSeconds = 60;
constexpr int kIdleTags = 15000;
constexpr int kIdlePasses = 2000;

uint16_t FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(s);
    return ntohs(address.sin_port);
}

// mosquitto in a folder of its own, counting what it receives in "$SYS" every second.
class TBrokerProcess {
public:
    TBrokerProcess()
    {
        char folder[] = "/tmp/quarn-bench-mqtt-XXXXXX";
        if (!mkdtemp(folder))
            throw std::runtime_error("no temporary folder");
        FDir = folder;
        FPort = FreePort();
        const std::string config = FDir + "/mosquitto.conf";
        std::ofstream(config) << "listener " << FPort << " 127.0.0.1\nallow_anonymous true\n"
                              << "persistence false\nsys_interval 1\nmax_queued_messages 0\nuser root\n"
                              << "log_dest none\n";
        std::vector<std::string> args = {"/usr/sbin/mosquitto", "-c", config};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Its warnings (running as root) would mix with the figures on the terminal.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start /usr/sbin/mosquitto");
    }
    ~TBrokerProcess()
    {
        kill(FPid, SIGKILL);
        int status = 0;
        waitpid(FPid, &status, 0);
        std::remove((FDir + "/mosquitto.conf").c_str());
        rmdir(FDir.c_str());
    }
    uint16_t Port() const { return FPort; }

private:
    std::string FDir;
    uint16_t FPort = 0;
    pid_t FPid = -1;
};

// A client that follows the broker's count of received PUBLISH messages.
class TReceivedCounter {
public:
    struct TSample {
        double Wall;
        double Cpu;
        double Count;
    };

    explicit TReceivedCounter(uint16_t port)
    {
        FClient = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(FClient, [](mosquitto*, void* self, const mosquitto_message* message) {
            const std::string text(static_cast<const char*>(message->payload), message->payloadlen);
            auto* counter = static_cast<TReceivedCounter*>(self);
            std::lock_guard guard(counter->FLock);
            counter->FSamples.push_back({bench::WallSeconds(), bench::ProcessCpuSeconds(), std::atof(text.c_str())});
        });
        for (int attempt = 0; mosquitto_connect(FClient, "127.0.0.1", Port(port), 60) != MOSQ_ERR_SUCCESS; ++attempt) {
            if (attempt > 200)
                throw std::runtime_error("mosquitto does not answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        mosquitto_subscribe(FClient, nullptr, "$SYS/broker/publish/messages/received", 0);
        mosquitto_loop_start(FClient);
    }
    ~TReceivedCounter()
    {
        mosquitto_disconnect(FClient);
        mosquitto_loop_stop(FClient, false);
        mosquitto_destroy(FClient);
    }
    static int Port(uint16_t port) { return port; }

    // The first sample after Wall, waiting for it.
    TSample After(double wall)
    {
        for (;;) {
            {
                std::lock_guard guard(FLock);
                for (const TSample& sample : FSamples)
                    if (sample.Wall > wall)
                        return sample;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    mosquitto* FClient = nullptr;
    std::mutex FLock;
    std::vector<TSample> FSamples;
};

struct TFigures {
    double MsgPerSecond;
    double CpuUsPerMessage;
};

// Between two counts of the broker.
TFigures Between(const TReceivedCounter::TSample& from, const TReceivedCounter::TSample& to)
{
    const double messages = to.Count - from.Count;
    if (messages <= 0)
        return {0, 0};
    return {messages / (to.Wall - from.Wall), (to.Cpu - from.Cpu) * 1e6 / messages};
}

// (a): one thread, one connection, publishing as fast as the socket takes it.
TFigures MeasureRaw(uint16_t port, TReceivedCounter& counter)
{
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    if (mosquitto_connect(client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("raw client cannot connect");
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 100; ++i)
                mosquitto_publish(client, nullptr, "bench/raw", sizeof(payload), payload, 0, false);
            // Writes what the socket did not take yet, and keeps the connection alive.
            while (mosquitto_want_write(client))
                mosquitto_loop_write(client, 1);
            mosquitto_loop_misc(client);
        }
    });
    const double start = bench::WallSeconds() + 1.0; // settled
    const TReceivedCounter::TSample from = counter.After(start);
    const TReceivedCounter::TSample to = counter.After(from.Wall + kMeasureSeconds);
    stop.store(true);
    publisher.join();
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    return Between(from, to);
}

// A device with nothing behind it that gives every tag a new value ten times a second.
class TBenchDevice : public TSimulationDevice {
public:
    void ProcessQueue() override
    {
        const uint64_t now = TickCount64();
        if (now - FLastChange < kChangePeriodMs)
            return;
        FLastChange = now;
        ++FGeneration;
        for (int i = 0; i < Tags().Count(); ++i) {
            TTag* tag = Tags().GetItem(i);
            tag->SetValue(Variant(static_cast<double>(FGeneration) + i));
            tag->SetQuality(OPC_QUALITY_GOOD);
            tag->UpdateOnChange();
        }
    }

private:
    uint64_t FLastChange = 0;
    uint64_t FGeneration = 0;
};

double ResidentMb()
{
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int SoakSeconds()
{
    const char* text = std::getenv("QUARN_BENCH_MQTT_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : kDefaultSoakSeconds;
    return seconds > 0 ? seconds : kDefaultSoakSeconds;
}

TSimpleTag* AddDoubleTag(TDevice& device, TGroup* group, const std::string& broker, int index)
{
    auto* tag = new TSimpleTag;
    tag->SetName("T" + std::to_string(index));
    tag->SetGroup(group);
    tag->SetvType(VT_R8);
    tag->SetMQTTBroker(broker);
    tag->SetMQTTTopic("bench/" + broker + "/t" + std::to_string(index));
    tag->SetMQTTPublish(true);
    tag->SetMQTTDataType(VT_R8);
    device.AddTag(tag);
    return tag;
}

// Microseconds of one publishing pass once every tag went out and none is
// due (publish period 0, values unchanged). The broker is stepped here, on
// this thread, as the polling thread would.
double MeasureIdlePublishPass(uint16_t port)
{
    TConfiguration configuration;
    auto* broker = new TMQTTBroker;
    broker->SetName("Idle");
    broker->SetHost("127.0.0.1");
    broker->SetPort(port);
    dynamic_cast<TMQTTBrokersList&>(*configuration.MQTTBrokers()).AddBroker(broker);
    auto device = MakeDevice<TSimulationDevice>();
    device->SetName("Idle");
    auto* group = new TGroup;
    group->SetName("G");
    device->Groups().Add(group);
    std::vector<TSimpleTag*> tags;
    for (int i = 0; i < kIdleTags; ++i)
        tags.push_back(AddDoubleTag(*device, group, "Idle", i));
    configuration.Devices().Add(device.release());
    configuration.AssignMQTT(true);
    configuration.UpdateTagsNames();
    configuration.UpdateGlobalTagsList();
    configuration.PrepareMQTTTopics();
    for (size_t i = 0; i < tags.size(); ++i) {
        tags[i]->SetValue(Variant(static_cast<double>(i)));
        tags[i]->SetQuality(OPC_QUALITY_GOOD);
    }
    broker->Start();
    const auto published = [&] {
        for (TSimpleTag* tag : tags)
            if (TMQTTPublisher::State(*tag).LastPublishTime == 0)
                return false;
        return true;
    };
    const double deadline = bench::WallSeconds() + 30.0;
    while (!published()) {
        if (bench::WallSeconds() > deadline)
            throw std::runtime_error("the idle tags were never all published");
        configuration.MQTTPublish();
        broker->Loop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double start = bench::WallSeconds();
    for (int pass = 0; pass < kIdlePasses; ++pass)
        configuration.MQTTPublish();
    const double perPass = (bench::WallSeconds() - start) * 1e6 / kIdlePasses;
    broker->Stop();
    configuration.ClearGlobalTagsList();
    return perPass;
}

} // namespace

int main()
{
    InitMQTTLibrary();
    TBrokerProcess server;
    TReceivedCounter counter(server.Port());

    const TFigures raw = MeasureRaw(server.Port(), counter);
    bench::Report("mqtt.raw_msg_per_s", raw.MsgPerSecond, "msg/s");
    bench::Report("mqtt.raw_cpu_us_per_msg", raw.CpuUsPerMessage, "us");

    // (b): the engine as it runs, with its polling thread.
    TAppState state(CreateMainThreadQueue());
    TConfiguration configuration;
    state.SetEngine(&configuration);
    auto* broker = new TMQTTBroker;
    broker->SetName("Bench");
    broker->SetHost("127.0.0.1");
    broker->SetPort(server.Port());
    dynamic_cast<TMQTTBrokersList&>(*configuration.MQTTBrokers()).AddBroker(broker);
    auto device = MakeDevice<TBenchDevice>();
    device->SetName("Bench");
    auto* group = new TGroup;
    group->SetName("G");
    device->Groups().Add(group);
    for (int i = 0; i < kTags; ++i)
        AddDoubleTag(*device, group, "Bench", i);
    configuration.Devices().Add(device.release());
    configuration.AssignMQTT(true);
    state.StartSequence(false);

    const TReceivedCounter::TSample from = counter.After(bench::WallSeconds() + 2.0);
    const TReceivedCounter::TSample to = counter.After(from.Wall + kMeasureSeconds);
    const TFigures engine = Between(from, to);
    bench::Report("mqtt.engine_msg_per_s", engine.MsgPerSecond, "msg/s");
    bench::Report("mqtt.engine_cpu_us_per_msg", engine.CpuUsPerMessage, "us");

    const double before = ResidentMb();
    std::this_thread::sleep_for(std::chrono::seconds(SoakSeconds()));
    const double after = ResidentMb();
    bench::Report("mqtt.engine_rss_growth_mb", after - before, "MB");
    state.StopSequence();
    state.SetEngine(nullptr);

    bench::Report("mqtt.publish_check_us_per_pass_15000", MeasureIdlePublishPass(server.Port()), "us");
    return 0;
}
