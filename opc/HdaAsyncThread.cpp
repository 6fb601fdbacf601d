#include "opc/HdaAsyncThread.h"

#include "foundation/AppLog.h"
#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

#include <algorithm>
#include <chrono>

namespace quarn {

namespace {

void LogCallbackFailure(const char* callback, const std::string& message)
{
    AddAppLog(std::string("Ошибка в асинхронной задаче при вызове функции ") + callback + ": " + message);
}

// Calls the callback; a failure (an error answer or an exception) is logged
// with the callback's name. Whether it succeeded.
template <class Call>
bool CallBack(const char* name, Call&& call)
{
    try {
        const HRESULT hr = call();
        if (SUCCEEDED(hr))
            return true;
        LogCallbackFailure(name, EOpcError(hr).what());
    } catch (const std::exception& e) {
        LogCallbackFailure(name, e.what());
    }
    return false;
}

// Item records of a task; frees what the adaptor put in them.
struct TItems {
    explicit TItems(const std::vector<OPCHANDLE>& clients) : Items(clients.size()), Errors(clients.size(), S_OK)
    {
        for (size_t i = 0; i < clients.size(); ++i)
            Items[i].hClient = clients[i];
    }
    ~TItems()
    {
        for (OPCHDA_ITEM& item : Items) {
            CoTaskMemFree(item.pftTimeStamps);
            CoTaskMemFree(item.pdwQualities);
            FreeTaskMemVariants(item.pvDataValues, item.dwCount);
        }
    }
    std::vector<OPCHDA_ITEM> Items;
    std::vector<HRESULT> Errors;
};

template <class T>
T* DataOrNull(std::vector<T>& items)
{
    return items.empty() ? nullptr : items.data();
}

// Runs one history call on the item server, held for the call: a thread
// left running after its client went (a slow device read) keeps the server
// from being destroyed under it.
template <class F>
HRESULT OnItemServer(F&& call)
{
    const TItemServerUse server;
    if (!server.Get())
        throw EOpcServer("OPCSERV: No item server");
    return call(*server.Get());
}

} // namespace

void THDAReadRawTask::Process()
{
    TItems result(FClientsItems);
    const HRESULT hr = OnItemServer([&](TOpcItemServer& server) {
        return server.HDAReadRaw(NumValues, Bounds, DeletedFlag(), DataOrNull(result.Errors), DataOrNull(result.Items),
                                 DataOrNull(FItems), NumItems(), htStartTime, htEndTime);
    });
    if (!Deleted() && DataCallback)
        CallBack("OnReadComplete", [&] {
            return DataCallback->OnReadComplete(TransactionID, hr, NumItems(), DataOrNull(result.Items),
                                                DataOrNull(result.Errors));
        });
    SetDeleted(); // runs once
}

void THDAAdviseRawTask::Process()
{
    const uint64_t now = TickCount64();
    if (FLastExecuteTime && now - *FLastExecuteTime < UpdateInterval)
        return;
    if (FLastTime.empty())
        FLastTime.assign(NumItems(), htStartTime);
    TItems result(FClientsItems);
    const HRESULT hr = OnItemServer([&](TOpcItemServer& server) {
        return server.HDAAdviseRaw(DataOrNull(FLastTime), NumItems(), DeletedFlag(), DataOrNull(result.Errors),
                                   DataOrNull(result.Items), DataOrNull(FItems));
    });
    if (!Deleted() && DataCallback) {
        const bool delivered = CallBack("OnDataChange", [&] {
            return DataCallback->OnDataChange(TransactionID, hr, NumItems(), DataOrNull(result.Items),
                                              DataOrNull(result.Errors));
        });
        if (!delivered)
            SetDeleted(); // a client that cannot take reports is advised no more
    }
    FLastExecuteTime = TickCount64();
}

void THDAReadAttibutesTask::Process()
{
    const uint32_t count = NumItems();
    std::vector<OPCHDA_ATTRIBUTE> attributes(count);
    std::vector<HRESULT> errors(count, S_OK);
    HRESULT hr = E_FAIL;
    try {
        hr = OnItemServer([&](TOpcItemServer& server) {
            return server.HDAReadAttributes(hServer, count, DataOrNull(FAttributes), DataOrNull(attributes),
                                            DataOrNull(errors));
        });
    } catch (...) {
        for (OPCHDA_ATTRIBUTE& attribute : attributes) {
            CoTaskMemFree(attribute.ftTimeStamps);
            FreeTaskMemVariants(attribute.vAttributeValues, attribute.dwNumValues);
        }
        throw;
    }
    if (!Deleted()) {
        for (OPCHDA_ATTRIBUTE& attribute : attributes)
            attribute.hClient = hClient;
        if (DataCallback)
            CallBack("OnReadAttributeComplete", [&] {
                return DataCallback->OnReadAttributeComplete(TransactionID, hr, hClient, count,
                                                             DataOrNull(attributes), DataOrNull(errors));
            });
    }
    for (OPCHDA_ATTRIBUTE& attribute : attributes) {
        CoTaskMemFree(attribute.ftTimeStamps);
        FreeTaskMemVariants(attribute.vAttributeValues, attribute.dwNumValues);
    }
    SetDeleted();
}

void THDACancelAsynchReadTask::Process()
{
    if (DataCallback)
        CallBack("OnCancelComplete", [&] { return DataCallback->OnCancelComplete(CancelID); });
    SetDeleted();
}

// ---- the thread ----

struct THDAAsynchThread::TState {
    std::mutex Lock; // the queue, Terminated, Finished
    std::condition_variable Changed;
    std::vector<std::pair<uint32_t, std::unique_ptr<THDAAsynchTask>>> Tasks; // (cancel ID, task) in queue order
    uint32_t NextId = 1;
    bool Terminated = false;
    bool Finished = false;
    TComPtr<IOPCHDA_DataCallback> Callback;
};

THDAAsynchThread::THDAAsynchThread(TComPtr<IOPCHDA_DataCallback> callback) : FState(std::make_shared<TState>())
{
    FState->Callback = std::move(callback);
    FThread = StartThread([state = FState] {
        SetCurrentThreadName("OPC HDA");
        Body(state);
    });
}

THDAAsynchThread::~THDAAsynchThread() { Stop(kStopWaitMs); }

uint32_t THDAAsynchThread::AddTask(std::unique_ptr<THDAAsynchTask> task)
{
    std::lock_guard lock(FState->Lock);
    task->DataCallback = FState->Callback;
    uint32_t id = FState->NextId++;
    if (id == 0) // never 0: clients take it for "none"
        id = FState->NextId++;
    FState->Tasks.emplace_back(id, std::move(task));
    return id;
}

bool THDAAsynchThread::Full() const
{
    std::lock_guard lock(FState->Lock);
    return FState->Tasks.size() >= kMaxTasks;
}

bool THDAAsynchThread::CancelTask(uint32_t cancelId)
{
    std::lock_guard lock(FState->Lock);
    for (auto& [id, task] : FState->Tasks)
        if (id == cancelId && !task->Deleted()) {
            task->SetDeleted();
            return true;
        }
    return false;
}

bool THDAAsynchThread::Stop(int waitMs)
{
    if (!FThread.joinable())
        return true;
    bool finished = false;
    {
        std::unique_lock lock(FState->Lock);
        FState->Terminated = true;
        for (auto& entry : FState->Tasks)
            entry.second->SetDeleted();
        FState->Changed.notify_all();
        finished = FState->Changed.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                                            [&] { return FState->Finished; });
    }
    if (finished)
        FThread.join();
    else
        FThread.detach(); // the state lives on with the thread until its device read ends
    return finished;
}

void THDAAsynchThread::Body(const std::shared_ptr<TState>& state)
{
    try {
        std::unique_lock lock(state->Lock);
        while (!state->Terminated) {
            for (size_t i = 0; i < state->Tasks.size() && !state->Terminated;) {
                THDAAsynchTask* task = state->Tasks[i].second.get();
                lock.unlock();
                task->DoProcess();
                lock.lock();
                // Tasks are added at the end and removed only here, so I still names it.
                if (task->Deleted())
                    state->Tasks.erase(state->Tasks.begin() + static_cast<std::ptrdiff_t>(i));
                else
                    ++i;
            }
            state->Changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return state->Terminated; });
        }
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка в потоке обработки HDA асинхронных задач: ") + e.what());
    }
    // The tasks and the callback go with the thread that used them.
    std::vector<std::pair<uint32_t, std::unique_ptr<THDAAsynchTask>>> left;
    TComPtr<IOPCHDA_DataCallback> callback;
    {
        std::lock_guard lock(state->Lock);
        left.swap(state->Tasks);
        callback = std::move(state->Callback);
    }
    left.clear();
    callback.Reset();
    std::lock_guard lock(state->Lock);
    state->Finished = true;
    state->Changed.notify_all();
}

} // namespace quarn
