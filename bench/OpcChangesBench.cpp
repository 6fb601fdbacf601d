// Item changes a group delivers: one group of 10,000 items of a device that
// changes every value on every pass, its OnDataChange counted by a sink in
// this process (through the callback thread, without the bus) and by a sink
// in a client process over a private dbus-daemon. Also the server's CPU per
// delivered change and its resident memory growth over the run.
//   QUARN_BENCH_SECONDS  measured seconds of each run (default 10; 60 for the memory check)
//   QUARN_BENCH_RATE_MS  the group's update rate (default 20, the server's smallest)
#include "bench/BenchBus.h"
#include "bench/BenchReport.h"
#include "engine/Tag.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "platform/MainThreadQueue.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"
#include "platform/opc/OpcDaGroup.h"
#include "platform/opc/OpcDataCallback.h"
#include "platform/opc/OpcErrors.h"
#include "platform/opc/OpcIds.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quarn;

namespace {

constexpr const char* ServerName = "org.quarn.ChangesBench";
constexpr int ItemCount = 10000;
constexpr double WarmUpSeconds = 2;

int EnvNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// Items "bench.<n>" of VT_R8; a device thread gives every one a new value
// on every pass and fires its subscriber, as the polling thread does.
class TBenchDevice final : public TOpcItemServer {
public:
    explicit TBenchDevice(TMainThreadQueue& queue) : TOpcItemServer("QuarnServer", queue), FSubscribers(ItemCount) {}
    ~TBenchDevice() override { Stop(); }

    uint32_t MinUpdateRate() const override { return 1; }
    int32_t GetExtendedItemInfo(const std::string& itemId, TItemInfo& info) override
    {
        const int32_t handle = HandleOf(itemId);
        info.DataType = VT_R8;
        info.AccessRights = OPC_READABLE;
        return handle;
    }
    void GetItemValue(int32_t handle, Variant& value, uint16_t& quality) override
    {
        std::lock_guard lock(FLock);
        value = ValueOf(handle, FPass);
        quality = 192;
    }
    bool SubscribeItem(int32_t handle, TSubscriptionEvent* callback) override
    {
        std::lock_guard lock(FLock);
        FSubscribers.at(static_cast<size_t>(handle)) = callback;
        return true;
    }
    // A pass under way has finished on return, as tags promise.
    void UnsubscribeItem(int32_t handle, TSubscriptionEvent* callback) override
    {
        std::lock_guard lock(FLock);
        if (FSubscribers.at(static_cast<size_t>(handle)) == callback)
            FSubscribers[static_cast<size_t>(handle)] = nullptr;
    }

    // A pass every PassMs: at half the update rate every tick finds every item changed.
    void Start(uint32_t passMs)
    {
        FPolling = std::thread([this, passMs] {
            while (!FStop.load()) {
                {
                    std::lock_guard lock(FLock);
                    ++FPass;
                    const FILETIME stamp = FileTimeNow();
                    for (size_t i = 0; i < FSubscribers.size(); ++i)
                        if (FSubscribers[i])
                            FSubscribers[i]->OnDataChange(ValueOf(static_cast<int32_t>(i), FPass), 192, stamp);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(passMs));
            }
        });
    }
    void Stop()
    {
        FStop = true;
        if (FPolling.joinable())
            FPolling.join();
    }

private:
    static Variant ValueOf(int32_t handle, uint64_t pass) { return static_cast<double>(pass) * 0.5 + handle; }
    static int32_t HandleOf(const std::string& id)
    {
        const bool numbered = id.starts_with("bench.") && id.size() > 6 && id.size() <= 11 &&
                              id.find_first_not_of("0123456789", 6) == std::string::npos;
        if (!numbered)
            throw EOpcError(OPC_E_UNKNOWNITEMID);
        const int n = std::stoi(id.substr(6));
        if (n >= ItemCount)
            throw EOpcError(OPC_E_UNKNOWNITEMID);
        return n;
    }

