#pragma once
// A channel's locked queue of tasks in arrival order. The queue never frees
// a task; the device owns its tasks.
//
// A channel serves the tasks while it holds Lock() for its pass. It notes the
// task it serves together with the task's Submission(), and delivers the
// answer through Complete with that number: a task that was withdrawn, and
// perhaps queued again with a new request, in the meantime does not take it.
#include "engine/channels/ChannelTask.h"
#include "foundation/LightLock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace quarn {

class TTasksQueue {
public:
    TTasksQueue() = default;
    TTasksQueue(const TTasksQueue&) = delete;
    TTasksQueue& operator=(const TTasksQueue&) = delete;
    // Tasks still queued are finished without an answer, as by Clear.
    ~TTasksQueue();

    [[nodiscard]] std::unique_lock<TLightCriticalSection> Lock() { return std::unique_lock(FLock); }

    // Told after every Add, on the adding thread: the channel that sleeps
    // until there is work learns of it. Set once, before any Add.
    using TOnAdd = void (*)(void* context);
    void SetOnAdd(TOnAdd handler, void* context)
    {
        FOnAdd = handler;
        FOnAddContext = context;
    }

    // Under the lock: appends the task as a new hand-over (active, a new
    // submission number, Index its position); returns the position. A task
    // that is already queued raises EListError.
    int Add(TChannelTask* task);
    // Under the lock: removes the first occurrence; a task not queued is ignored.
    void Remove(TChannelTask* task);
    // Under the lock: every queued task becomes inactive without an answer
    // (SendTime 1, RecSize 0); then the queue is empty.
    void Clear();

    // Without the lock: no task was queued as of a moment ago. Only for a
    // look that a later Add makes good through its OnAdd.
    bool LooksEmpty() const { return FSize.load(std::memory_order_acquire) == 0; }

    // For the channel, which holds Lock() while it calls these.
    int Count() const { return static_cast<int>(FTasks.size()); }
    TChannelTask* GetItem(int index) const;
    void Delete(int index);
    // The task is still queued here, active, in the hand-over Submission.
    bool IsLive(const TChannelTask* task, uint64_t submission) const;
    // Ends the exchange of a live hand-over: stores at most MaxRecSize bytes
    // of the answer (none for a time-out), takes the task out and clears its
    // active flag last. False, leaving the task untouched, for a stale one.
    bool Complete(TChannelTask* task, uint64_t submission, std::span<const uint8_t> answer);
    // Drops a task whose owner cleared its active flag without the queue:
    // out of the queue, SendTime 1, RecSize 0. Nothing when the hand-over
    // is live or has been replaced by a new one.
    void DropWithdrawn(TChannelTask* task, uint64_t submission);

private:
    friend class TChannelTask;
    bool Withdraw(TChannelTask& task); // false when the task is not queued here
    int Find(const TChannelTask* task) const;
    void Detach(TChannelTask& task, bool finishWithoutAnswer);

    void Recount() { FSize.store(FTasks.size(), std::memory_order_release); } // after every change of FTasks

    std::vector<TChannelTask*> FTasks;
    std::atomic<size_t> FSize{0};
    // Re-entrant; taken several times an exchange by the channel and the polling thread.
    TLightCriticalSection FLock;
    // A plain function and its context, not a std::function: two queues sit in every channel.
    TOnAdd FOnAdd = nullptr;
    void* FOnAddContext = nullptr;
};

} // namespace quarn
