// TDevice: start and stop, the polling step, write tasks and history reads.
#include "engine/Device.h"

#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "engine/channels/Channel.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AppSettings.h"
#include "platform/Clock.h"

#include <thread>

namespace quarn {

// Runs a device from Start to Stop: the polling step and the queues of write tasks and history
// operations that requesters hand in. ProcessQueue drives one FTask through answer, channel
// switch, write, read and history, and ends the step early while that task is active. Requests
// enter under the device lock and are taken only while FAcceptRequests is set. A request that
// leaves its queue must be marked ready, because its requester waits for that.
std::unique_ptr<TChannelTask> TDevice::CreateChannelTask() const { return std::make_unique<TChannelTask>(); }

// ---- start and stop ----

void TDevice::Start(bool manual)
{
    TDeviceLockGuard lock;
    FCurrChannel.store(kMainChannel, std::memory_order_release);
    SetChangeChannel(false);
    FChannelWasConnected = true;
    // Stop has finished every request it held; anything left must not wait.
    FailWriteTasks();
    FinishHistoryOperations();
    SetChannelConnected(kMainChannel, false);
    SetChannelConnected(kReserveChannel, false);
    if (FChannNumTag)
        FChannNumTag->SetValue(Variant(static_cast<unsigned char>(1)));
    if (FDescTag) {
        FDescTag->SetValue(Variant(FDescription));
        FDescTag->SetOldValue(Variant::Null());
    }

    FTask = CreateChannelTask();
    FTask->SetMaxRecSize(FMaxReceiveSize);
    FTask->SetListener(this);
    FCheckTask = CreateChannelTask();
    FCheckTask->SetMaxRecSize(FMaxReceiveSize);
    FCheckTask->SetListener(this);
    // A last probe time of zero makes the elapsed time the whole tick count, so the first probe is
    // normally due at once.
    FSecondChannelTime = 0;
    FSecondChannelFail = false;
    FPollingOff = false;
    FOldConnected = false;
    SetConnectedTag(false);

    const bool zeroValues = AppSettings().zerovalues.load();
    for (int i = 0; i < FTags.Count(); ++i) {
        TTag* tag = FTags.GetItem(i);
        tag->SetOwner(this);
        try {
            if (zeroValues || tag->OnlyForWrite())
                tag->SetZeroValue();
            else
                tag->SetValue(Variant::Null());
            tag->SetOldValue(tag->Value());
        } catch (const std::exception&) {
            // A tag that cannot take its start value begins with null instead, and the loop goes
            // on to the other tags.
            tag->SetValue(Variant::Null());
            tag->SetOldValue(Variant::Null());
        }
        tag->SetQuality(OPC_QUALITY_UNCERTAIN);
        tag->SetReferences(manual ? kManualReferences : 0);
        tag->SetPollFlag(false);
    }
    for (TBlock* block : FReadBlocks)
        block->Start();
    for (int i = 0; i < FSystemTags.Count(); ++i) {
        FSystemTags.GetItem(i)->SetOwner(this);
        FSystemTags.GetItem(i)->SetPollFlag(false);
    }
    for (const TTagsList* list : {&FHistoryTags, &FBlocksTags})
        for (int i = 0; i < list->Count(); ++i)
            list->GetItem(i)->SetOwner(this);

    for (int index = 0; index < 2; ++index) {
        // A device may differ from its serial channel only in speed, framing and timing.
        if (const auto* serial = dynamic_cast<const TSerialChannel*>(CheckedChannel(index))) {
            TComPortSettings& own = ConnSett(index);
            own.SetRTSMode(serial->RTSMode());
            own.SetDTRMode(serial->DTRMode());
            own.SetCTSEnable(serial->CTSEnable());
            own.SetDSREnable(serial->DSREnable());
        }
    }

    ResetStatistics();
    if (FEnableTag)
        SetCommandTagValue(FEnableTag, Variant(IsPollEnabled()));
    FRestUntil = 0;
    // The lock is held since the queues were emptied, so no request can slip in before the state
    // above is complete.
    FAcceptRequests = true;
    SystemTagTouched(); // the first step reports every system tag
}

void TDevice::Stop()
{
    TDeviceLockGuard lock;
    FAcceptRequests = false;
    FailWriteTasks();
    FinishHistoryOperations();
    // Needs FTask alive: it drops the task's pointer to a temporary block before that block is
    // removed.
    ClearWriteState();
    // A task still queued is withdrawn by its destructor.
    FTask.reset();
    FCheckTask.reset();
}

// ---- the polling step ----

void TDevice::ProcessQueue()
{
    if (!FTask)
        return; // not started
    LogConnectionChange();
    if (!CheckReady())
        return;
    CheckReserveChannel();
    TakeWriteTask();
    ProcessAnswer();
    if (FTask->Active())
        return;
    ProcessChannelSwitch();
    ProcessWrite();
    // A write just sent keeps the task active, so reads wait for it; history in turn gets the task
    // only when no read was sent.
    if (FTask->Active())
        return;
    ProcessRead();
    if (!FTask->Active())
        ProcessHistory();
}

void TDevice::ProcessHistory()
{
    // Without history tags no operation is ever accepted.
    if (FHistoryTags.Count() > 0)
        FinishHistoryOperations();
}

// ---- write tasks ----

void TDevice::AddWriteTask(TDeviceWriteTask* task)
{
    if (!task)
        return;
    TDeviceLockGuard lock;
    if (!FAcceptRequests) {
        // Finished within the call, so the requester does not wait for a step that would never
        // take the task.
        task->SetResultForAll(E_FAIL);
        task->SetReady(true);
        return;
    }
    // The queue keeps a bare pointer: the requester must keep the task alive until it is marked
    // ready.
    FWriteTasks.push_back(task);
    // Mirrors the queue's size so that TakeWriteTask can see an empty queue without taking the
    // lock.
    FWriteTasksCount.store(static_cast<int>(FWriteTasks.size()), std::memory_order_release);
    Wake();
}

void TDevice::NoteFirstWriteTask() { FFirstWriteTask = FWriteTasks.empty() ? nullptr : FWriteTasks.front(); }

// The queue must not be empty. With A and B queued, the count becomes 1 and FFirstWriteTask points
// to B before A is marked ready, so nothing here still refers to A. With failAll false the results
// already recorded stand.
void TDevice::FinishFirstWriteTask(bool failAll)
{
    TDeviceWriteTask* task = FWriteTasks.front();
    FWriteTasks.erase(FWriteTasks.begin());
    FWriteTasksCount.store(static_cast<int>(FWriteTasks.size()), std::memory_order_release);
    NoteFirstWriteTask();
    if (failAll)
        task->SetResultForAll(E_FAIL);
    task->SetReady(true); // last: the requester may free the task at once
}

void TDevice::TakeWriteTask()
{
    if (WriteTasksCount() == 0)
        return;
    TDeviceLockGuard lock;
    NoteFirstWriteTask();
    TDeviceWriteTask* first = FFirstWriteTask;
    if (!first)
        return;
    // Write tags or blocks left over mean the first task is still being carried out; until they
    // are gone only its cancelling is handled here.
    if (FWriteTags.Count() > 0 || HasWriteBlocks()) {
        if (first->Canceled()) {
            // This comes before the withdrawal, which resets the task's data, and the requester is
            // released last, when no write state of its task is left.
            ClearWriteState();
            WithdrawTask(FTask.get());
            FinishFirstWriteTask(false);
        }
        return;
    }
    if (!IsChannelUsable()) {
        FinishFirstWriteTask(true);
        return;
    }
    if (first->Canceled() || first->Tags().Count() == 0) {
        FinishFirstWriteTask(false);
        return;
    }
    if (FTask && FTask->Active())
        return;
    TTagsList& tags = first->Tags();
    for (int i = 0; i < tags.Count(); ++i)
        FWriteTags.Add(tags.GetItem(i));
    // The task stays first in the queue so that results can still reach it. Its emptied list also
    // marks it as taken: once no write tags or blocks remain, a later step finds Count() == 0
    // above and finishes it with the results gathered.
    tags.Clear();
}

// Records a result in the first queued task; a null tag stands for the whole task. A tag the task
// does not hold gives a negative index and its result is dropped.
void TDevice::SetWriteResult(TTag* tag, HRESULT result)
{
    TDeviceWriteTask* task = FFirstWriteTask;
    if (!task)
        return;
    if (!tag) {
        task->SetResultForAll(result);
        return;
    }
    const int index = task->IndexOfTag(tag);
    if (index >= 0)
        task->GetWriteTask(index)->Error = result;
}

void TDevice::SetBlockWriteResult(TBlock* block, HRESULT result)
{
    if (!block) {
        SetWriteResult(nullptr, result);
        return;
    }
    for (int i = 0; i < block->Tags().Count(); ++i)
        SetWriteResult(block->Tags().GetItem(i), result);
}

void TDevice::ApplyWrittenValues(TBlock* block)
{
    TDeviceWriteTask* task = FFirstWriteTask;
    if (!task || !block)
        return;
    for (int i = 0; i < block->Tags().Count(); ++i) {
        TTag* tag = block->Tags().GetItem(i);
        // A block may also hold tags nobody asked to write; those keep their value.
        if (task->IndexOfTag(tag) >= 0)
            tag->SetValue(tag->WriteValue());
    }
}

void TDevice::ClearWriteState()
{
    if (FTask && FTask->Data()) {
        // The task must not keep pointing to a temporary block that is removed below; a permanent
        // block stays, so its pointer may stay too.
        for (const TBlocksList* list : {&FReadBlocks, &FWriteBlocks})
            for (TBlock* block : *list)
                if (block == FTask->Data() && block->Temporary())
                    FTask->SetData(nullptr);
    }
    RemoveTemporaryBlocks(FReadBlocks);
    RemoveTemporaryBlocks(FWriteBlocks);
    FWriteTags.Clear();
}

void TDevice::FailWriteTasks()
{
    TDeviceLockGuard lock;
    while (!FWriteTasks.empty())
        FinishFirstWriteTask(true);
}

bool TDevice::HasWriteBlocks() const
{
    // A temporary block counts as pending work even when disabled, a permanent one only while
    // enabled.
    for (const TBlock* block : FWriteBlocks)
        if (block->Temporary() || block->Enable())
            return true;
    return false;
}

// ---- history reads ----

void TDevice::AddHistoryOperation(THistoryOperation* operation)
{
    if (!operation)
        return;
    TDeviceLockGuard lock;
    // A device without history tags has no archive to serve it from.
    if (!FAcceptRequests || FHistoryTags.Count() == 0) {
        operation->SetSuccess(false);
        operation->SetReady(true);
        return;
    }
    FHistOperations.Add(operation);
    Wake();
}

void TDevice::FinishHistoryOperations(bool success)
{
    TDeviceLockGuard lock;
    while (FHistOperations.Count() > 0) {
        THistoryOperation* operation = FHistOperations.GetOperation(0);
        // Taken off the list before it is marked ready, so the list holds no operation whose
        // requester has already gone on.
        FHistOperations.Delete(0);
        if (!success)
            operation->SetSuccess(false);
        operation->SetReady(true);
    }
}

// ---- loss of the line, failed steps ----

void TDevice::WithdrawTask(TChannelTask* task)
{
    if (!task)
        return;
    task->Withdraw();
    // CheckReserveChannel treats an inactive probe with data as one to be judged, so a withdrawn
    // task must not keep its data.
    task->SetData(nullptr);
}

void TDevice::ResetConnection()
{
    TDeviceLockGuard lock;
    // Finished, not dropped: nobody may wait for an operation that left the queue.
    FinishHistoryOperations();
    SetConnectedTag(false);
    SetChannelConnected(kMainChannel, false);
    SetChannelConnected(kReserveChannel, false);
    ClearWriteState();
    FailWriteTasks();
    WithdrawTask(FTask.get());
    WithdrawTask(FCheckTask.get());
}

// Leaves the device with empty queues, no write state and both tasks withdrawn, and reports its
// tags as failed, so that polling begins afresh after the pause.
void TDevice::StepFailed()
{
    TDeviceLockGuard lock;
    FailWriteTasks();
    FinishHistoryOperations();
    // Cleared separately because ClearWriteState may throw before it reaches its own clearing of
    // these tags.
    FWriteTags.Clear();
    try {
        ClearWriteState();
    } catch (const std::exception&) {
    }
    WithdrawTask(FTask.get());
    WithdrawTask(FCheckTask.get());
    for (TBlock* block : FReadBlocks) {
        block->SetQuality(OPC_QUALITY_DEVICE_FAILURE);
        // Resets the poll time and the polled-once mark, as the poll command does, so that the
        // block is due again.
        block->SetLastPollTime(0);
        block->SetPolledOnce(false);
    }
    for (TTagsList* list : {&FTags, &FBlocksTags}) {
        for (int i = 0; i < list->Count(); ++i) {
            TTag* tag = list->GetItem(i);
            // Caught per tag: one that throws does not keep the others from being reported as
            // failed.
            try {
                tag->SetQuality(OPC_QUALITY_DEVICE_FAILURE);
                tag->SetFailValue();
                tag->UpdateOnChange();
            } catch (const std::exception&) {
            }
        }
    }
    if (FConnectedTag) {
        try {
            FConnectedTag->SetValue(Variant(false));
            FConnectedTag->UpdateEventProc(Variant(false));
        } catch (const std::exception&) {
        }
    }
    FRestUntil = TickCount64() + kStepFaultPause;
}

// ---- scheduling ----

namespace {
// One value per thread: a device's own step does not wake it, while a call from another thread
// still does.
thread_local const TDevice* tSteppedDevice = nullptr;
} // namespace

uint64_t TDevice::NextStepTime(uint64_t) { return kNextPass; }

void TDevice::SetSteppedDevice(const TDevice* device) { tSteppedDevice = device; }

void TDevice::Wake()
{
    if (tSteppedDevice == this)
        return;
    // Sequentially consistent with SetWaker's: a waker taken away is never
    // called once SetWaker has seen no call under way.
    FWaking.fetch_add(1);
    if (IDeviceWaker* waker = FWaker.load())
        waker->WakeDevice(FWakeSlot.load(std::memory_order_relaxed));
    FWaking.fetch_sub(1);
}

void TDevice::SetWaker(IDeviceWaker* waker, uint32_t slot)
{
    FWaker.store(nullptr);
    // Waits until each Wake that may have read the old waker has returned. Calling this from
    // inside WakeDevice would therefore wait forever.
    while (FWaking.load() != 0)
        std::this_thread::yield();
    // Stored while no waker is visible and before the new one is published, so a Wake that sees
    // the new waker also sees its slot.
    FWakeSlot.store(slot, std::memory_order_relaxed);
    FWaker.store(waker);
}

// Closes the intake and finishes what is queued, but unlike Stop keeps the channel tasks and the
// write state; Start opens the intake again.
void TDevice::RefuseRequests()
{
    TDeviceLockGuard lock;
    FAcceptRequests = false;
    FailWriteTasks();
    FinishHistoryOperations();
}

} // namespace quarn
