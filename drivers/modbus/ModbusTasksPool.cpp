#include "drivers/modbus/ModbusTasksPool.h"

#include "drivers/modbus/ModbusFraming.h"
#include "engine/PollingHooks.h"
#include "engine/channels/Channel.h"
#include "platform/Clock.h"

#include <algorithm>

namespace quarn {

static_assert(sizeof(TModbusTask) <= 168, "a Modbus task outgrew its 176-byte heap chunk");

namespace {

std::unique_ptr<TModbusTasksPool> gPool;

int64_t Since(uint64_t tick) { return static_cast<int64_t>(TickCount64() - tick); }

} // namespace

TModbusTask::~TModbusTask()
{
    if (FPool)
        FPool->LetGo(*this);
}

void TModbusPoolItem::SetTask(TModbusTask* task)
{
    FTask = task;
    if (!task)
        return;
    FTempTask.SetSendBuff(task->SendBuff().data(), task->SendSize());
    // Traffic records of the copy hide what the owner's would (meter passwords).
    for (const TSecretRange& secret : task->Secrets())
        FTempTask.MarkSecret(secret.Offset, secret.Size);
    FTempTask.SetData(task->Data());
    FTempTask.SetRecSize(0); // no answer; the room stays for the next one
    FTempTask.SetWriteable(task->Writeable());
    FTempTask.SetSendTime(0);
    FTempTask.SetMaxRecSize(task->MaxRecSize());
    FTempTask.SetConnectionSettings(task->ConnectionSettings());
}

TModbusTasksPool::~TModbusTasksPool()
{
    auto lock = Lock();
    for (const auto& [serial, item] : FItems) {
        item->TempTask().SetListener(nullptr);
        if (TModbusTask* owner = item->Task()) {
            owner->FPool = nullptr;
            owner->SetActive(false);
        }
    }
    // Each copy leaves its channel's queue as it goes.
    FItems.clear();
}

void TModbusTasksPool::AddTask(TModbusTask& task, TChannel* channel)
{
    auto lock = Lock();
    if (task.FPool)
        task.FPool->LetGo(task);
    if (!channel || !channel->Connected()) {
        task.SetActive(false);
        return;
    }
    const uint64_t serial = FNextSerial++;
    TItems::node_type node;
    if (FSpare.empty()) {
        node = FItems.extract(FItems.emplace(serial, std::make_unique<TModbusPoolItem>()).first);
    } else {
        node = std::move(FSpare.back());
        FSpare.pop_back();
        node.key() = serial;
    }
    TModbusPoolItem& item = *node.mapped();
    item.SetTask(&task);
    item.SetChannel(channel);
    task.FPool = this;
    task.FItem = serial;
    item.FWaiters = nullptr;
    if (task.TCP()) {
        std::vector<TModbusWaiter>& waiters = FWaiting[channel];
        waiters.push_back({task.TCPID(), serial});
        item.FWaiters = &waiters;
    }
    TChannelTask& copy = item.TempTask();
    copy.SetListener(this, serial);
    FItems.insert(std::move(node));
    (copy.Writeable() ? channel->WriteQueue() : channel->ReadQueue()).Add(&copy);
}

int TModbusTasksPool::Count()
{
    auto lock = Lock();
    return static_cast<int>(FItems.size());
}

void TModbusTasksPool::TaskFinished(uint64_t token)
{
    {
        std::lock_guard guard(FFinishedLock);
        FFinished.push_back(token);
    }
    FAnyFinished.store(true, std::memory_order_release);
    WakePollingPass();
}

TModbusPoolItem* TModbusTasksPool::Find(uint64_t serial)
{
    const auto found = FItems.find(serial);
    return found == FItems.end() ? nullptr : found->second.get();
}

void TModbusTasksPool::ProcessTasks()
{
    // Most passes find nothing finished and nobody waiting late: such a
    // pass is left at that, without the locks.
    if (!FAnyFinished.exchange(false, std::memory_order_acquire) && FLate.empty())
        return;
    auto lock = Lock();
    FTaking.clear();
    {
        std::lock_guard guard(FFinishedLock);
        FTaking.swap(FFinished);
    }
    // Requests that waited past their time go before new answers are
    // routed; then the requests just finished, in the order they were made,
    // and those of them left waiting are judged at once.
    const auto over = [this](uint64_t serial) { return LateOver(serial); };
    std::erase_if(FLate, over);
    std::sort(FTaking.begin(), FTaking.end());
    for (const uint64_t serial : FTaking)
        Finished(serial);
    std::erase_if(FLate, over);
}

void TModbusTasksPool::Finished(uint64_t serial)
{
    TModbusPoolItem* item = Find(serial);
    if (!item || item->TempTask().Active())
        return;
    TModbusTask* owner = item->Task();
    if (!owner) { // let go before: only the copy was left
        Erase(serial);
        return;
    }
    TChannelTask& copy = item->TempTask();
    if (!owner->Active() || !owner->TCP()) {
        // RTU: whatever the channel collected is the answer; an owner that
        // gave the request up takes nothing.
        if (owner->Active() && copy.RecSize() > 0)
            owner->SetRecBuff(copy.RecBuff().data(), copy.RecSize());
        ReleaseItem(serial, *item);
        Erase(serial);
        return;
    }
    // An answer that came is handed over before the request is judged too
    // old or its line lost: only the pass came late, not the answer.
    if (copy.RecSize() > 0)
        RouteTCPAnswer(serial, *item);
    if (!item->Task()) { // its own answer was among them
        Erase(serial);
        return;
    }
    FLate.push_back(serial);
}

bool TModbusTasksPool::LateOver(uint64_t serial)
{
    TModbusPoolItem* item = Find(serial);
    if (!item)
        return true;
    TModbusTask* owner = item->Task();
    if (owner && owner->Active()) {
        // A copy that never went out (finished by a lost line) counts as sent long ago.
        const TChannel* channel = item->Channel();
        if (channel->Connected() && Since(item->TempTask().SendTime()) <= int64_t{channel->Timeout()})
            return false;
    }
    ReleaseItem(serial, *item);
    Erase(serial);
    return true;
}

uint64_t TModbusTasksPool::NextDeadline()
{
    if (FLate.empty())
        return UINT64_MAX;
    auto lock = Lock();
    uint64_t next = UINT64_MAX;
    for (const uint64_t serial : FLate)
        if (TModbusPoolItem* item = Find(serial); item && item->Channel())
            next = std::min(next, item->TempTask().SendTime() + item->Channel()->Timeout() + 1);
    return next;
}

void TModbusTasksPool::ReleaseItem(uint64_t serial, TModbusPoolItem& item)
{
    if (TModbusTask* owner = item.Task()) {
        if (owner->TCP())
            StopWaiting(item, serial);
        owner->FPool = nullptr;
        owner->SetActive(false);
    }
    item.SetTask(nullptr);
    item.SetChannel(nullptr);
}

void TModbusTasksPool::Erase(uint64_t serial)
{
    // Kept for the next request with its buffers: a request allocates nothing.
    TItems::node_type node = FItems.extract(serial);
    if (node.empty())
        return;
    node.mapped()->SetTask(nullptr);
    node.mapped()->SetChannel(nullptr);
    FSpare.push_back(std::move(node));
}

void TModbusTasksPool::RouteTCPAnswer(uint64_t itemSerial, TModbusPoolItem& item)
{
    TChannelTask& copy = item.TempTask();
    // Kept apart from the copy, which may go back to the spares below.
    std::vector<uint8_t>& answer = FRouting;
    answer.assign(copy.RecBuff().begin(), copy.RecBuff().end());
    copy.SetRecSize(0);
    // Taken now: the item lets go of its owner when its own answer comes.
    const std::vector<TModbusWaiter>* waiters = item.FWaiters;
    TModbusTask* receiver = item.Task(); // may be let go below by its own answer
    for (std::span<const uint8_t> rest = answer; !rest.empty();) {
        const std::span<const uint8_t> frame = TakeModbusTCPFrame(rest);
        if (frame.empty())
            break;
        uint16_t id = 0;
        if (!ModbusTCPTransactionId(frame, id))
            continue;
        // An id nobody waits for (unknown, or its owner gave up) is dropped,
        // noted on the request that brought it.
        uint64_t serial = 0;
        TModbusPoolItem* target = FindWaitingOwner(waiters, id, itemSerial, item, serial);
        if (!target) {
            receiver->FHasDroppedAnswer = true;
            receiver->FDroppedAnswerId = id;
            continue;
        }
        target->Task()->SetRecBuff(frame.data(), static_cast<uint32_t>(frame.size()));
        ReleaseItem(serial, *target);
        // A target whose copy is done already has nothing left here.
        if (target != &item && !target->TempTask().Active())
            Erase(serial);
    }
}

TModbusPoolItem* TModbusTasksPool::FindWaitingOwner(const std::vector<TModbusWaiter>* waiters, uint16_t transactionId,
                                                    uint64_t ownSerial, TModbusPoolItem& own, uint64_t& serial)
{
    if (!waiters)
        return nullptr;
    for (const TModbusWaiter& waiter : *waiters) {
        if (waiter.Id != transactionId)
            continue;
        TModbusPoolItem* item = waiter.Serial == ownSerial ? &own : Find(waiter.Serial);
        const TModbusTask* owner = item ? item->Task() : nullptr;
        if (owner && owner->Active() && owner->TCP()) {
            serial = waiter.Serial;
            return item;
        }
    }
    return nullptr;
}

void TModbusTasksPool::StopWaiting(TModbusPoolItem& item, uint64_t serial)
{
    if (!item.FWaiters)
        return;
    std::vector<TModbusWaiter>& waiters = *item.FWaiters;
    const auto found = std::find_if(waiters.begin(), waiters.end(),
                                    [serial](const TModbusWaiter& waiter) { return waiter.Serial == serial; });
    if (found != waiters.end())
        waiters.erase(found);
}

void TModbusTasksPool::LetGo(TModbusTask& task)
{
    auto lock = Lock();
    const uint64_t serial = task.FItem;
    if (TModbusPoolItem* item = Find(serial); item && item->Task() == &task) {
        if (task.TCP())
            StopWaiting(*item, serial);
        item->SetTask(nullptr);
        item->SetChannel(nullptr);
        // Nothing will tell of a copy the channel is done with already.
        if (!item->TempTask().Active())
            Erase(serial);
    }
    task.FPool = nullptr;
}

TModbusTasksPool* ModbusTasksPool() { return gPool.get(); }

void NewModbusTasksPool() { gPool = std::make_unique<TModbusTasksPool>(); }

void FreeModbusTasksPool() { gPool.reset(); }

} // namespace quarn
