/*
 * Streams log records to the clients of a pipe and keeps the latest ones of each source for
 * clients that connect later. A record arriving through Send is framed and queued to the connected
 * clients, then stored in its source's ring, which CacheOf finds. A new client gets the greeting,
 * the source list and the stored records before it joins the live flow. The client list, the rings
 * and their index are used only under Lock(), while the sources provider has a lock of its own.
 */
#include "foundation/LogsPipeServer.h"

#include <algorithm>
#include <atomic>

namespace quarn {

std::unique_ptr<TLogsPipeServer> TLogsPipeServer::Create(TMainThreadQueue& queue, const std::string& pipeName, bool listen)
{
    std::unique_ptr<TLogsPipeServer> server(new TLogsPipeServer(queue, pipeName));
    // Init waits until construction is complete, so that connections reach this class's overrides.
    if (listen)
        server->Init();
    return server;
}

namespace {

uint32_t NextServerMark()
{
    static std::atomic<uint32_t> last{0};
    uint32_t mark = last.fetch_add(1) + 1;
    // Zero is skipped because a place holding 0 would otherwise match a server marked 0 and lead
    // to ring 0 without a lookup.
    while (mark == 0) // after four billion servers
        mark = last.fetch_add(1) + 1;
    return mark;
}

} // namespace

TLogsPipeServer::TLogsPipeServer(TMainThreadQueue& queue, const std::string& pipeName)
    : TPipeProtocolServer(queue, pipeName), FMark(NextServerMark())
{
}

// Shutdown runs here while this class's members and overrides still exist; in the base destructor
// they would be gone.
TLogsPipeServer::~TLogsPipeServer() { Shutdown(); }

void TLogsPipeServer::SetSourcesProvider(TSourcesProvider provider)
{
    std::lock_guard guard(FProviderLock);
    FSourcesProvider = std::move(provider);
}

std::vector<uint8_t> TLogsPipeServer::SourcesFrame()
{
    TLogSourceNames names;
    {
        // Held during the call, so SetSourcesProvider waits for a running provider to return; a
        // provider must not call it itself.
        std::lock_guard guard(FProviderLock);
        if (FSourcesProvider)
            names = FSourcesProvider();
    }
    return PrepareSourcesMessage(BuildSourcesXml(names));
}

void TLogsPipeServer::Send(const ILogRecord& record)
{
    auto lock = Lock();
    if (!FPipesClients.empty()) {
        const std::vector<uint8_t> frame = PrepareLogMessage(record);
        if (frame.empty())
            return;
        for (TPipeId pipe : FPipesClients)
            SendData(pipe, frame); // a client that is gone is removed by its disconnect
    }
    TLogRing& cache = CacheOf(record.GetSharedSourceName(), record.GetSourceName());
    if (TTrafficParts traffic; record.GetTrafficParts(traffic))
        cache.PushTraffic(record.GetLogTime(), record.GetSourceCode(), traffic);
    else
        cache.Push(record.GetLogTime(), record.GetSourceCode(), record.GetLogString());
}

void TLogsPipeServer::Send(const TPendingTraffic& pending)
{
    auto lock = Lock();
    if (!FPipesClients.empty()) {
        // The text is built only for connected clients; the ring below takes the parts.
        const std::vector<uint8_t> frame = PrepareLogMessage(pending.Time, pending.SourceCode, pending.SourceName.str(),
                                                             TrafficLogText(pending.Parts));
        if (frame.empty())
            return;
        for (TPipeId pipe : FPipesClients)
            SendData(pipe, frame);
    }
    CacheOf(&pending.SourceName, pending.SourceName.str())
        .PushTraffic(pending.Time, pending.SourceCode, pending.Parts);
}

// A place is this server's mark and the cache's index. Kept by the name the
// source shares, so it holds the same name as the cache it leads to.
TLogRing& TLogsPipeServer::CacheOf(const TLogSourceName* shared, const std::string& name)
{
    std::atomic<uint64_t>* place = shared ? shared->StreamPlace() : nullptr;
    if (place) {
        // Mark and index share one atomic value, so they can't be read mismatched. Mark 3 with
        // index 5 is stored as 0x0000000300000005: the upper half gives 3, the lower 5. Another
        // server's mark falls through to the name lookup, which overwrites the place.
        const uint64_t kept = place->load(std::memory_order_relaxed);
        if (kept >> 32 == FMark)
            return FLogsCache[static_cast<uint32_t>(kept)];
    }
    // Rings are only appended, so an index stays valid for the server's life. The returned
    // reference does not: adding a ring may move them all, so callers use it at once under the
    // lock.
    const auto next = static_cast<uint32_t>(FLogsCache.size());
    const auto [entry, added] = FCacheIndex.try_emplace(name, next);
    if (added)
        FLogsCache.emplace_back(kDepth);
    if (place)
        place->store(uint64_t{FMark} << 32 | entry->second, std::memory_order_relaxed);
    return FLogsCache[entry->second];
}

void TLogsPipeServer::OnPipeConnect(TPipeId pipe)
{
    // The configuration is asked outside the client-list lock, which logging
    // threads take under the broker's lock.
    std::vector<uint8_t> sources = SourcesFrame();
    auto lock = Lock();
    FPendingSources = std::move(sources);
    if (SendHello(pipe) && OnClientConnected(pipe)) {
        // Joining and replaying under one lock keeps a concurrent Send from slipping a record
        // between the two, where it would be lost or sent twice.
        FPipesClients.push_back(pipe);
        SendCache(pipe);
    }
    FPendingSources.clear();
}

bool TLogsPipeServer::OnClientConnected(TPipeId pipe) { return SendData(pipe, FPendingSources); }

void TLogsPipeServer::SendCache(TPipeId pipe)
{
    std::vector<const std::pair<const std::string, uint32_t>*> sources;
    sources.reserve(FCacheIndex.size());
    for (const auto& entry : FCacheIndex)
        sources.push_back(&entry);
    std::sort(sources.begin(), sources.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    bool sending = true;
    for (const auto* entry : sources) {
        const auto& name = entry->first;
        FLogsCache[entry->second].ForEach([&](const TLogRing::TRecord& record) {
            // An empty frame skips just this record; a failed send ends the replay, remaining
            // sources included.
            const std::vector<uint8_t> frame = PrepareLogMessage(record.Time, record.SourceCode, name, record.Text);
            sending = frame.empty() || SendData(pipe, frame);
            return sending;
        });
        if (!sending)
            return;
    }
}

void TLogsPipeServer::UpdateSources()
{
    const std::vector<uint8_t> sources = SourcesFrame();
    if (sources.empty())
        return;
    auto lock = Lock();
    // Clients receive the stored records again after the new list, including those they already
    // had.
    for (TPipeId pipe : FPipesClients)
        if (SendData(pipe, sources))
            SendCache(pipe);
}

void TPipeLogsConsumer::AddLog(const ILogRecordPtr& record)
{
    auto lock = FPipeServer.Lock();
    if (FPipeServer.Clients().empty())
        return;
    const std::vector<uint8_t> frame = PrepareLogMessage(*record);
    for (TPipeId pipe : FPipeServer.Clients())
        FPipeServer.SendData(pipe, frame);
}

} // namespace quarn
