#include "drivers/modbus/ModbusTasksPool.h"

#include "drivers/modbus/ModbusFraming.h"
#include "engine/channels/Channel.h"
#include "platform/Clock.h"

namespace quarn {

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
    FTempTask.SetRecBuff(nullptr, 0);
    FTempTask.SetWriteable(task->Writeable());
    FTempTask.SetSendTime(0);
    FTempTask.SetMaxRecSize(task->MaxRecSize());
    FTempTask.SetConnectionSettings(task->ConnectionSettings());
}

TModbusTasksPool::~TModbusTasksPool()
{
    auto lock = Lock();
    for (const auto& item : FItems)
        if (TModbusTask* owner = item->Task()) {
            owner->FPool = nullptr;
            owner->SetActive(false);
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
    auto item = std::make_unique<TModbusPoolItem>();
    item->SetTask(&task);
    item->SetChannel(channel);
    task.FPool = this;
    TChannelTask& copy = item->TempTask();
    FItems.push_back(std::move(item));
    (copy.Writeable() ? channel->WriteQueue() : channel->ReadQueue()).Add(&copy);
}

int TModbusTasksPool::Count()
{
    auto lock = Lock();
    return static_cast<int>(FItems.size());
}

void TModbusTasksPool::ProcessTasks()
{
    auto lock = Lock();
    // Requests whose owner let go wait only for the channel to finish their copy.
    std::erase_if(FItems, [](const auto& item) { return !item->Task() && !item->TempTask().Active(); });

    for (size_t i = 0; i < FItems.size();) {
        TModbusPoolItem& item = *FItems[i];
        TModbusTask* owner = item.Task();
        if (!owner) {
            ++i;
            continue;
        }
        if (!owner->Active()) { // the device gave the request up
            ReleaseItem(item);
            ++i;
            continue;
        }
        TChannelTask& copy = item.TempTask();
        if (copy.Active()) {
            ++i;
            continue;
        }
        if (!owner->TCP()) {
            if (copy.RecSize() > 0)
                owner->SetRecBuff(copy.RecBuff().data(), copy.RecSize());
            DropItem(i);
            continue;
        }
        // An answer that came is handed over before the request is judged
        // too old or its line lost: only the pass came late, not the answer.
        if (copy.RecSize() > 0)
            RouteTCPAnswer(item);
        if (!item.Task()) { // its own answer was among them
            ++i;
            continue;
        }
        // A copy that never went out (finished by a lost line) counts as sent long ago.
        if (!item.Channel()->Connected() || Since(copy.SendTime()) > int64_t{item.Channel()->Timeout()}) {
            DropItem(i);
            continue;
        }
        ++i;
    }
}

void TModbusTasksPool::ReleaseItem(TModbusPoolItem& item)
{
    if (TModbusTask* owner = item.Task()) {
        owner->FPool = nullptr;
        owner->SetActive(false);
    }
    item.SetTask(nullptr);
    item.SetChannel(nullptr);
}

void TModbusTasksPool::DropItem(size_t index)
{
    ReleaseItem(*FItems[index]);
    FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(index));
}

void TModbusTasksPool::RouteTCPAnswer(TModbusPoolItem& item)
{
    TChannelTask& copy = item.TempTask();
    const std::vector<uint8_t> answer(copy.RecBuff().begin(), copy.RecBuff().end());
    copy.SetRecBuff(nullptr, 0);
    const TChannel* channel = item.Channel();
    TModbusTask* receiver = item.Task(); // may be let go below by its own answer
    for (const std::span<const uint8_t> frame : SplitModbusTCPFrames(answer)) {
        uint16_t id = 0;
        if (!ModbusTCPTransactionId(frame, id))
            continue;
        // An id nobody waits for (unknown, or its owner gave up) is dropped,
        // noted on the request that brought it.
        TModbusPoolItem* target = FindWaitingOwner(channel, id);
        if (!target) {
            receiver->FHasDroppedAnswer = true;
            receiver->FDroppedAnswerId = id;
            continue;
        }
        target->Task()->SetRecBuff(frame.data(), static_cast<uint32_t>(frame.size()));
        ReleaseItem(*target);
    }
}

TModbusPoolItem* TModbusTasksPool::FindWaitingOwner(const TChannel* channel, uint16_t transactionId)
{
    for (const auto& item : FItems) {
        const TModbusTask* owner = item->Task();
        if (owner && owner->Active() && owner->TCP() && item->Channel() == channel &&
            owner->TCPID() == transactionId)
            return item.get();
    }
    return nullptr;
}

void TModbusTasksPool::LetGo(TModbusTask& task)
{
    auto lock = Lock();
    for (const auto& item : FItems)
        if (item->Task() == &task) {
            item->SetTask(nullptr);
            item->SetChannel(nullptr);
        }
    task.FPool = nullptr;
}

TModbusTasksPool* ModbusTasksPool() { return gPool.get(); }

void NewModbusTasksPool() { gPool = std::make_unique<TModbusTasksPool>(); }

void FreeModbusTasksPool() { gPool.reset(); }

} // namespace quarn
