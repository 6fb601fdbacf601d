#include "opc/AsyncCallbackThread.h"

#include "foundation/AppLog.h"
#include "opc/ClientInfo.h"
#include "opc/ConnectionThreads.h"
#include "opc/OpcItemServer.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/opc/OpcConstants.h"

#include <deque>
#include <mutex>
#include <unordered_set>

namespace quarn {

namespace {

// A change of subscribed items, which a newer one may replace.
TAsyncCallbackOnDataChange* AsReplaceable(TAsyncCallbackOperation& operation)
{
    auto* change = dynamic_cast<TAsyncCallbackOnDataChange*>(&operation);
    return change && change->TransactionID == 0 ? change : nullptr;
}

} // namespace

void TAsyncCallbackGroup::Reserve(size_t count)
{
    ServerHandles.reserve(count);
    ClientHandles.reserve(count);
    Values.reserve(count);
    Qualities.reserve(count);
    Timestamps.reserve(count);
    Errors.reserve(count);
}

void TAsyncCallbackGroup::Add(OPCHANDLE serverHandle, OPCHANDLE clientHandle, Variant value, uint16_t quality,
                              FILETIME timeStamp, HRESULT error)
{
    ServerHandles.push_back(serverHandle);
    ClientHandles.push_back(clientHandle);
    Values.push_back(std::move(value));
    Qualities.push_back(quality);
    Timestamps.push_back(timeStamp);
    Errors.push_back(error);
    if ((quality & OPC_QUALITY_MASK) != OPC_QUALITY_GOOD)
        MasterQuality = S_FALSE;
    if (error != S_OK)
        MasterError = S_FALSE;
}

void TAsyncCallbackGroup::Retain(const std::vector<bool>& keep)
{
    size_t to = 0;
    for (size_t from = 0; from < ClientHandles.size(); ++from) {
        if (from < keep.size() && !keep[from])
            continue;
        if (to != from) {
            ServerHandles[to] = ServerHandles[from];
            ClientHandles[to] = ClientHandles[from];
            Values[to] = std::move(Values[from]);
            Qualities[to] = Qualities[from];
            Timestamps[to] = Timestamps[from];
            Errors[to] = Errors[from];
        }
        ++to;
    }
    ServerHandles.resize(to);
    ClientHandles.resize(to);
    Values.resize(to);
    Qualities.resize(to);
    Timestamps.resize(to);
    Errors.resize(to);
}

HRESULT TAsyncCallbackOnDataChange::Run(IOPCDataCallback& sink)
{
    return sink.OnDataChange(TransactionID, hClientGroup, MasterQuality, MasterError, Count(), ClientHandles.data(),
                             Values.data(), Qualities.data(), Timestamps.data(), Errors.data());
}

HRESULT TAsyncCallbackOnReadComplete::Run(IOPCDataCallback& sink)
{
    return sink.OnReadComplete(TransactionID, hClientGroup, MasterQuality, MasterError, Count(), ClientHandles.data(),
                               Values.data(), Qualities.data(), Timestamps.data(), Errors.data());
}

HRESULT TAsyncCallbackOnCancelComplete::Run(IOPCDataCallback& sink)
{
    return sink.OnCancelComplete(TransactionID, hClientGroup);
}

// One queued piece of work: a notice for the client's data sink, or a call
// of its own (a shutdown request).
struct TCallbackEntry {
    std::unique_ptr<TAsyncCallbackOperation> Operation;
    std::function<void()> Call;
};

// One thread and the clients (lanes) it serves in turn.
struct TCallbackStrand final : TConnectionStrand {
    // Lanes with something queued, each at most once.
    std::deque<std::shared_ptr<TAsyncCallbackThread::TState>> Ready;

