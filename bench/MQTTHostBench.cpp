// The real Quarnhost service against a mosquitto started here, where MQTT
// delivery costs what it should not:
// - 5,000 register tags of one Modbus TCP device (values that never change)
//   publishing with publish period 0: as DWords that fit (the reference),
//   as Words their values do not fit, and to wildcard topics the library
//   refuses. The server's CPU share of one core over the window, as its own
//   CPU time (the machine is shared, so wall-clock rates would mislead).
// - One 64 MiB message to a subscribed tag: the server's resident memory
//   once the message has been handled, against before it; and the highest
//   it reached meanwhile (the client library reads the whole message
//   before anyone can look at it).
//
// Environment: QUARN_BENCH_MQTT_HOST_SECONDS (window, 20), _WARMUP (10);
// QUARN_BENCH_QUARNHOST another server program to measure.
#include "bench/BenchReport.h"
#include "bench/GatewayPeers.h"
#include "bench/ModbusTcpSimulator.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarn::bench;

constexpr int kTags = 5000;
constexpr int kRegistersPerTag = 2;

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// Every register holds 7: a DWord of two of them is 458,759.
uint16_t Sevens(int, int, int64_t) { return 7; }

enum class TKind { Fitting, Unfit, RefusedTopic };

struct TFolder {
    TFolder()
    {
        char folderTemplate[] = "/tmp/quarn-bench-mqtt-host-XXXXXX";
        if (!mkdtemp(folderTemplate))
            throw std::runtime_error("no temporary folder");
        Path = folderTemplate;
        std::filesystem::create_directories(Path + "/data");
        std::filesystem::create_directories(Path + "/run");
    }
    ~TFolder() { std::filesystem::remove_all(Path); }
    std::string Path;
};

std::unique_ptr<TChildProcess> StartHost(const TFolder& folder, const std::string& config)
{
    const std::string path = folder.Path + "/plant.cfx";
    std::ofstream(path) << config;
    const char* program = std::getenv("QUARN_BENCH_QUARNHOST");
    return std::make_unique<TChildProcess>(std::vector<std::string>{program && *program ? program : QUARNHOST_PATH,
                                                                    "-CONFIG:" + path},
                                           std::map<std::string, std::string>{
                                               {"PATH", "/usr/bin:/bin"},
                                               {"HOME", folder.Path},
                                               {"QUARN_DATA_DIR", folder.Path + "/data"},
                                               {"QUARN_RUN_DIR", folder.Path + "/run"},
                                               {"QUARN_UNIT_DIR", folder.Path + "/units"},
                                               {"XDG_RUNTIME_DIR", folder.Path + "/run"}},
                                           folder.Path + "/quarnhost.out");
}

std::string Broker(uint16_t port)
{
    return "<mqttbrokers><broker name=\"Bench\" host=\"127.0.0.1\" port=\"" + std::to_string(port) +
           "\" id=\"quarn-bench-host-" + std::to_string(getpid()) +
           "\" reconect_period=\"1000\" publishperiod=\"0\"/></mqttbrokers>";
}

std::string PublishingPlant(uint16_t modbusPort, uint16_t brokerPort, TKind kind)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<root><channels><channel type=\"ethernet\" name=\"ch\" host=\"127.0.0.1\" "
        << "port=\"" << modbusPort << "\" recperiod=\"1000\" ipv4=\"-1\" timeout=\"1000\" delay=\"0\" "
        << "interval=\"5\" enableopc=\"0\"/></channels>" << Broker(brokerPort) << "<groups/><devices>"
        << "<device type=\"modbus\" name=\"dev\" channel=\"ch\" id=\"1\" writepoll=\"0\" regsbreak=\"10\">"
        << "<groups><group name=\"G\" parent=\"\"/></groups><tags>";
    for (int t = 0; t < kTags; ++t) {
        xml << "<tag name=\"t" << t << "\" type=\"19\" group=\"G\" addr=\"" << t * kRegistersPerTag
            << "\" space=\"2\" format=\"2\" broker=\"Bench\" publish=\"1\" ";
        switch (kind) {
        case TKind::Fitting: xml << "topic=\"bench/" << t << "\" mqtt_type=\"19\""; break;
        case TKind::Unfit: xml << "topic=\"bench/" << t << "\" mqtt_type=\"18\""; break;
        case TKind::RefusedTopic: xml << "topic=\"bench/+/" << t << "\" mqtt_type=\"19\""; break;
        }
        xml << "/>";
    }
    xml << "</tags></device></devices></root>\n";
    return xml.str();
}

