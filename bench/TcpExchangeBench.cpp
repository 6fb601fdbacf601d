// The TCP thread's CPU time per Modbus TCP exchange: 2,000 TCP client channels,
// each connected to a simulated device of its own, set as the gateway sets
// them (time-out 1000 ms, delay 0, interval 5 ms), each read of 30 holding
// registers logged to the log stream's cache as in a running plant (no
// viewer). A round queues one read on every channel, as a polling pass
// does, and waits until every answer is in. Prints the thread's CPU time
// per exchange, and the part of it spent outside the kernel.
//
// Environment: QUARN_BENCH_TCP_EXCHANGE_CHANNELS (2000) and _ROUNDS (100),
// e.g. fewer for a run under an instruction counter.
#include "bench/BenchChannels.h"
#include "bench/BenchDataFolder.h"
#include "bench/BenchMainThread.h"
#include "bench/BenchReport.h"
#include "bench/ModbusTcpSimulator.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/DeferredWakes.h"
#include "foundation/LogsPipeServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarn;

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

const int kChannels = EnvInt("QUARN_BENCH_TCP_EXCHANGE_CHANNELS", 2000);
const int kRounds = EnvInt("QUARN_BENCH_TCP_EXCHANGE_ROUNDS", 100);

// Counts the answers of a round; the last one wakes the waiting thread.
class TRoundListener final : public ITaskListener {
public:
    void Expect(int count) { FLeft.store(count); }
    void TaskFinished(uint64_t) override
    {
        if (FLeft.fetch_sub(1) == 1)
            FLeft.notify_one();
    }
    void Wait()
    {
        for (int left = FLeft.load(); left != 0; left = FLeft.load())
            FLeft.wait(left);
    }

private:
    std::atomic<int> FLeft{0};
};

struct TThreadTimes {
    double Seconds = 0;     // on a processor, from the scheduler's account
    double UserShare = 0;   // of the ticks, those outside the kernel
    uint64_t UserTicks = 0; // clock ticks
    uint64_t SystemTicks = 0;
};

// The thread of this process with the given name; 0 when there is none.
pid_t FindThread(const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return 0;
}

TThreadTimes ThreadTimes(pid_t tid)
{
    TThreadTimes times;
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream schedstat(task + "/schedstat");
    uint64_t runNs = 0;
    schedstat >> runNs;
    times.Seconds = static_cast<double>(runNs) / 1e9;
    std::ifstream stat(task + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields 14 and 15 (utime, stime) after the name in parentheses.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    fields >> times.UserTicks >> times.SystemTicks;
    return times;
}

void RaiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main()
{
    RaiseDescriptorLimit(4 * kChannels + 64);
    const std::string folder = bench::MakeBenchDataFolder();
    if (folder.empty())
        return 1;
    AppSettings().savepoll = false;

    bench::TModbusTcpSimulator simulator(kChannels);

    bench::TBenchMainThread mainThread;
    auto server = TLogsPipeServer::Create(mainThread.Queue());
    SetLogStreamServer(server.get());
    InitLogs();

    std::vector<std::unique_ptr<TEthernetChannel>> channels;
    TChannelsList list(false);
    for (int i = 0; i < kChannels; ++i) {
        auto channel = std::make_unique<TEthernetChannel>();
        channel->SetName("Канал " + std::to_string(i + 1));
        channel->SetHost("127.0.0.1");
        channel->SetPort(simulator.Port(i));
        channel->SetTimeout(1000);
        channel->SetDelay(0);
        channel->SetInterval(5);
        list.Add(channel.get());
        channels.push_back(std::move(channel));
    }
    list.Start([](const TChannel&) { return true; });
    const bool connected = bench::WaitAllConnected(channels, 30);
    const pid_t tcpThread = FindThread("TCP channels");
    int status = 0;
    if (!connected || !tcpThread) {
        std::fprintf(stderr, "tcp exchange bench: the channels did not connect\n");
        status = 1;
    }

    TRoundListener listener;
    std::vector<std::unique_ptr<TChannelTask>> tasks;
    for (int i = 0; i < kChannels; ++i) {
        auto task = std::make_unique<TChannelTask>();
        task->SetListener(&listener);
        tasks.push_back(std::move(task));
    }
    uint16_t transaction = 0;
    size_t unanswered = 0;
    const auto round = [&] {
        ++transaction;
        const uint8_t request[] = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction),
                                   0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
        listener.Expect(kChannels);
        {
            // As a polling pass: the TCP thread is woken once, when it ends.
            TDeferredWakes deferred;
            for (int i = 0; i < kChannels; ++i) {
                tasks[i]->SetSendBuff(request, sizeof(request));
                tasks[i]->SetRecSize(0);
                channels[i]->ReadQueue().Add(tasks[i].get());
            }
        }
        listener.Wait();
        for (const auto& task : tasks)
            unanswered += task->RecSize() == 0;
    };

    if (status == 0) {
        // The log stream's caches are full before the measure, as in a plant that runs.
        for (size_t warm = 0; warm < TLogsPipeServer::kDepth / 2; ++warm)
            round();
        unanswered = 0;
        const TThreadTimes before = ThreadTimes(tcpThread);
        for (int i = 0; i < kRounds; ++i)
            round();
        const TThreadTimes after = ThreadTimes(tcpThread);
        const double exchanges = static_cast<double>(kChannels) * kRounds;
        const uint64_t user = after.UserTicks - before.UserTicks;
        const uint64_t system = after.SystemTicks - before.SystemTicks;
        const double userShare = user + system ? static_cast<double>(user) / static_cast<double>(user + system) : 0;
        const double perExchange = (after.Seconds - before.Seconds) / exchanges * 1e6;
        if (unanswered) {
            std::fprintf(stderr, "tcp exchange bench: %zu of %.0f exchanges had no answer\n", unanswered, exchanges);
            status = 1;
        } else {
            bench::Report("tcp.exchange_thread_us", perExchange, "us");
            bench::Report("tcp.exchange_thread_user_us", perExchange * userShare, "us");
        }
    }

    list.Stop();
    simulator.Stop();
    DoneLogs();
    SetLogStreamServer(nullptr);
    server.reset();
    mainThread.Stop();
    std::filesystem::remove_all(folder);
    return status;
}