    std::mutex FLock;
    std::vector<TSubscriptionEvent*> FSubscribers;
    uint64_t FPass = 0;
    std::atomic<bool> FStop{false};
    std::thread FPolling;
};

class TCountingSink final : public TComObject<IOPCDataCallback> {
public:
    HRESULT OnDataChange(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t count, const OPCHANDLE*, const Variant*,
                         const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        Changes.fetch_add(count, std::memory_order_relaxed);
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                           const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(uint32_t, OPCHANDLE, HRESULT, uint32_t, const OPCHANDLE*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }

    std::atomic<uint64_t> Changes{0};
};

// CPU seconds and resident bytes of a process, from /proc.
struct TProcessSample {
    double CpuSeconds = 0;
    double ResidentMB = 0;
};
TProcessSample Sample(pid_t pid)
{
    TProcessSample sample;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        sample.CpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            sample.ResidentMB = std::atof(line.c_str() + 6) / 1024.0;
    return sample;
}

// The group on the server, its 10,000 items added and the sink advised.
bool Subscribe(IOPCServer& server, IOPCDataCallback* sink, uint32_t rate)
{
    OPCHANDLE group = 0;
    uint32_t revised = 0;
    TComPtr<IOPCItemMgt> items;
    if (FAILED(server.AddGroup(u"bench", true, rate, 1, nullptr, nullptr, 0, &group, &revised, IOPCItemMgt::IID,
                               reinterpret_cast<IUnknown**>(items.Put()))))
        return false;
    std::vector<std::u16string> ids(ItemCount);
    std::vector<OPCITEMDEF> defs(ItemCount);
    for (int i = 0; i < ItemCount; ++i) {
        const std::string id = "bench." + std::to_string(i);
        ids[i] = std::u16string(id.begin(), id.end());
        defs[i].szItemID = ids[i].data();
        defs[i].bActive = true;
        defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT added = items->AddItems(ItemCount, defs.data(), &results, &errors);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    if (added != S_OK)
        return false;
    TComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    return SUCCEEDED(items.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::IID, point.Put())) &&
           SUCCEEDED(point->Advise(sink, &cookie));
}

struct TFigures {
    double ChangesPerSecond = 0;
    double CpuUsPerChange = 0;
    double ResidentGrowthMB = 0;
    double ResidentMB = 0; // at the end
};

// Runs the queue for the warm-up and the measured seconds; the server's
// figures from the samples of Server at both ends.
TFigures Measure(TMainThreadQueue& queue, const TCountingSink& sink, pid_t server, int seconds)
{
    TFigures figures;
    TProcessSample first;
    uint64_t firstCount = 0;
    double firstTime = 0;
    queue.SetTimer(static_cast<uint32_t>(WarmUpSeconds * 1000), [&] {
        if (firstTime == 0) {
            firstTime = bench::WallSeconds();
            firstCount = sink.Changes.load();
            first = Sample(server);
        }
    });
    queue.SetTimer(static_cast<uint32_t>((WarmUpSeconds + seconds) * 1000), [&] {
        const double elapsed = bench::WallSeconds() - firstTime;
        const uint64_t delivered = sink.Changes.load() - firstCount;
        const TProcessSample last = Sample(server);
        figures.ChangesPerSecond = static_cast<double>(delivered) / elapsed;
        figures.CpuUsPerChange = delivered ? (last.CpuSeconds - first.CpuSeconds) * 1e6 / static_cast<double>(delivered) : 0;
        figures.ResidentGrowthMB = last.ResidentMB - first.ResidentMB;
        figures.ResidentMB = last.ResidentMB;
        queue.Quit();
    });
    queue.Run();
    return figures;
}

// ---- in-process: the sink in this process ----

[[noreturn]] void RunInProcess(int seconds, uint32_t rate)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBenchDevice device(queue);
    const TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), device);
    TComPtr<IOPCServer> server;
    const auto sink = MakeObject<TCountingSink>();
    if (FAILED(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put()))) ||
        !Subscribe(*server, static_cast<IOPCDataCallback*>(sink.Get()), rate))
        _exit(3);
    device.Start(std::max(rate / 2, 1u));
    const TFigures figures = Measure(queue, *sink, getpid(), seconds);
    device.Stop();
    bench::Report("opc.changes_per_s_inproc", figures.ChangesPerSecond, "1/s");
    bench::Report("opc.cpu_us_per_change_inproc", figures.CpuUsPerChange, "us");
    bench::Report("opc.rss_growth_mb_inproc", figures.ResidentGrowthMB, "MB");
    _exit(figures.ChangesPerSecond > 0 ? 0 : 4);
}

// ---- over the bus: the server in one process, the sink in another ----

[[noreturn]] void Serve(const std::string& address, uint32_t rate)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBenchDevice device(queue);
    const TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), device);
    TBusConnection connection(address);
    TComBus bus(connection);
    bus.RegisterClassObject(CLSID_QuarnServer, factory->Identity());
    connection.RequestName(ServerName);
    connection.OnLost([] { _exit(0); });
    device.Start(std::max(rate / 2, 1u));
    queue.Run();
    _exit(0);
}

bool ViaBus(int seconds, uint32_t rate)
{
    const std::string folder = bench::TempFolder();
    const pid_t daemon = bench::StartDaemon(folder);
    const std::string address = "unix:path=" + folder + "/bus";
    const pid_t server = fork();
    if (server == 0)
        Serve(address, rate);

    bool done = false;
    {
        TMainThreadQueue& queue = CreateMainThreadQueue();
        TBusConnection connection(address);
        TComBus bus(connection);
        TComPtr<IOPCServer> opc;
        HRESULT hr = E_FAIL;
        for (int i = 0; i < 500 && FAILED(hr); ++i) { // until the server has taken its name
            hr = bus.CreateInstance(ServerName, CLSID_QuarnServer, IOPCServer::IID, reinterpret_cast<void**>(opc.Put()));
            if (FAILED(hr))
                usleep(10000);
        }
        const auto sink = MakeObject<TCountingSink>();
        if (SUCCEEDED(hr) && Subscribe(*opc, static_cast<IOPCDataCallback*>(sink.Get()), rate)) {
            const TFigures figures = Measure(queue, *sink, server, seconds);
            bench::Report("opc.changes_per_s_client", figures.ChangesPerSecond, "1/s");
            bench::Report("opc.cpu_us_per_change", figures.CpuUsPerChange, "us");
            bench::Report("opc.rss_growth_mb", figures.ResidentGrowthMB, "MB");
            bench::Report("opc.server_rss_mb", figures.ResidentMB, "MB");
            done = figures.ChangesPerSecond > 0;
        }
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    bench::StopDaemon(daemon, folder);
    return done;
}

} // namespace

int main()
{
    const int seconds = EnvNumber("QUARN_BENCH_SECONDS", 10);
    const uint32_t rate = static_cast<uint32_t>(EnvNumber("QUARN_BENCH_RATE_MS", 20));
    bench::Report("opc.update_rate_ms", rate, "ms");
    // Each run in a process of its own, forked before any thread exists.
    const pid_t inProcess = fork();
    if (inProcess == 0)
        RunInProcess(seconds, rate);
    int status = 1;
    waitpid(inProcess, &status, 0);
    const bool inProcessDone = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool clientDone = ViaBus(seconds, rate);
    if (!inProcessDone || !clientDone) {
        std::fprintf(stderr, "bench_opc_changes: a run delivered nothing\n");
        return 1;
    }
    return 0;
}
