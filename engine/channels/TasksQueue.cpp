/*
 * Holds pointers to tasks in arrival order and carries each through one hand-over. Add marks the
 * task active under a new submission number; Complete ends it with an answer, while Withdraw,
 * DropWithdrawn and Clear end it without one. The task's FQueue points back here while it is
 * queued, so both sides change together under the lock. GetItem, Delete and IsLive take no lock
 * themselves and rely on the caller's.
 */
#include "engine/channels/TasksQueue.h"

#include "platform/Exception.h"

#include <algorithm>

namespace quarn {

TTasksQueue::~TTasksQueue() { Clear(); }

int TTasksQueue::Find(const TChannelTask* task) const
{
    // A plain loop: the queue holds a task or two, where std::find's
    // unrolled search costs more than the search itself.
    for (size_t i = 0; i < FTasks.size(); ++i)
        if (FTasks[i] == task)
            return static_cast<int>(i);
    return -1;
}

void TTasksQueue::Detach(TChannelTask& task, bool finishWithoutAnswer)
{
    task.FQueue.store(nullptr, std::memory_order_release);
    if (finishWithoutAnswer) {
        // A new number makes the one a channel noted stale, so a late answer is refused. The
        // active flag falls last, after the empty result is in place.
        task.NewSubmission();
        task.SetSendTime(1);
        task.SetRecBuff(nullptr, 0);
        task.SetActive(false);
    }
}

int TTasksQueue::Add(TChannelTask* task)
{
    int index;
    {
        auto lock = Lock();
        // A task in two queues could be answered twice and outlive its place.
        if (task->Queue())
            throw EListError("The channel task is already queued");
        // The position at the time of adding: removing an earlier task shifts the later ones
        // without renumbering them here, which is why removals search by pointer.
        index = task->FIndex = Count();
        task->NewSubmission();
        task->FQueue.store(this, std::memory_order_release);
        FTasks.push_back(task);
        Recount();
        task->SetActive(true);
    }
    // Called after this method's own lock is released, so the handler does not run under it.
    if (FOnAdd)
        FOnAdd(FOnAddContext);
    return index;
}

void TTasksQueue::Remove(TChannelTask* task)
{
    auto lock = Lock();
    const int index = Find(task);
    if (index >= 0)
        Delete(index);
}

void TTasksQueue::Clear()
{
    auto lock = Lock();
    std::vector<TChannelTask*> tasks;
    // The queue is already empty when the first task turns inactive.
    tasks.swap(FTasks);
    Recount();
    for (TChannelTask* task : tasks)
        Detach(*task, true);
}

TChannelTask* TTasksQueue::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FTasks[static_cast<size_t>(index)] : nullptr;
}

void TTasksQueue::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    TChannelTask* task = FTasks[static_cast<size_t>(index)];
    FTasks.erase(FTasks.begin() + index);
    Recount();
    // Leaves the active flag and the submission number alone; Complete clears the flag itself
    // afterwards.
    Detach(*task, false);
}

bool TTasksQueue::IsLive(const TChannelTask* task, uint64_t submission) const
{
    // Found here first: only a queued task is sure to be alive.
    return Find(task) >= 0 && task->Submission() == submission && task->Active();
}

bool TTasksQueue::Complete(TChannelTask* task, uint64_t submission, std::span<const uint8_t> answer)
{
    auto lock = Lock();
    // IsLive, with the place found once for the removal too.
    const int index = Find(task);
    if (index < 0 || task->Submission() != submission || !task->Active())
        return false;
    // A 12-byte answer to a task with a MaxRecSize of 8 is cut to its first 8 bytes.
    const size_t size = std::min<size_t>(answer.size(), task->MaxRecSize());
    task->SetRecBuff(answer.data(), static_cast<uint32_t>(size));
    Delete(index);
    task->SetActive(false);
    return true;
}

void TTasksQueue::DropWithdrawn(TChannelTask* task, uint64_t submission)
{
    auto lock = Lock();
    const int index = Find(task);
    // If the task was noted under submission 7 and has since been queued again as 8, the call with
    // 7 leaves the new hand-over alone.
    if (index < 0 || task->Submission() != submission || task->Active())
        return;
    FTasks.erase(FTasks.begin() + index);
    Recount();
    task->FQueue.store(nullptr, std::memory_order_release);
    task->SetSendTime(1);
    task->SetRecBuff(nullptr, 0);
}

bool TTasksQueue::Withdraw(TChannelTask& task)
{
    auto lock = Lock();
    // Tested under the lock, since the channel may have completed the task while this call waited
    // for it.
    if (task.Queue() != this)
        return false;
    const int index = Find(&task);
    if (index >= 0) {
        FTasks.erase(FTasks.begin() + index);
        Recount();
    }
    Detach(task, true);
    return true;
}

} // namespace quarn
