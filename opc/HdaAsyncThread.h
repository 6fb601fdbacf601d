#pragma once
// The asynchronous history work of one client: a thread that runs the
// client's queued tasks one after the other (raw reads, advised raw reads
// that repeat at their interval, attribute reads, cancel reports) and hands
// the results to the client's data callback. It exists while the client's
// callback is connected.
#include "opc/interfaces/OpcHda.h"
#include "platform/DateTime.h"
#include "platform/com/ComPtr.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
    // How long ending the thread waits for a task in a device read.
    static constexpr int kStopWaitMs = 2000;

    explicit THDAAsynchThread(TComPtr<IOPCHDA_DataCallback> callback);
    // Stop(kStopWaitMs).
    ~THDAAsynchThread();
    THDAAsynchThread(const THDAAsynchThread&) = delete;
    THDAAsynchThread& operator=(const THDAAsynchThread&) = delete;

    // Queues Task with the thread's callback; its cancel ID.
    uint32_t AddTask(std::unique_ptr<THDAAsynchTask> task);
    // Marks the queued, not yet deleted task with that cancel ID deleted;
    // false when there is none.
    bool CancelTask(uint32_t cancelId);
    // Marks every task deleted (their history reads see the cancel flag),
    // tells the thread to end and waits at most WaitMs. A thread still
    // waiting for a device then ends by itself later; whether it ended.
    bool Stop(int waitMs);

private:
    struct TState;
    static void Body(const std::shared_ptr<TState>& state);

    std::shared_ptr<TState> FState;
    std::thread FThread;
};

} // namespace quarn
