#include "opc/HdaAsyncThread.h"

#include "foundation/AppLog.h"
#include "opc/ConnectionThreads.h"
#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "platform/Clock.h"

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

using TTaskList = std::vector<std::pair<uint32_t, std::unique_ptr<THDAAsynchTask>>>; // (cancel ID, task) in queue order

// One thread and the queues (lanes) of the server objects it serves.
struct THdaStrand final : TConnectionStrand {
    // Every lane until the thread has let go of it, in the order they came.
    std::vector<std::shared_ptr<THDAAsynchThread::TState>> Lanes;
    bool Wake = false; // a task came or a lane ended: no need to wait for the next round

    bool HasWork() const override { return !Lanes.empty(); }
};

// One server object's queue. Everything here is guarded by the strand's
// lock; tasks are added at the end and removed only by the thread.
struct THDAAsynchThread::TState {
    std::shared_ptr<THdaStrand> Strand;
    TTaskList Tasks;
    uint32_t NextId = 1;
    bool Stopped = false;
    const THDAAsynchTask* Running = nullptr; // the task under way
    TComPtr<IOPCHDA_DataCallback> Callback;
};

namespace {

void RunHistory(const std::shared_ptr<THdaStrand>& strand);

// Lives as long as the process: threads may still be ending while it exits.
TConnectionThreads& Threads()
{
    static TConnectionThreads* threads = new TConnectionThreads(
        "OPC HDA", [] { return std::make_shared<THdaStrand>(); },
        [](const std::shared_ptr<TConnectionStrand>& base) {
            const auto strand = std::static_pointer_cast<THdaStrand>(base);
            try {
                RunHistory(strand);
            } catch (const std::exception& e) {
                AddAppLog(std::string("Ошибка в потоке обработки HDA асинхронных задач: ") + e.what());
                // Its queues run nothing more; what they hold goes with the thread.
                std::vector<std::shared_ptr<THDAAsynchThread::TState>> lanes;
                {
                    std::lock_guard lock(strand->Lock);
                    strand->Ended = true;
                    lanes.swap(strand->Lanes);
                    for (auto& lane : lanes)
                        for (auto& entry : lane->Tasks)
                            entry.second->SetDeleted();
                }
                for (auto& lane : lanes) {
                    TTaskList tasks;
                    TComPtr<IOPCHDA_DataCallback> callback;
                    {
                        std::lock_guard lock(strand->Lock);
                        tasks.swap(lane->Tasks);
                        callback = std::move(lane->Callback);
                    }
                }
            }
        });
    return *threads;
}

// Runs one task outside the lock. A task that fails is logged and dropped;
// the other tasks of the thread go on.
void RunTask(THDAAsynchTask& task)
{
    try {
        task.DoProcess();
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка в потоке обработки HDA асинхронных задач: ") + e.what());
        task.SetDeleted();
    } catch (...) {
        AddAppLog("Ошибка в потоке обработки HDA асинхронных задач");
        task.SetDeleted();
    }
}

// One round over the lane's tasks, the lock held between them; what the
// round finished goes to Done, to be freed outside the lock.
void RunLane(THdaStrand& strand, THDAAsynchThread::TState& lane, std::unique_lock<std::mutex>& lock, TTaskList& done)
{
    for (size_t i = 0; i < lane.Tasks.size() && !lane.Stopped;) {
        THDAAsynchTask* task = lane.Tasks[i].second.get();
        lane.Running = task;
        lock.unlock();
        RunTask(*task);
        lock.lock();
        lane.Running = nullptr;
        strand.Trigger.notify_all(); // a Stop may wait for it
        // Tasks are added at the end and removed only here, so I still names it.
        if (task->Deleted()) {
            done.push_back(std::move(lane.Tasks[i]));
            lane.Tasks.erase(lane.Tasks.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void RunHistory(const std::shared_ptr<THdaStrand>& strand)
{
    std::unique_lock lock(strand->Lock);
    for (;;) {
        strand->Wake = false;
        for (size_t l = 0; l < strand->Lanes.size();) {
            const std::shared_ptr<THDAAsynchThread::TState> lane = strand->Lanes[l];
            TTaskList done;
            TComPtr<IOPCHDA_DataCallback> callback;
            RunLane(*strand, *lane, lock, done);
            if (lane->Stopped) {
                // The lane's tasks and callback go with the thread that used them.
                for (auto& entry : lane->Tasks)
                    done.push_back(std::move(entry));
                lane->Tasks.clear();
                callback = std::move(lane->Callback);
                strand->Lanes.erase(strand->Lanes.begin() + static_cast<std::ptrdiff_t>(l));
            } else {
                ++l;
            }
            if (!done.empty() || callback) {
                lock.unlock();
                done.clear();
                callback.Reset();
                lock.lock();
            }
        }
        if (strand->Lanes.empty() && strand->LiveLanes == 0) {
            lock.unlock();
            if (Threads().EndIfIdle(strand))
                return;
            lock.lock();
            continue;
        }
        // Advised reads come due at their interval: a round at least every 10 ms.
        strand->Trigger.wait_for(lock, std::chrono::milliseconds(10), [&] { return strand->Wake; });
    }
}

} // namespace

THDAAsynchThread::THDAAsynchThread(TComPtr<IOPCHDA_DataCallback> callback, const std::string& connection)
    : FState(std::make_shared<TState>())
{
    FState->Callback = std::move(callback);
    FState->Strand = std::static_pointer_cast<THdaStrand>(Threads().Attach(connection));
    {
        std::lock_guard lock(FState->Strand->Lock);
        FState->Strand->Lanes.push_back(FState);
    }
}

THDAAsynchThread::~THDAAsynchThread()
{
    bool stopped = false;
    {
        std::lock_guard lock(FState->Strand->Lock);
        stopped = FState->Stopped;
    }
    // Stopped already: whoever stopped it chose how long to wait.
    if (!stopped)
        Stop(kStopWaitMs);
}

uint32_t THDAAsynchThread::AddTask(std::unique_ptr<THDAAsynchTask> task)
{
    THdaStrand& strand = *FState->Strand;
    uint32_t id = 0;
    {
        std::lock_guard lock(strand.Lock);
        task->DataCallback = FState->Callback;
        id = FState->NextId++;
        if (id == 0) // never 0: clients take it for "none"
            id = FState->NextId++;
        if (FState->Stopped)
            task->SetDeleted(); // the thread drops it unrun
        FState->Tasks.emplace_back(id, std::move(task));
        strand.Wake = true;
    }
    strand.Trigger.notify_all();
    return id;
}

bool THDAAsynchThread::Full() const
{
    std::lock_guard lock(FState->Strand->Lock);
    return FState->Tasks.size() >= kMaxTasks;
}

bool THDAAsynchThread::CancelTask(uint32_t cancelId)
{
    std::lock_guard lock(FState->Strand->Lock);
    for (auto& [id, task] : FState->Tasks)
        if (id == cancelId && !task->Deleted()) {
            task->SetDeleted();
            return true;
        }
    return false;
}

bool THDAAsynchThread::Stop(int waitMs)
{
    THdaStrand& strand = *FState->Strand;
    std::unique_lock lock(strand.Lock);
    if (!FState->Stopped) {
        FState->Stopped = true;
        for (auto& entry : FState->Tasks)
            entry.second->SetDeleted();
        strand.Wake = true;
        Threads().Detach(strand);
        strand.Trigger.notify_all();
    }
    return strand.Trigger.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                                   [&] { return FState->Running == nullptr; });
}

bool WaitForHistoryThreads(int timeoutMs) { return Threads().WaitEnded(timeoutMs); }

size_t HistoryThreadCount() { return Threads().Running(); }

} // namespace quarn
