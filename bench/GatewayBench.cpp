// The real Quarnhost service as a Modbus TCP to MQTT gateway: 500 and
// 2,000 Modbus TCP devices (one channel and one connection each, one block
// of 30 holding registers read every second, every value changing every
// second) served by our own epoll simulator, each change published as its
// own QoS 0 message to a mosquitto started here, counted by a subscriber.
// Over the measurement window it prints the gateway's CPU share of one core,
// the times a second its threads went to sleep and were woken, its
// resident memory, the messages delivered per second, the broker's CPU
// share of one core and the share it waited for a core while ready to run
// (the two near 100 % together: the broker had work all the time and the
// machine, not the gateway, set its pace), the devices polled with no gap
// over 1.5 s, the mean period between requests and the seconds from the
// gateway's start until every device had its first request. After the
// gateway has stopped, a publisher floods the same broker (same topics, same
// subscriber) for the same window: what it gets through is the most this
// broker relays on this machine, and the gateway's messages are also
// given as a share of that.
//
// 10,000 devices (300,000 messages a second) are more than one mosquitto
// relays on a machine like this: that size publishes to a sink of our own
// that answers CONNECT and counts the PUBLISH packets, so that its figures
// measure the gateway, not the broker (no broker or ceiling figures then).
//
// Environment: QUARN_BENCH_GATEWAY_DEVICES (sizes with mosquitto,
// "500,2000"), _SINK_DEVICES (sizes with the sink, "10000"), _SECONDS
// (window, 30), _WARMUP (seconds after every device is connected, 10), _MQTT
// (0 leaves the broker and the sink out and adds "_nomqtt" to the names),
// _WRAPPER (a command line put before Quarnhost, e.g. a profiler).
#include "bench/BenchReport.h"
#include "bench/GatewayPeers.h"
#include "bench/ModbusTcpSimulator.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarn::bench;

constexpr int kRegisters = 30;
constexpr int kPeriodMs = 1000;
constexpr double kMaxGapSeconds = 1.5;
constexpr int kConnectTimeoutSeconds = 120;

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

std::string EnvText(const char* name, const std::string& fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? text : fallback;
}

std::vector<std::string> Words(const std::string& text, char separator)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, separator);)
        if (!word.empty())
            words.push_back(word);
    return words;
}

// The gateway holds a descriptor per device and the simulator two (its
// listener and the connection); the gateway inherits our limit. As the
// service unit does, ask for 65536 (allowed to an administrator), else go
// as far as the hard limit.
void RaiseOpenFilesLimit()
{
    constexpr rlim_t kWanted = 65536;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_max < kWanted) {
        const rlimit wanted{kWanted, kWanted};
        if (setrlimit(RLIMIT_NOFILE, &wanted) == 0)
            return;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// One TCP client channel and one Modbus device per simulated device; the
// device's 30 register tags publish each change to Broker (none: no MQTT).
std::string Configuration(const TModbusTcpSimulator& simulator, uint16_t brokerPort, bool mqtt)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<root>\n<channels>\n";
    for (int d = 0; d < simulator.Devices(); ++d)
        xml << "<channel type=\"ethernet\" name=\"ch" << d << "\" host=\"127.0.0.1\" port=\"" << simulator.Port(d)
            << "\" recperiod=\"1000\" ipv4=\"-1\" timeout=\"1000\" delay=\"0\" interval=\"5\" enableopc=\"0\"/>\n";
    xml << "</channels>\n<mqttbrokers>\n";
    if (mqtt)
        xml << "<broker name=\"Bench\" host=\"127.0.0.1\" port=\"" << brokerPort << "\" id=\"quarn-bench-" << getpid()
            << "\" reconect_period=\"1000\" publishperiod=\"0\"/>\n";
    xml << "</mqttbrokers>\n<groups/>\n<devices>\n";
    for (int d = 0; d < simulator.Devices(); ++d) {
        xml << "<device type=\"modbus\" name=\"dev" << d << "\" channel=\"ch" << d
            << "\" id=\"1\" writepoll=\"0\" regsbreak=\"10\">"
            << "<groups><group name=\"G\" parent=\"\"/></groups><tags>";
        for (int r = 0; r < kRegisters; ++r) {
            xml << "<tag name=\"r" << r << "\" type=\"18\" group=\"G\" addr=\"" << r << "\" space=\"2\" format=\"2\" "
                << "period=\"" << kPeriodMs << "\" rperiod=\"" << kPeriodMs << "\"";
            if (mqtt)
                xml << " broker=\"Bench\" topic=\"bench/" << d << "/" << r << "\" publish=\"1\" mqtt_type=\"18\"";
            xml << "/>";
        }
        xml << "</tags></device>\n";
    }
    xml << "</devices>\n</root>\n";
    return xml.str();
}

