// Item changes delivered to OPC clients: an engine device of 10,000 tags
// that all change on every pass of the real polling thread, served through
// the program's item server. A client process with one group of the 10,000
// items counts its OnDataChange over a private dbus-daemon; the server's CPU
// per delivered change and its resident memory growth come with it.
// In-process (a sink in the server's process, through the callback thread,
// without the bus) one group is capped by its update rate at 10,000 items
// per tick (500,000/s at 20 ms), so that run subscribes several groups to
// the same items and also reports changes per second of its own CPU time.
// Six groups cap it at 3,000,000/s, well above the 2,000,000 it must reach:
// at four the cap was the target itself, and the figure showed the cap.
//   QUARN_BENCH_SECONDS  measured seconds of each run (default 10; 60 for the memory check)
//   QUARN_BENCH_RATE_MS  the groups' update rate (default 20, the server's smallest)
//   QUARN_BENCH_GROUPS   groups of the in-process run (default 6)
#include "bench/BenchBus.h"
#include "bench/BenchReport.h"
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimpleTag.h"
#include "engine/SimulationDevice.h"
#include "engine/TagsList.h"
#include "foundation/AuxilThread.h"
#include "opc/BaseOpcServer.h"
#include "opc/OpcServerFactory.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/opc/OpcErrors.h"
#include "platform/opc/OpcConstants.h"
#include "opc/interfaces/OpcIds.h"
#include "opc/bus/OpcBusInterfaces.h"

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

// An engine device whose every tag takes a new value on every pass of the
// polling thread that steps it and reports it, as a driver does after each
// answer; the server's items are its tags through the program's item server.
class TChangingDevice final : public TSimulationDevice {
public:
    void ProcessQueue() override
    {
        TSimulationDevice::ProcessQueue(); // writes, if any
        if (!Task())
            return;
        ++FPass;
        TTagsList& tags = Tags();
        for (int i = 0; i < tags.Count(); ++i) {
            TTag* tag = tags.GetItem(i);
            tag->SetValue(static_cast<double>(FPass) * 0.5 + i);
            tag->SetQuality(OPC_QUALITY_GOOD);
            tag->UpdateOnChange();
        }
    }

    // Its tags change at every pass, so it asks for every regular pass, as
    // a driver device that keeps no time of its own does.
    uint64_t NextStepTime(uint64_t) override { return kNextPass; }

private:
    uint64_t FPass = 0;
};

std::string ItemId(int n) { return "Bench.Values.T" + std::to_string(n); }

// The configuration of one changing device of ItemCount VT_R8 tags, started
// as the program starts it, its tags served by the program's item server
// and its polling thread started by StartPolling.
class TBenchEngine {
public:
    explicit TBenchEngine(TMainThreadQueue& queue) : FState(queue), FServer(queue)
    {
        auto device = MakeDevice<TChangingDevice>();
        device->SetName("Bench");
        auto* group = new TGroup;
        group->SetName("Values");
        device->Groups().Add(group);
        for (int i = 0; i < ItemCount; ++i) {
            auto tag = std::make_unique<TSimpleTag>();
            tag->SetName("T" + std::to_string(i));
            tag->SetvType(VT_R8);
            tag->SetGroup(group);
            device->AddTag(tag.release());
        }
        FConfiguration.Devices().Add(device.release());
        FConfiguration.UpdateTagsNames();
        FConfiguration.UpdateGlobalTagsList();
        FConfiguration.StartChannels();
        FConfiguration.StartDevices(false);
        FState.SetRunning(true);
        SetAppState(&FState);
        FServer.SetConfiguration(&FConfiguration);
    }
    ~TBenchEngine()
    {
        FPolling.reset();
        FServer.SetConfiguration(nullptr);
        SetAppState(nullptr);
        FConfiguration.StopDevices();
        FConfiguration.StopChannels();
    }