// The server's CPU share of one core over the window, after the warm-up.
double PublishingCpuPercent(TKind kind, int warmupSeconds, int windowSeconds)
{
    TFolder folder;
    TBenchBroker broker(folder.Path);
    TModbusTcpSimulator simulator(1, &Sevens);
    auto host = StartHost(folder, PublishingPlant(simulator.Port(0), broker.Port(), kind));
    std::this_thread::sleep_for(std::chrono::seconds(warmupSeconds));
    const double from = WallSeconds();
    const double cpuFrom = host->CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
    const double cpu = host->CpuSeconds() - cpuFrom;
    const double seconds = WallSeconds() - from;
    const bool survived = host->Running();
    host->Stop(30000);
    simulator.Stop(); // its request log is read back only then
    if (!survived || simulator.Requests(0).empty())
        std::fprintf(stderr, "mqtt host bench: the server stopped or never polled\n");
    return cpu / seconds * 100.0;
}

// Publishes one message with QoS 1 and waits until the broker has it.
bool PublishOnce(uint16_t port, const std::string& topic, const std::string& payload)
{
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    bool done = false;
    if (client && mosquitto_connect(client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS) {
        int mid = 0;
        if (mosquitto_publish(client, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                              false) == MOSQ_ERR_SUCCESS) {
            mosquitto_publish_callback_set(client, [](mosquitto*, void* done, int) { *static_cast<bool*>(done) = true; });
            mosquitto_user_data_set(client, &done);
            for (int i = 0; i < 6000 && !done; ++i)
                mosquitto_loop(client, 10, 1);
        }
        mosquitto_disconnect(client);
    }
    mosquitto_destroy(client);
    return done;
}

// Whether a line of the server's log files under Folder holds every one of
// Parts (ASCII, so the log's code page does not matter).
bool LogHasLine(const std::string& folder, const std::vector<std::string>& parts)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error))
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (std::all_of(parts.begin(), parts.end(),
                            [&](const std::string& part) { return line.find(part) != std::string::npos; }))
                return true;
    }
    return false;
}

// Resident memory once the server has dropped the message and at its
// highest meanwhile, less before it, MiB.
std::pair<double, double> BigMessageGrowth()
{
    TFolder folder;
    TBenchBroker broker(folder.Path);
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<root><channels/>" << Broker(broker.Port())
        << "<groups/><devices><device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\" parent=\"\"/>"
        << "</groups><tags><tag name=\"T\" type=\"8\" group=\"G\" broker=\"Bench\" topic=\"big/t\" subscribe=\"1\" "
        << "mqtt_type=\"8\" mqtt_string_type=\"2\"/></tags></device></devices></root>\n";
    auto host = StartHost(folder, xml.str());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double before = host->ResidentMiB();
    double peak = before;
    std::thread sender([&] { PublishOnce(broker.Port(), "big/t", std::string(64u << 20, 'x')); });
    // On a busy machine the message may take longer than a few seconds to
    // arrive: "after" is read only once the server has dropped it.
    const std::vector<std::string> dropLine = {"\"big/t\"", std::to_string(64u << 20)};
    const double start = WallSeconds();
    bool dropped = false;
    while (WallSeconds() - start < 8 || (!dropped && WallSeconds() - start < 300)) {
        peak = std::max(peak, host->ResidentMiB());
        dropped = dropped || LogHasLine(folder.Path + "/data", dropLine);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sender.join();
    if (!dropped)
        std::fprintf(stderr, "mqtt host bench: the server never logged dropping the big message\n");
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the client library lets the payload go
    const double after = host->ResidentMiB();
    host->Stop(30000);
    return {after - before, peak - before};
}

} // namespace

int main()
{
    const int windowSeconds = std::max(1, EnvInt("QUARN_BENCH_MQTT_HOST_SECONDS", 20));
    const int warmupSeconds = std::max(1, EnvInt("QUARN_BENCH_MQTT_HOST_WARMUP", 10));
    Report("mqtt.fitting_cpu_pct_5000", PublishingCpuPercent(TKind::Fitting, warmupSeconds, windowSeconds), "%");
    Report("mqtt.unpublishable_cpu_pct_5000", PublishingCpuPercent(TKind::Unfit, warmupSeconds, windowSeconds), "%");
    Report("mqtt.refused_topic_cpu_pct_5000",
           PublishingCpuPercent(TKind::RefusedTopic, warmupSeconds, windowSeconds), "%");
    const auto [growth, peak] = BigMessageGrowth();
    Report("mqtt.big_message_rss_growth_mb", growth, "MiB");
    Report("mqtt.big_message_rss_peak_growth_mb", peak, "MiB");
    return 0;
}