    bool HasWork() const override { return !Ready.empty(); }
};

// One client's share of its thread. Everything here is guarded by the
// strand's lock.
struct TAsyncCallbackThread::TState {
    std::shared_ptr<TCallbackStrand> Strand;
    std::deque<TCallbackEntry> Entries;
    size_t QueuedValues = 0;
    TClientInfo* Client = nullptr; // none once terminated
    bool Terminated = false;
    bool Failed = false;     // reported once; nothing is delivered after
    bool Overflowed = false; // to be reported by the thread
    bool InReady = false;

    void Drop()
    {
        Entries.clear();
        QueuedValues = 0;
    }

    // Puts the lane in its thread's turn (in front for urgent work).
    void MakeReady(const std::shared_ptr<TState>& self, bool first)
    {
        if (InReady)
            return;
        InReady = true;
        if (first)
            Strand->Ready.push_front(self);
        else
            Strand->Ready.push_back(self);
    }

    // A change that goes back into the queue (Older) keeps only the items
    // that no change queued since carries; false when none is left.
    bool KeepAgainstNewer(TAsyncCallbackOnDataChange& older)
    {
        std::unordered_set<OPCHANDLE> newer;
        bool queuedForGroup = false;
        for (auto& entry : Entries) {
            TAsyncCallbackOnDataChange* change = entry.Operation ? AsReplaceable(*entry.Operation) : nullptr;
            if (!change || change->InterfaceCookie != older.InterfaceCookie || change->hClientGroup != older.hClientGroup)
                continue;
            queuedForGroup = true;
            newer.insert(change->ServerHandles.begin(), change->ServerHandles.end());
        }
        if (!queuedForGroup)
            return true;
        std::vector<bool> keep(older.Count(), true);
        size_t kept = 0;
        for (size_t i = 0; i < keep.size(); ++i) {
            keep[i] = newer.count(older.ServerHandles[i]) == 0;
            kept += keep[i] ? 1 : 0;
        }
        older.Retain(keep);
        return kept != 0;
    }