    TOpcItemServer& Server() { return FServer; }
    void StartPolling()
    {
        FPolling = FConfiguration.CreateProcessThread();
        FPolling->Start();
    }

private:
    TConfiguration FConfiguration;
    TAppState FState;
    TBaseOpcServer FServer;
    std::unique_ptr<TAuxilThread> FPolling;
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
bool Subscribe(IOPCServer& server, IOPCDataCallback* sink, uint32_t rate, const std::u16string& name = u"bench")
{
    OPCHANDLE group = 0;
    uint32_t revised = 0;
    TComPtr<IOPCItemMgt> items;
    if (FAILED(server.AddGroup(name.c_str(), true, rate, 1, nullptr, nullptr, 0, &group, &revised, IOPCItemMgt::IID,
                               reinterpret_cast<IUnknown**>(items.Put()))))
        return false;
    std::vector<std::u16string> ids(ItemCount);
    std::vector<OPCITEMDEF> defs(ItemCount);
    for (int i = 0; i < ItemCount; ++i) {
        const std::string id = ItemId(i);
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

[[noreturn]] void RunInProcess(int seconds, uint32_t rate, int groups)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBenchEngine engine(queue);
    const TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), engine.Server());
    TComPtr<IOPCServer> server;
    const auto sink = MakeObject<TCountingSink>();
    if (FAILED(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put())))) {
        std::fprintf(stderr, "bench_opc_changes: the in-process server could not be made\n");
        _exit(3);
    }
    for (int g = 0; g < groups; ++g)
        if (!Subscribe(*server, static_cast<IOPCDataCallback*>(sink.Get()), rate, u"bench" + Utf8ToUtf16(std::to_string(g)))) {
            std::fprintf(stderr, "bench_opc_changes: in-process group %d could not subscribe its items\n", g);
            _exit(3);
        }
    engine.StartPolling();
    const TFigures figures = Measure(queue, *sink, getpid(), seconds);
    bench::Report("opc.inproc_groups", groups, "groups");
    bench::Report("opc.changes_per_s_inproc", figures.ChangesPerSecond, "1/s");
    // Delivered changes per second of the process's CPU time: the polling
    // thread, the group ticks, the callback thread and the sink; whatever
    // the group rate caps the wall-clock figure at.
    bench::Report("opc.changes_per_cpu_s_inproc", figures.CpuUsPerChange > 0 ? 1e6 / figures.CpuUsPerChange : 0, "1/s");
    bench::Report("opc.cpu_us_per_change_inproc", figures.CpuUsPerChange, "us");
    bench::Report("opc.rss_growth_mb_inproc", figures.ResidentGrowthMB, "MB");
    if (figures.ChangesPerSecond <= 0) {
        std::fprintf(stderr, "bench_opc_changes: the in-process sink got no change in %d s\n", seconds);
        _exit(4);
    }
    _exit(0);
}

// ---- over the bus: the server in one process, the sink in another ----

[[noreturn]] void Serve(const std::string& address)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBenchEngine engine(queue);
    const TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), engine.Server());
    TBusConnection connection(address);
    TComBus bus(connection);
    bus.RegisterClassObject(CLSID_QuarnServer, factory->Identity());
    connection.RequestName(ServerName);
    connection.OnLost([] { _exit(0); });
    engine.StartPolling();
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
        Serve(address);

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
        if (FAILED(hr))
            std::fprintf(stderr, "bench_opc_changes: the client could not reach the server on the bus\n");
        else if (!Subscribe(*opc, static_cast<IOPCDataCallback*>(sink.Get()), rate))
            std::fprintf(stderr, "bench_opc_changes: the client's group could not subscribe its items\n");
        else {
            const TFigures figures = Measure(queue, *sink, server, seconds);
            bench::Report("opc.changes_per_s_client", figures.ChangesPerSecond, "1/s");
            bench::Report("opc.cpu_us_per_change", figures.CpuUsPerChange, "us");
            bench::Report("opc.rss_growth_mb", figures.ResidentGrowthMB, "MB");
            bench::Report("opc.server_rss_mb", figures.ResidentMB, "MB");
            done = figures.ChangesPerSecond > 0;
            if (!done)
                std::fprintf(stderr, "bench_opc_changes: the client got no change in %d s\n", seconds);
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
    RegisterOpcBusInterfaces();
    const int seconds = EnvNumber("QUARN_BENCH_SECONDS", 10);
    const uint32_t rate = static_cast<uint32_t>(EnvNumber("QUARN_BENCH_RATE_MS", 20));
    const int groups = EnvNumber("QUARN_BENCH_GROUPS", 6);
    bench::Report("opc.update_rate_ms", rate, "ms");
    // Each run in a process of its own, forked before any thread exists.
    const pid_t inProcess = fork();
    if (inProcess == 0)
        RunInProcess(seconds, rate, groups);
    int status = 1;
    waitpid(inProcess, &status, 0);
    const bool inProcessDone = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "bench_opc_changes: the in-process run ended by signal %d\n", WTERMSIG(status));
    const bool clientDone = ViaBus(seconds, rate);
    return inProcessDone && clientDone ? 0 : 1;
}
