#pragma once
// The asynchronous history work of one client's server object: its queued
// tasks (raw reads, advised raw reads that repeat at their interval,
// attribute reads, cancel reports) run one after the other and hand their
// results to the client's data callback. The queue exists while the
// client's callback is connected.
//
// One history thread serves each client connection: the server objects of
// one process take turns on it, each with its queue (a client cannot make
// the server start a thread per object). A client in this process has a
// thread of its own.
#include "opc/interfaces/OpcHda.h"
#include "platform/DateTime.h"
#include "platform/com/ComPtr.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

class THDAAsynchTask {
public:
    virtual ~THDAAsynchTask() = default;

    // Finished or cancelled: not run again, and it leaves the queue. Also
    // the cancel flag of the task's history operations.
    bool Deleted() const { return FDeleted.load(std::memory_order_acquire); }
    void SetDeleted() { FDeleted.store(true, std::memory_order_release); }
    const std::atomic<bool>* DeletedFlag() const { return &FDeleted; }

    uint32_t TransactionID = 0;
    TDateTime htStartTime = 0; // local
    TDateTime htEndTime = 0;
    TComPtr<IOPCHDA_DataCallback> DataCallback; // set when queued

    void DoProcess()
    {
        if (!Deleted())
            Process();
    }

protected:
    virtual void Process() = 0;

private:
    std::atomic<bool> FDeleted{false};
};

class THDAReadRawTask : public THDAAsynchTask {
public:
    uint32_t NumValues = 0; // the most samples per item; 0: no limit
    bool Bounds = false;

    void AddItem(OPCHANDLE hServer, OPCHANDLE hClient)
    {
        FItems.push_back(hServer);
        FClientsItems.push_back(hClient);
    }
    uint32_t NumItems() const { return static_cast<uint32_t>(FItems.size()); }

protected:
    void Process() override;

    std::vector<OPCHANDLE> FItems;        // server handles
    std::vector<OPCHANDLE> FClientsItems; // their client handles
};

class THDAAdviseRawTask final : public THDAReadRawTask {
public:
    uint32_t UpdateInterval = 0; // ms

protected:
    void Process() override;

private:
    std::optional<uint64_t> FLastExecuteTime; // tick of the last run; none before the first
    std::vector<TDateTime> FLastTime; // per item: where the next run reads from
};

class THDAReadAttibutesTask final : public THDAAsynchTask {
public:
    OPCHANDLE hServer = 0;
    OPCHANDLE hClient = 0;

    void AddAttributeID(uint32_t id) { FAttributes.push_back(id); }
    uint32_t NumItems() const { return static_cast<uint32_t>(FAttributes.size()); }

protected:
    void Process() override;

private:
    std::vector<uint32_t> FAttributes;
};

class THDACancelAsynchReadTask final : public THDAAsynchTask {
public:
    uint32_t CancelID = 0;

protected:
    void Process() override;
};

class THDAAsynchThread {
public:
    // How long the end of the queue waits for a task in a device read.
    static constexpr int kStopWaitMs = 2000;

    // Starts serving at once. Connection names the client's bus connection,
    // whose history thread it shares; "" for a client in this process.
    explicit THDAAsynchThread(TComPtr<IOPCHDA_DataCallback> callback, const std::string& connection = {});
    // Stop(kStopWaitMs).
    ~THDAAsynchThread();
    THDAAsynchThread(const THDAAsynchThread&) = delete;
    THDAAsynchThread& operator=(const THDAAsynchThread&) = delete;

    // The most tasks of one client waiting or under way: a client's
    // history work is bounded like the rest of what it asks for.
    static constexpr size_t kMaxTasks = 256;

    // Queues Task with the queue's callback; its cancel ID.
    uint32_t AddTask(std::unique_ptr<THDAAsynchTask> task);
    // Whether the queue holds its most tasks already.
    bool Full() const;
    // Marks the queued, not yet deleted task with that cancel ID deleted;
    // false when there is none.
    bool CancelTask(uint32_t cancelId);
    // Marks every task deleted (their history reads see the cancel flag),
    // ends the queue and waits at most WaitMs for its task under way. A
    // task still waiting for a device ends later by itself, and the thread
    // then lets go of the queue's tasks and callback; whether none was
    // under way any more.
    bool Stop(int waitMs);

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

// Waits until every history thread whose queues have all ended has ended
// (at most TimeoutMs); true when none is left. Called before the bus goes away.
bool WaitForHistoryThreads(int timeoutMs);
// History threads running now (tests, diagnostics).
size_t HistoryThreadCount();

} // namespace quarn
