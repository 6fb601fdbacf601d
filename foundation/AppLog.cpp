#include "foundation/AppLog.h"

#include "foundation/AppSettings.h"
#include "foundation/AuxilThread.h"
#include "foundation/Logs.h"
#include "foundation/LogsPipeServer.h"
#include "foundation/SaveLogThread.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace quarn {

namespace {

constexpr const char* kApplicationSource = "APPLICATION";

// Logging as a whole. Logging calls take the lock shared; InitLogs and
// DoneLogs take it alone, only to set up or detach, never while a thread
// is stopped, so a worker that logs while it ends cannot hold them up.
struct TLogsState {
    std::shared_mutex Lock;
    std::unique_ptr<TLogs> Broker;
    std::unique_ptr<TSaveLogThread> Writer;
    std::unique_ptr<TLogsPipeConsumer> PipeConsumer;
    ILogsSourcePtr AppSource;
    TLogsPipeServer* StreamServer = nullptr;
};

TLogsState& State()
{
    static TLogsState state;
    return state;
}

} // namespace

void AddAppLog(const std::string& text, TDateTime time)
{
    if (!AppSettings().enablelogs)
        return;
    TLogsState& state = State();
    std::shared_lock guard(state.Lock);
    if (!state.Broker || !state.AppSource)
        return;
    state.AppSource->AddLog(std::make_shared<TAppLogRecord>(state.AppSource->GetName(), text, time));
}

void AddLogsSource(const ILogsSourcePtr& source)
{
    TLogsState& state = State();
    std::shared_lock guard(state.Lock);
    if (state.Broker)
        state.Broker->AddSource(source);
}

void RemoveLogsSource(const ILogsSourcePtr& source)
{
    TLogsState& state = State();
    std::shared_lock guard(state.Lock);
    if (state.Broker)
        state.Broker->RemoveSource(source);
}

void SetLogMaxSize(int64_t megabytes)
{
    TLogsState& state = State();
    std::shared_lock guard(state.Lock);
    if (state.Writer)
        state.Writer->SetMaxSize(megabytes);
}

void SetLogDiskQuota(int64_t megabytes)
{
    TLogsState& state = State();
    std::shared_lock guard(state.Lock);
    if (state.Writer)
        state.Writer->SetDiskQuota(megabytes);
}

std::string CloseCurrentLogFile()
{
    TLogsState& state = State();
    std::shared_lock guard(state.Lock);
    return state.Writer ? state.Writer->SaveCurrentFileAndClose() : std::string();
}

void InitLogs()
{
    TLogsState& state = State();
    {
        std::unique_lock guard(state.Lock);
        if (state.Broker) {
            state.Writer->SetMaxSize(AppSettings().maxlogsize);
            return;
        }
        if (!AppSettings().enablelogs)
            return;
        state.Broker = std::make_unique<TLogs>();
        state.Writer = std::make_unique<TSaveLogThread>();
        state.Broker->AddConsumer(state.Writer.get());
        state.Writer->SetMaxSize(AppSettings().maxlogsize);
        state.Writer->SetDiskQuota(AppSettings().diskquota);
        state.Writer->Start();
        if (state.StreamServer) {
            state.PipeConsumer = std::make_unique<TLogsPipeConsumer>(*state.StreamServer);
            state.Broker->AddConsumer(state.PipeConsumer.get());
        }
        // Consumers first: the first application line reaches them all.
        state.AppSource = std::make_shared<TLogsSource>(kApplicationSource);
        state.Broker->AddSource(state.AppSource);
    }
    // Errors that end a worker thread are application lines from now on.
    SetThreadErrorSink([](const std::string& text) { AddAppLog(text); });
}

void DoneLogs()
{
    TLogsState& state = State();
    std::unique_ptr<TLogs> broker;
    std::unique_ptr<TSaveLogThread> writer;
    std::unique_ptr<TLogsPipeConsumer> pipeConsumer;
    {
        std::unique_lock guard(state.Lock);
        if (!state.Broker)
            return;
        broker = std::move(state.Broker);
        writer = std::move(state.Writer);
        pipeConsumer = std::move(state.PipeConsumer);
    }
    SetThreadErrorSink(nullptr);
    // The broker goes first: it detaches every source and waits for a
    // dispatch under way, so nothing reaches the writer once it stops, and
    // the writer still writes all it holds before its thread ends.
    broker.reset();
    writer->StopThread();
    writer.reset();
    pipeConsumer.reset();
}

bool LogsRunning()
{
    TLogsState& state = State();
    std::shared_lock guard(state.Lock);
    return state.Broker != nullptr;
}

void SetLogStreamServer(TLogsPipeServer* server)
{
    TLogsState& state = State();
    std::unique_lock guard(state.Lock);
    if (server == state.StreamServer)
        return;
    // The consumer of a server that goes must not outlive it.
    if (state.PipeConsumer) {
        state.Broker->RemoveConsumer(state.PipeConsumer.get());
        state.PipeConsumer.reset();
    }
    state.StreamServer = server;
    if (server && state.Broker) {
        state.PipeConsumer = std::make_unique<TLogsPipeConsumer>(*server);
        state.Broker->AddConsumer(state.PipeConsumer.get());
    }
}

TLogsPipeServer* LogStreamServer()
{
    TLogsState& state = State();
    std::shared_lock guard(state.Lock);
    return state.StreamServer;
}

} // namespace quarn
