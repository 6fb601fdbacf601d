#include "opc/AsyncCallbackThread.h"

#include "foundation/AppLog.h"
#include "opc/ClientInfo.h"
#include "opc/OpcItemServer.h"
#include "platform/Thread.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/opc/OpcConstants.h"
#include "platform/opc/OpcDataCallback.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace quarn {

namespace {

// The callback threads told to end that still run (one may be finishing a
// call), so that the bus is not taken away under them.
std::mutex GThreadsLock;
std::condition_variable GThreadsDone;
int GThreadsEnding = 0;

void ThreadEnding()
{
    std::lock_guard lock(GThreadsLock);
    ++GThreadsEnding;
}

void ThreadEnded()
{
    std::lock_guard lock(GThreadsLock);
    --GThreadsEnding;
    GThreadsDone.notify_all();
}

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

struct TAsyncCallbackThread::TState {
    mutable std::mutex Lock;
    std::condition_variable Trigger;
    std::deque<std::unique_ptr<TAsyncCallbackOperation>> Operations;
    size_t QueuedValues = 0;
    TClientInfo* Client = nullptr; // none once terminated
    bool Terminated = false;
    bool Exited = false;
    bool Failed = false;      // reported once; nothing is delivered after
    bool Overflowed = false;  // to be reported by the thread

    void Drop()
    {
        Operations.clear();
        QueuedValues = 0;
    }

    // Takes out the older queued entries of the items that Change carries;
    // false when Change itself adds nothing (an empty change while one of
    // the same group is queued: that one tells the client as much).
    bool ReplaceQueued(TAsyncCallbackOnDataChange& change)
    {
        std::unordered_set<OPCHANDLE> newer;
        bool queuedForGroup = false;
        bool emptied = false;
        for (auto& queued : Operations) {
            TAsyncCallbackOnDataChange* older = AsReplaceable(*queued);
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
                queued.reset(); // wholly replaced
                emptied = true;
            } else {
                older->Retain(keep);
            }
        }
        if (emptied)
            std::erase(Operations, nullptr);
        return change.Count() != 0 || !queuedForGroup;
    }
};

namespace {

void ReportFailure(TAsyncCallbackThread::TState& state, HRESULT error, bool readComplete)
{
    TComPtr<IUnknown> held;
    TClientInfo* client = nullptr;
    {
        std::lock_guard lock(state.Lock);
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

void RunCallbacks(const std::shared_ptr<TAsyncCallbackThread::TState>& state)
{
    for (;;) {
        std::unique_ptr<TAsyncCallbackOperation> operation;
        TComPtr<IOPCDataCallback> sink;
        HRESULT hr = S_OK;
        {
            std::unique_lock lock(state->Lock);
            state->Trigger.wait(lock, [&] { return state->Terminated || state->Overflowed || !state->Operations.empty(); });
            if (state->Terminated)
                return;
            if (state->Overflowed) {
                state->Overflowed = false;
                lock.unlock();
                ReportFailure(*state, E_OUTOFMEMORY, false);
                continue;
            }
            operation = std::move(state->Operations.front());
            state->Operations.pop_front();
            if (auto* group = dynamic_cast<TAsyncCallbackGroup*>(operation.get()))
                state->QueuedValues -= group->Count();
            // Taken with the operation: a sink withdrawn after this point
            // still gets this one notice, never a revoked cookie's failure.
            hr = GlobalInterfaceTable().GetInterfaceFromGlobal(operation->InterfaceCookie, IOPCDataCallback::IID,
                                                               reinterpret_cast<void**>(sink.Put()));
        }
        if (SUCCEEDED(hr)) {
            try {
                hr = operation->Run(*sink);
            } catch (...) {
                hr = E_FAIL; // a sink that throws has failed like any other
            }
        }
        const bool readComplete = operation->ReadComplete();
        // Let go outside the lock: a release may call the client.
        sink.Reset();
        operation.reset();
        if (FAILED(hr))
            ReportFailure(*state, hr, readComplete);
    }
}

} // namespace

TAsyncCallbackThread::TAsyncCallbackThread(TClientInfo& client) : FState(std::make_shared<TState>())
{
    FState->Client = &client;
    std::thread thread = StartThread([state = FState] {
        SetCurrentThreadName("OPC callbacks");
        try {
            RunCallbacks(state);
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка в потоке асинхронных задач: ") + e.what());
        }
        bool wasEnding = false;
        {
            std::lock_guard lock(state->Lock);
            state->Drop();
            state->Exited = true;
            wasEnding = state->Terminated;
        }
        if (wasEnding)
            ThreadEnded();
    });
    thread.detach();
}

TAsyncCallbackThread::~TAsyncCallbackThread() { Terminate(); }

void TAsyncCallbackThread::Invoke(std::unique_ptr<TAsyncCallbackOperation> operation)
{
    if (!operation || operation->InterfaceCookie == kNoInterfaceCookie)
        return;
    std::unique_ptr<TAsyncCallbackOperation> dropped; // freed outside the lock
    {
        std::lock_guard lock(FState->Lock);
        if (FState->Terminated || FState->Failed)
            return;
        size_t values = 0;
        if (auto* change = AsReplaceable(*operation)) {
            if (!FState->ReplaceQueued(*change))
                return;
        }
        if (auto* group = dynamic_cast<TAsyncCallbackGroup*>(operation.get()))
            values = group->Count();
        if (FState->Operations.size() >= kMaxQueuedOperations || FState->QueuedValues + values > kMaxQueuedValues) {
            FState->Drop();
            FState->Overflowed = true;
            dropped = std::move(operation);
        } else {
            FState->Operations.push_back(std::move(operation));
            FState->QueuedValues += values;
        }
    }
    FState->Trigger.notify_one();
}

void TAsyncCallbackThread::ClearOperationsOnInterface(uint32_t cookie)
{
    std::deque<std::unique_ptr<TAsyncCallbackOperation>> removed;
    std::lock_guard lock(FState->Lock);
    for (auto it = FState->Operations.begin(); it != FState->Operations.end();) {
        if ((*it)->InterfaceCookie == cookie) {
            if (auto* group = dynamic_cast<TAsyncCallbackGroup*>(it->get()))
                FState->QueuedValues -= group->Count();
            removed.push_back(std::move(*it));
            it = FState->Operations.erase(it);
        } else {
            ++it;
        }
    }
}

void TAsyncCallbackThread::Terminate()
{
    std::deque<std::unique_ptr<TAsyncCallbackOperation>> dropped;
    {
        std::lock_guard lock(FState->Lock);
        if (!FState->Terminated && !FState->Exited)
            ThreadEnding();
        FState->Terminated = true;
        FState->Client = nullptr;
        dropped.swap(FState->Operations);
        FState->QueuedValues = 0;
    }
    FState->Trigger.notify_one();
}

size_t TAsyncCallbackThread::QueuedOperations() const
{
    std::lock_guard lock(FState->Lock);
    return FState->Operations.size();
}

bool WaitForCallbackThreads(int timeoutMs)
{
    std::unique_lock lock(GThreadsLock);
    return GThreadsDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return GThreadsEnding == 0; });
}

} // namespace quarn
