#pragma once
// The log stream: every viewer is greeted, gets the list of log sources,
// the last records of each source, and then every record as it is logged.
#include "foundation/LogRing.h"
#include "foundation/LogsConsumer.h"
#include "foundation/PipeFrames.h"
#include "foundation/PipeProtocolServer.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn {

class TLogsPipeServer : public TPipeProtocolServer {
public:
    using TSourcesProvider = std::function<TLogSourceNames()>;
    static constexpr size_t kDepth = 100; // records kept per source

    // Made on the main thread of Queue; listening unless Listen is false
    // (Init starts it later).
    static std::unique_ptr<TLogsPipeServer> Create(TMainThreadQueue& queue, const std::string& pipeName = "QUARNPIPE",
                                                   bool listen = true);
    ~TLogsPipeServer() override;

    // Who tells the channels and brokers of the configuration; without one
    // only the application is listed.
    void SetSourcesProvider(TSourcesProvider provider);

    // Keeps the record in the cache of its source and, framed, queues it to
    // every client. Runs on the logging thread.
    void Send(const ILogRecord& record);
    // The same for a traffic record not made yet, which stays unmade.
    void Send(const TPendingTraffic& pending);
    // Sends the current list of sources and the cache to every client.
    void UpdateSources();

protected:
    explicit TLogsPipeServer(TMainThreadQueue& queue, const std::string& pipeName);
    bool OnClientConnected(TPipeId pipe) override;
    void OnPipeConnect(TPipeId pipe) override;

private:
    std::vector<uint8_t> SourcesFrame();
    void SendCache(TPipeId pipe);

    std::mutex FProviderLock;
    TSourcesProvider FSourcesProvider;
    std::vector<uint8_t> FPendingSources; // built before the lock is taken

    // The cache of a source, made on its first record; Shared is the name
    // as the source shares it, when it does.
    TLogRing& CacheOf(const TLogSourceName* shared, const std::string& name);

    struct TNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    // Records are framed only when a viewer connects: with thousands of
    // channels and nobody watching, ready frames would cost megabytes and
    // an encoding of every exchange. Every exchange of every channel files
    // its records here: a source's shared name keeps this server's mark and
    // the index of its cache, so that only the first record of a source
    // looks its name up. A viewer gets the sources in name order.
    std::vector<TLogRing> FLogsCache;
    std::unordered_map<std::string, uint32_t, TNameHash, std::equal_to<>> FCacheIndex;
    const uint32_t FMark; // this server's, never 0: a place of another server never matches
};

// A consumer that frames every record to the listed clients; nothing cached.
class TPipeLogsConsumer : public ILogsConsumer {
public:
    explicit TPipeLogsConsumer(TPipeProtocolServer& server) : FPipeServer(server) {}

    std::vector<std::string> GetSources() const override { return {"*"}; }
    void AddLog(const ILogRecordPtr& record) override;
    void ClearLogs() override {}
    std::deque<ILogRecordPtr> ExtractLogs() override { return {}; }

protected:
    TPipeProtocolServer& FPipeServer;
};

// The log broker's consumer that feeds the log stream.
class TLogsPipeConsumer : public TPipeLogsConsumer {
public:
    explicit TLogsPipeConsumer(TLogsPipeServer& server) : TPipeLogsConsumer(server), FLogsServer(server) {}
    void AddLog(const ILogRecordPtr& record) override { FLogsServer.Send(*record); }
    void AddPending(const TPendingTraffic& pending) override { FLogsServer.Send(pending); }

private:
    TLogsPipeServer& FLogsServer;
};

} // namespace quarn
