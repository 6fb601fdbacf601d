#include "foundation/AppLog.h"

#include "foundation/AppSettings.h"
#include "foundation/AuxilThread.h"
#include "foundation/Logs.h"
#include "foundation/LogsPipeServer.h"
#include "foundation/SaveLogThread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace quarn {

namespace {

constexpr const char* kApplicationSource = "APPLICATION";

// Logging while it runs. Logging calls hold a reference for the length of
// one call; DoneLogs takes it away and waits for those calls to end, so it
// can neither be held off by busy threads nor free what a call still uses.
struct TLogsRuntime {
    std::unique_ptr<TLogs> Broker;
    std::unique_ptr<TSaveLogThread> Writer;
    std::unique_ptr<TLogsPipeConsumer> PipeConsumer;
    ILogsSourcePtr AppSource;
};

struct TLogsState {
    std::mutex ChangeLock; // InitLogs, DoneLogs, the stream server: one at a time
    std::mutex Lock; // StreamServer
    std::shared_ptr<TLogsRuntime> Owned; // changed under ChangeLock only
    // What logging calls see. Calls count themselves in the counter of the
    // epoch they started in; DoneLogs moves to the next epoch and waits only
    // for the counter of the one before, so busy threads cannot hold it off,
    // and no call takes a lock (four threads logging at once would otherwise
    // queue on it and pay for a wake-up each).
    std::atomic<TLogsRuntime*> Running{nullptr};
    std::atomic<uint64_t> Epoch{0};
    std::atomic<int64_t> Holds[2] = {0, 0};
    TLogsPipeServer* StreamServer = nullptr;
};

TLogsState& State()
{
    static TLogsState state;
    return state;
}

// One call's hold on the running logs. A hold that finds the epoch changed
// while it looked starts again, so that it is always counted where DoneLogs
// waits for it; once DoneLogs sees that counter at 0, all the holders did
// with the runtime is visible to it.
class TRunningHold {
public:
    TRunningHold()
    {
        TLogsState& state = State();
        for (;;) {
            const uint64_t epoch = state.Epoch.load();
            FCounter = &state.Holds[epoch & 1];
            FCounter->fetch_add(1);
            FRuntime = state.Running.load();
            if (state.Epoch.load() == epoch)
                break;
            FCounter->fetch_sub(1);
        }
        if (!FRuntime) {
            FCounter->fetch_sub(1);
            FCounter = nullptr;
        }
    }
    ~TRunningHold()
    {
        if (FCounter)
            FCounter->fetch_sub(1);
    }
    TRunningHold(const TRunningHold&) = delete;
    TRunningHold& operator=(const TRunningHold&) = delete;

