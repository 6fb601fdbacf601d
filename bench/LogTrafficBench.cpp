// The cost of a channel's traffic record on the thread that logs it, as a
// plant of 10,000 Modbus TCP channels makes them: a request and its answer
// per exchange, the channels taken in turn, through the running logs (file
// writer without "savepoll", the log stream's cache, no viewer), each record
// logged as TChannel::LogTraffic logs it. As on a real line, the transaction
// number counts up with each exchange and a third of the registers read
// change between answers. Prints the logging thread's CPU
// time per record while the caches fill and once they are full, and the
// resident memory the full caches take.
#include "bench/BenchDataFolder.h"
#include "bench/BenchMainThread.h"
#include "bench/BenchReport.h"
#include "engine/channels/ChannelLogRecord.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/LogsPipeServer.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = 10'000;
constexpr int kRounds = 100; // exchanges per channel

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main()
{
    using namespace quarn;
    const std::string folder = bench::MakeBenchDataFolder();
    if (folder.empty())
        return 1;
    AppSettings().savepoll = false;

    bench::TBenchMainThread mainThread;

    auto server = TLogsPipeServer::Create(mainThread.Queue());
    SetLogStreamServer(server.get());
    InitLogs();

    struct TChannelSide {
        std::string Name;
        std::string Address;
        std::shared_ptr<TLogsSource> Source;
    };
    const double residentBefore = bench::ResidentBytes();
    std::vector<TChannelSide> channels;
    channels.reserve(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        TChannelSide channel{"Канал " + std::to_string(i + 1), "127.0.0.1:" + std::to_string(20000 + i), nullptr};
        channel.Source = std::make_shared<TLogsSource>(channel.Name);
        AddLogsSource(channel.Source);
        channels.push_back(std::move(channel));
    }

    // A read of 30 holding registers and its answer.
    std::vector<uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
    std::vector<uint8_t> answer{0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x03, 0x3C};
    answer.resize(answer.size() + 60, 0x5A);
    uint32_t exchange = 0;
    // The next exchange: its transaction number, and new values in the
    // first 10 registers (a mix of measured values and counters).
    const auto nextExchange = [&] {
        ++exchange;
        for (std::vector<uint8_t>* frame : {&request, &answer}) {
            (*frame)[0] = static_cast<uint8_t>(exchange >> 8);
            (*frame)[1] = static_cast<uint8_t>(exchange);
        }
        for (size_t i = 0; i < 20; ++i)
            answer[9 + i] = static_cast<uint8_t>((exchange * 2654435761u) >> (i % 24));
    };

    const auto logOne = [](const TChannelSide& channel, bool sent, const std::vector<uint8_t>& data) {
        LogChannelTraffic(*channel.Source, channel.Source->GetSharedName(), channel.Address, sent, data, {});
    };
    // Every cache is made and full before the measure, as in a plant that runs.
    const double fillStart = ThreadCpuSeconds();
    for (size_t round = 0; round < TLogsPipeServer::kDepth / 2; ++round)
        for (const TChannelSide& channel : channels) {
            nextExchange();
            logOne(channel, true, request);
            logOne(channel, false, answer);
        }

    const double fillCpu = ThreadCpuSeconds();
    // A filled cache's bytes as the heap keeps them, after the filling.
    const double residentFull = bench::ResidentBytes();

    const double start = ThreadCpuSeconds();
    for (int round = 0; round < kRounds; ++round)
        for (const TChannelSide& channel : channels) {
            nextExchange();
            logOne(channel, true, request);
            logOne(channel, false, answer);
        }
    const double seconds = ThreadCpuSeconds() - start;
    const double records = 2.0 * kRounds * kChannels;
    bench::Report("log.traffic_cpu_ns_per_record_10000", seconds / records * 1e9, "ns");
    bench::Report("log.traffic_fill_cpu_ns_per_record_10000",
                  (fillCpu - fillStart) / (static_cast<double>(TLogsPipeServer::kDepth) * kChannels) * 1e9, "ns");
    bench::Report("log.traffic_cache_mb_10000", (residentFull - residentBefore) / (1024.0 * 1024.0), "MiB");

    for (const TChannelSide& channel : channels)
        RemoveLogsSource(channel.Source);
    DoneLogs();
    SetLogStreamServer(nullptr);
    server.reset();
    mainThread.Stop();
    std::filesystem::remove_all(folder);
    return 0;
}