struct TPolling {
    int PolledOk = 0;
    double MeanPeriod = 0;
    double LongestGap = 0;
};

// Per device over [From, To]: the longest gap between requests (the
// window's edges count, so a device never asked has the whole window)
// and the mean period between its requests.
TPolling Polling(const TModbusTcpSimulator& simulator, double from, double to)
{
    TPolling result;
    double periods = 0;
    int withPeriod = 0;
    for (int d = 0; d < simulator.Devices(); ++d) {
        std::vector<double> times;
        for (double t : simulator.Requests(d))
            if (t >= from && t <= to)
                times.push_back(t);
        double gap = times.empty() ? to - from : std::max(times.front() - from, to - times.back());
        for (size_t i = 1; i < times.size(); ++i)
            gap = std::max(gap, times[i] - times[i - 1]);
        result.LongestGap = std::max(result.LongestGap, gap);
        if (gap <= kMaxGapSeconds)
            ++result.PolledOk;
        if (times.size() >= 2) {
            periods += (times.back() - times.front()) / static_cast<double>(times.size() - 1);
            ++withPeriod;
        }
    }
    result.MeanPeriod = withPeriod ? periods / withPeriod : 0;
    return result;
}

// When the last device to be asked got its first request; 0 when some
// device got none.
double AllPolledAt(const TModbusTcpSimulator& simulator)
{
    double last = 0;
    for (int d = 0; d < simulator.Devices(); ++d) {
        if (simulator.Requests(d).empty())
            return 0;
        last = std::max(last, simulator.Requests(d).front());
    }
    return last;
}

std::string QuarnhostPath()
{
    return EnvText("QUARN_BENCH_QUARNHOST", QUARNHOST_PATH);
}

// Messages a second the broker delivers to the subscriber while flooded
// by a publisher with nothing but the broker to wait for.
double BrokerCeiling(TBenchBroker& broker, const TCountingSubscriber& subscriber, int devices, int seconds)
{
    TFloodPublisher publisher(broker.Port(), devices, kRegisters);
    publisher.Flood(1.0); // warm-up
    const uint64_t from = subscriber.Count();
    const double start = WallSeconds();
    if (!publisher.Flood(seconds))
        return 0;
    return static_cast<double>(subscriber.Count() - from) / (WallSeconds() - start);
}

enum class TBroker { None, Mosquitto, Sink };