    // Takes out the older queued entries of the items that Change carries;
    // false when Change itself adds nothing (an empty change while one of
    // the same group is queued: that one tells the client as much).
    bool ReplaceQueued(TAsyncCallbackOnDataChange& change)
    {
        std::unordered_set<OPCHANDLE> newer;
        bool queuedForGroup = false;
        bool emptied = false;
        for (auto& entry : Entries) {
            TAsyncCallbackOnDataChange* older = entry.Operation ? AsReplaceable(*entry.Operation) : nullptr;
            if (!older || older->InterfaceCookie != change.InterfaceCookie || older->hClientGroup != change.hClientGroup)
                continue;
            queuedForGroup = true;
            if (change.Count() == 0)
                break;
            if (newer.empty())
                newer.insert(change.ServerHandles.begin(), change.ServerHandles.end());
            std::vector<bool> keep(older->Count(), true);
            size_t replaced = 0;
            for (size_t i = 0; i < keep.size(); ++i)
                if (newer.count(older->ServerHandles[i])) {
                    keep[i] = false;
                    ++replaced;
                }
            if (replaced == 0)
                continue;
            QueuedValues -= replaced;
            if (replaced == keep.size()) {
                entry.Operation.reset(); // wholly replaced
                emptied = true;
            } else {
                older->Retain(keep);
            }
        }
        if (emptied)
            std::erase_if(Entries, [](const TCallbackEntry& e) { return !e.Operation && !e.Call; });
        return change.Count() != 0 || !queuedForGroup;
    }
};

namespace {

void RunCallbacks(const std::shared_ptr<TCallbackStrand>& strand);

// Lives as long as the process: threads may still be ending while it exits.
TConnectionThreads& Threads()
{
    static TConnectionThreads* threads = new TConnectionThreads(
        "OPC callbacks", [] { return std::make_shared<TCallbackStrand>(); },
        [](const std::shared_ptr<TConnectionStrand>& base) {
            const auto strand = std::static_pointer_cast<TCallbackStrand>(base);
            try {
                RunCallbacks(strand);
            } catch (const std::exception& e) {
                AddAppLog(std::string("Ошибка в потоке асинхронных задач: ") + e.what());
                // Its clients hear nothing more.
                std::lock_guard lock(strand->Lock);
                strand->Ended = true;
                for (auto& lane : strand->Ready)
                    lane->Drop();
            }
        });
    return *threads;
}

void ReportFailure(TAsyncCallbackThread::TState& state, HRESULT error, bool readComplete)
{
    TComPtr<IUnknown> held;
    TClientInfo* client = nullptr;
    {
        std::lock_guard lock(state.Strand->Lock);
        if (state.Failed || !state.Client)
            return;
        state.Failed = true;
        state.Drop();
        // A client that is ending already needs no forcing off.
        held = state.Client->TryReference();
        client = state.Client;
    }
    if (!held)
        return;
    TOpcItemServer* server = FindItemServer();
    if (!server)
        return;
    server->DataCallbackFailed(error, *client, readComplete);
    // The client's end, should this be its last reference, belongs to the main thread.
    server->PostTask([held = std::move(held)] {});
}

void RunCallbacks(const std::shared_ptr<TCallbackStrand>& strand)
{
    std::unique_lock lock(strand->Lock);
    for (;;) {
        strand->Trigger.wait(lock, [&] { return !strand->Ready.empty() || strand->LiveLanes == 0; });
        if (strand->Ready.empty()) {
            lock.unlock();
            if (Threads().EndIfIdle(strand))
                return;
            lock.lock();
            continue;
        }
        const std::shared_ptr<TAsyncCallbackThread::TState> lane = std::move(strand->Ready.front());
        strand->Ready.pop_front();
        lane->InReady = false;
        if (lane->Terminated)
            continue;
        if (lane->Overflowed) {
            lane->Overflowed = false;
            lock.unlock();
            ReportFailure(*lane, E_OUTOFMEMORY, false);
            lock.lock();
            continue;
        }
        if (lane->Entries.empty())
            continue;
        TCallbackEntry entry = std::move(lane->Entries.front());
        lane->Entries.pop_front();
        if (!lane->Entries.empty())
            lane->MakeReady(lane, false); // the other clients of the thread take their turn first
        if (entry.Call) {
            lock.unlock();
            try {
                entry.Call();
            } catch (...) {
                // a call reports its own failures
            }
            entry.Call = nullptr;
            lock.lock();
            continue;
        }
        TAsyncCallbackOperation& operation = *entry.Operation;
        if (auto* group = dynamic_cast<TAsyncCallbackGroup*>(&operation))
            lane->QueuedValues -= group->Count();
        // Taken with the operation: a sink withdrawn after this point still
        // gets this one notice, never a revoked cookie's failure.
        TComPtr<IOPCDataCallback> sink;
        HRESULT hr = GlobalInterfaceTable().GetInterfaceFromGlobal(operation.InterfaceCookie, IOPCDataCallback::IID,
                                                                   reinterpret_cast<void**>(sink.Put()));
        lock.unlock();
        if (SUCCEEDED(hr)) {
            try {
                hr = operation.Run(*sink);
            } catch (...) {
                hr = E_FAIL; // a sink that throws has failed like any other
            }
        }
        const bool readComplete = operation.ReadComplete();
        const bool forcesOff = operation.ForcesOffOnFailure();
        // Let go outside the lock: a release may call the client.
        sink.Reset();
        if (hr == RPC_E_SERVERCALL_RETRYLATER) {
            // No room for it on the bus yet (or the client asks us to wait):
            // the notice goes back first in line, and newer changes of its
            // items replace them there meanwhile. Not the client's failure.
            lock.lock();
            if (!lane->Terminated && !lane->Failed) {
                auto* change = AsReplaceable(*entry.Operation);
                if (!change || lane->KeepAgainstNewer(*change)) {
                    if (auto* group = dynamic_cast<TAsyncCallbackGroup*>(entry.Operation.get()))
                        lane->QueuedValues += group->Count();
                    lane->Entries.push_front(std::move(entry));
                }
                lane->MakeReady(lane, false);
                lock.unlock();
                entry.Operation.reset(); // when newer changes carry all of it
                lock.lock();
                continue;
            }
            lock.unlock();
        }
        entry.Operation.reset();
        if (FAILED(hr) && forcesOff)
            ReportFailure(*lane, hr, readComplete);
        lock.lock();
    }
}

} // namespace

TAsyncCallbackThread::TAsyncCallbackThread(TClientInfo& client, const std::string& connection)
    : FState(std::make_shared<TState>())
{
    FState->Client = &client;
    FState->Strand = std::static_pointer_cast<TCallbackStrand>(Threads().Attach(connection));
}

TAsyncCallbackThread::~TAsyncCallbackThread() { Terminate(); }

void TAsyncCallbackThread::Invoke(std::unique_ptr<TAsyncCallbackOperation> operation)
{
    if (!operation || operation->InterfaceCookie == kNoInterfaceCookie)
        return;
    std::unique_ptr<TAsyncCallbackOperation> dropped; // freed outside the lock
    TCallbackStrand& strand = *FState->Strand;
    {
        std::lock_guard lock(strand.Lock);
        if (FState->Terminated || FState->Failed)
            return;
        size_t values = 0;
        if (auto* change = AsReplaceable(*operation)) {
            if (!FState->ReplaceQueued(*change))
                return;
        }
        if (auto* group = dynamic_cast<TAsyncCallbackGroup*>(operation.get()))
            values = group->Count();
        if (FState->Entries.size() >= kMaxQueuedOperations || FState->QueuedValues + values > kMaxQueuedValues) {
            FState->Drop();
            FState->Overflowed = true;
            dropped = std::move(operation);
        } else {
            FState->Entries.push_back({std::move(operation), nullptr});
            FState->QueuedValues += values;
        }
        FState->MakeReady(FState, false);
    }
    strand.Trigger.notify_one();
}

bool TAsyncCallbackThread::CallFirst(std::function<void()> call)
{
    TCallbackStrand& strand = *FState->Strand;
    {
        std::lock_guard lock(strand.Lock);
        if (FState->Terminated)
            return false;
        FState->Entries.push_front({nullptr, std::move(call)});
        if (FState->InReady) {
            // Ahead of the other clients' turns too.
            std::erase(strand.Ready, FState);
            FState->InReady = false;
        }
        FState->MakeReady(FState, true);
    }
    strand.Trigger.notify_one();
    return true;
}

void TAsyncCallbackThread::ClearOperationsOnInterface(uint32_t cookie)
{
    std::deque<TCallbackEntry> removed; // freed outside the lock
    std::lock_guard lock(FState->Strand->Lock);
    for (auto it = FState->Entries.begin(); it != FState->Entries.end();) {
        if (it->Operation && it->Operation->InterfaceCookie == cookie) {
            if (auto* group = dynamic_cast<TAsyncCallbackGroup*>(it->Operation.get()))
                FState->QueuedValues -= group->Count();
            removed.push_back(std::move(*it));
            it = FState->Entries.erase(it);
        } else {
            ++it;
        }
    }
}

void TAsyncCallbackThread::Terminate()
{
    std::deque<TCallbackEntry> dropped; // freed outside the lock
    TCallbackStrand& strand = *FState->Strand;
    {
        std::lock_guard lock(strand.Lock);
        if (FState->Terminated)
            return;
        FState->Terminated = true;
        FState->Client = nullptr;
        dropped.swap(FState->Entries);
        FState->QueuedValues = 0;
        Threads().Detach(strand);
    }
    strand.Trigger.notify_one();
}

size_t TAsyncCallbackThread::QueuedOperations() const
{
    std::lock_guard lock(FState->Strand->Lock);
    return FState->Entries.size();
}

bool WaitForCallbackThreads(int timeoutMs) { return Threads().WaitEnded(timeoutMs); }

size_t CallbackThreadCount() { return Threads().Running(); }

} // namespace quarn