    explicit operator bool() const { return FRuntime != nullptr; }
    TLogsRuntime* operator->() const { return FRuntime; }
    TLogsRuntime& operator*() const { return *FRuntime; }

private:
    std::atomic<int64_t>* FCounter = nullptr;
    TLogsRuntime* FRuntime = nullptr;
};

// ChangeLock held. Publishes Runtime; the one taken away is returned once no
// call holds it any more.
std::shared_ptr<TLogsRuntime> ExchangeRunning(std::shared_ptr<TLogsRuntime> runtime)
{
    TLogsState& state = State();
    // Taken away first, then the epoch moves on: a call that still finds the
    // old runtime started in the old epoch and is counted there.
    state.Running.store(nullptr);
    const uint64_t epoch = state.Epoch.fetch_add(1);
    while (state.Holds[epoch & 1].load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Published after the move: a call of the old epoch that finds the new
    // runtime sees the epoch changed and starts again in the new one.
    state.Running.store(runtime.get());
    state.Owned.swap(runtime);
    return runtime;
}

void AttachPipeConsumer(TLogsRuntime& runtime, TLogsPipeServer* server)
{
    if (runtime.PipeConsumer) {
        runtime.Broker->RemoveConsumer(runtime.PipeConsumer.get()); // a dispatch under way ends first
        runtime.PipeConsumer.reset();
    }
    if (server) {
        runtime.PipeConsumer = std::make_unique<TLogsPipeConsumer>(*server);
        runtime.Broker->AddConsumer(runtime.PipeConsumer.get());
    }
}

} // namespace

void AddAppLog(const std::string& text, TDateTime time)
{
    if (!AppSettings().enablelogs)
        return;
    const TRunningHold running;
    // A copy of the name: threads sharing one would contend for its count.
    if (running)
        running->AppSource->AddLog(std::make_shared<TAppLogRecord>(running->AppSource->GetName(), text, time));
}

std::string OneLogLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') {
            line += text[i];
            continue;
        }
        while (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r'))
            ++i;
        if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

void AddLogsSource(const ILogsSourcePtr& source)
{
    if (const TRunningHold running; running)
        running->Broker->AddSource(source);
}

void RemoveLogsSource(const ILogsSourcePtr& source)
{
    if (const TRunningHold running; running)
        running->Broker->RemoveSource(source);
}

void SetLogMaxSize(int64_t megabytes)
{
    if (const TRunningHold running; running)
        running->Writer->SetMaxSize(megabytes);
}

void SetLogDiskQuota(int64_t megabytes)
{
    if (const TRunningHold running; running)
        running->Writer->SetDiskQuota(megabytes);
}

std::string CloseCurrentLogFile()
{
    const TRunningHold running;
    return running ? running->Writer->SaveCurrentFileAndClose() : std::string();
}

void InitLogs()
{
    TLogsState& state = State();
    std::lock_guard change(state.ChangeLock);
    if (const TRunningHold running; running) {
        running->Writer->SetMaxSize(AppSettings().maxlogsize);
        return;
    }
    if (!AppSettings().enablelogs)
        return;
    auto runtime = std::make_shared<TLogsRuntime>();
    runtime->Broker = std::make_unique<TLogs>();
    runtime->Writer = std::make_unique<TSaveLogThread>();
    runtime->Broker->AddConsumer(runtime->Writer.get());
    runtime->Writer->SetMaxSize(AppSettings().maxlogsize);
    runtime->Writer->SetDiskQuota(AppSettings().diskquota);
    runtime->Writer->Start();
    {
        std::lock_guard guard(state.Lock);
        AttachPipeConsumer(*runtime, state.StreamServer);
    }
    // Consumers first: the first application line reaches them all.
    runtime->AppSource = std::make_shared<TLogsSource>(kApplicationSource);
    runtime->Broker->AddSource(runtime->AppSource);
    ExchangeRunning(std::move(runtime));
    // Errors that end a worker thread are application lines from now on.
    SetThreadErrorSink([](const std::string& text) { AddAppLog(text); });
}

void DoneLogs()
{
    TLogsState& state = State();
    std::lock_guard change(state.ChangeLock);
    std::shared_ptr<TLogsRuntime> runtime = ExchangeRunning(nullptr);
    if (!runtime)
        return;
    SetThreadErrorSink(nullptr);
    // The broker goes next: it detaches every source and waits for a
    // dispatch under way, so nothing reaches the writer once it stops, and
    // the writer still writes all it holds before its thread ends.
    runtime->Broker.reset();
    runtime->Writer->StopThread();
    runtime->Writer.reset();
    runtime->PipeConsumer.reset();
}

bool LogsRunning() { return static_cast<bool>(TRunningHold()); }

void SetLogStreamServer(TLogsPipeServer* server)
{
    TLogsState& state = State();
    std::lock_guard change(state.ChangeLock);
    std::lock_guard guard(state.Lock);
    if (server == state.StreamServer)
        return;
    // The consumer of a server that goes must not outlive it.
    if (const TRunningHold running; running)
        AttachPipeConsumer(*running, server);
    state.StreamServer = server;
}

TLogsPipeServer* LogStreamServer()
{
    TLogsState& state = State();
    std::lock_guard guard(state.Lock);
    return state.StreamServer;
}

} // namespace quarn