bool Run(int devices, int windowSeconds, int warmupSeconds, TBroker kind)
{
    const bool mqtt = kind != TBroker::None;
    char folderTemplate[] = "/tmp/quarn-bench-gateway-XXXXXX";
    if (!mkdtemp(folderTemplate))
        return false;
    const std::string folder = folderTemplate;
    std::filesystem::create_directories(folder + "/data");
    std::filesystem::create_directories(folder + "/run");
    const std::string suffix = std::string(mqtt ? "" : "_nomqtt") + "_" + std::to_string(devices);

    // The subscriber's socket must sit below 1024: libmosquitto's own loop
    // uses select, and the simulator opens thousands of descriptors.
    std::unique_ptr<TBenchBroker> broker;
    std::unique_ptr<TCountingSubscriber> subscriber;
    std::unique_ptr<TCountingSink> sink;
    if (kind == TBroker::Mosquitto) {
        broker = std::make_unique<TBenchBroker>(folder);
        subscriber = std::make_unique<TCountingSubscriber>(broker->Port(), "bench/#");
    } else if (kind == TBroker::Sink) {
        sink = std::make_unique<TCountingSink>();
    }
    const auto delivered = [&]() -> uint64_t { return subscriber ? subscriber->Count() : sink ? sink->Count() : 0; };
    TModbusTcpSimulator simulator(devices);
    const std::string config = folder + "/gateway.cfx";
    std::ofstream(config) << Configuration(simulator, broker ? broker->Port() : sink ? sink->Port() : 0, mqtt);

    const double launched = WallSeconds();
    std::vector<std::string> args = Words(EnvText("QUARN_BENCH_GATEWAY_WRAPPER", ""), ' ');
    args.push_back(QuarnhostPath());
    args.push_back("-CONFIG:" + config);
    // No display: the service mode in the foreground.
    TChildProcess host(args,
                       {{"PATH", "/usr/bin:/bin"},
                        {"HOME", folder},
                        {"QUARN_DATA_DIR", folder + "/data"},
                        {"QUARN_RUN_DIR", folder + "/run"},
                        {"QUARN_UNIT_DIR", folder + "/units"},
                        {"XDG_RUNTIME_DIR", folder + "/run"}},
                       folder + "/quarnhost.out");

    const double connectStart = WallSeconds();
    while (simulator.ConnectedDevices() < devices && host.Running() &&
           WallSeconds() - connectStart < kConnectTimeoutSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Report("gateway.connect_s" + suffix, WallSeconds() - connectStart, "s");
    if (simulator.ConnectedDevices() < devices)
        std::fprintf(stderr, "gateway bench: %d of %d devices connected (output in %s)\n",
                     simulator.ConnectedDevices(), devices, folder.c_str());
    // The peak of the start (the load of the configuration above all).
    const double startPeakRss = host.PeakResidentMiB();
    std::this_thread::sleep_for(std::chrono::seconds(warmupSeconds));

    const double from = WallSeconds();
    const double cpuFrom = host.CpuSeconds();
    const uint64_t wakeUpsFrom = host.WakeUps();
    const double brokerCpuFrom = broker ? broker->CpuSeconds() : 0;
    const double brokerQueueFrom = broker ? broker->RunQueueSeconds() : 0;
    const uint64_t messagesFrom = delivered();
    double peakRss = 0;
    while (WallSeconds() - from < windowSeconds && host.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        peakRss = std::max(peakRss, host.ResidentMiB());
    }
    const double to = WallSeconds();
    const double cpu = host.CpuSeconds() - cpuFrom;
    const uint64_t wakeUps = host.WakeUps() - wakeUpsFrom;
    const double brokerCpu = broker ? broker->CpuSeconds() - brokerCpuFrom : 0;
    const double brokerQueue = broker ? broker->RunQueueSeconds() - brokerQueueFrom : 0;
    const uint64_t messages = delivered() - messagesFrom;
    const bool survived = host.Running();
    host.Stop(30000);
    simulator.Stop();
    const double ceiling = subscriber ? BrokerCeiling(*broker, *subscriber, devices, windowSeconds) : 0;

    const double seconds = to - from;
    const TPolling polling = Polling(simulator, from, to);
    Report("gateway.cpu_pct" + suffix, cpu / seconds * 100.0, "%");
    Report("gateway.wakeups_per_s" + suffix, static_cast<double>(wakeUps) / seconds, "wakeups/s");
    Report("gateway.rss_mb" + suffix, peakRss, "MiB");
    Report("gateway.start_peak_rss_mb" + suffix, startPeakRss, "MiB");
    if (mqtt) {
        const double expected = static_cast<double>(devices) * kRegisters;
        Report("gateway.msg_per_s" + suffix, static_cast<double>(messages) / seconds, "msg/s");
        Report("gateway.msg_pct" + suffix, static_cast<double>(messages) / seconds / expected * 100.0, "%");
    }
    if (broker) {
        Report("gateway.broker_cpu_pct" + suffix, brokerCpu / seconds * 100.0, "%");
        Report("gateway.broker_runqueue_pct" + suffix, brokerQueue / seconds * 100.0, "%");
        Report("gateway.broker_ceiling_msg_per_s" + suffix, ceiling, "msg/s");
        Report("gateway.msg_pct_of_ceiling" + suffix,
               ceiling > 0 ? static_cast<double>(messages) / seconds / ceiling * 100.0 : 0, "%");
    }
    const double allPolled = AllPolledAt(simulator);
    if (allPolled > 0)
        Report("gateway.start_s" + suffix, allPolled - launched, "s");
    else
        std::fprintf(stderr, "gateway bench: some device was never polled (no start figure)\n");
    Report("gateway.polled_ok" + suffix, polling.PolledOk, "devices");
    Report("gateway.period_s" + suffix, polling.MeanPeriod, "s");
    Report("gateway.max_gap_s" + suffix, polling.LongestGap, "s");
    if (!survived) {
        std::fprintf(stderr, "gateway bench: Quarnhost ended during the run (output in %s)\n", folder.c_str());
        return false;
    }
    std::filesystem::remove_all(folder);
    return true;
}

} // namespace

int main()
{
    RaiseOpenFilesLimit();
    const int windowSeconds = std::max(1, EnvInt("QUARN_BENCH_GATEWAY_SECONDS", 30));
    const int warmupSeconds = std::max(0, EnvInt("QUARN_BENCH_GATEWAY_WARMUP", 10));
    const bool mqtt = EnvInt("QUARN_BENCH_GATEWAY_MQTT", 1) != 0;
    bool ok = true;
    for (const std::string& count : Words(EnvText("QUARN_BENCH_GATEWAY_DEVICES", "500,2000"), ',')) {
        const int devices = std::atoi(count.c_str());
        if (devices > 0)
            ok = Run(devices, windowSeconds, warmupSeconds, mqtt ? TBroker::Mosquitto : TBroker::None) && ok;
    }
    for (const std::string& count : Words(EnvText("QUARN_BENCH_GATEWAY_SINK_DEVICES", "10000"), ',')) {
        const int devices = std::atoi(count.c_str());
        if (devices > 0)
            ok = Run(devices, windowSeconds, warmupSeconds, mqtt ? TBroker::Sink : TBroker::None) && ok;
    }
    return ok ? 0 : 1;
}
