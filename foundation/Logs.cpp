#include "foundation/Logs.h"

#include <algorithm>

namespace quarn {

namespace {

template <class T>
void RemoveFirst(std::vector<T>& list, const T& item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

bool IsAllSources(const std::vector<std::string>& names) { return names.size() == 1 && names[0] == "*"; }

// The broker whose records this thread is delivering: a consumer that logs
// from inside its AddLog only adds the record, which the same delivery then
// takes after the ones before it.
thread_local const TLogs* tDelivering = nullptr;

} // namespace

TLogs::~TLogs()
{
    std::vector<ILogsSourcePtr> sources;
    {
        auto lock = Lock();
        DeliverWaiting(); // what arrived before the end still goes out
        FClosing = true;
        sources.swap(FSources);
    }
    // Outside the broker's lock: a source waits for its dispatch under way,
    // and that dispatch needs the broker's lock to end.
    DetachSources(std::move(sources));
    FreeWaiting(FWaiting.exchange(nullptr));
}

void TLogs::DetachSources(std::vector<ILogsSourcePtr> sources)
{
    for (const ILogsSourcePtr& source : sources)
        source->SetOnData(nullptr);
}

void TLogs::AddSource(const ILogsSourcePtr& source)
{
    if (!source)
        return;
    {
        auto lock = Lock();
        FSources.push_back(source);
    }
    source->SetOnData([this](ILogsSource& from, const ILogRecordPtr& record) { DispatchLog(from, record); });
    source->SetOnPending([this](ILogsSource& from, const TPendingTraffic& pending) { DispatchPending(from, pending); });
}

void TLogs::RemoveSource(const ILogsSourcePtr& source)
{
    if (!source)
        return;
    bool stillListed;
    {
        auto lock = Lock();
        const auto it = std::find(FSources.begin(), FSources.end(), source);
        if (it == FSources.end())
            return;
        FSources.erase(it);
        stillListed = std::find(FSources.begin(), FSources.end(), source) != FSources.end();
    }
    // A removed source that its owner still holds must not reach this
    // broker after the broker is gone.
    if (!stillListed)
        source->SetOnData(nullptr);
}

void TLogs::ClearSources()
{
    std::vector<ILogsSourcePtr> sources;
    {
        auto lock = Lock();
        sources.swap(FSources);
    }
    DetachSources(std::move(sources));
}

void TLogs::AddConsumer(ILogsConsumer* consumer)
{
    if (!consumer)
        return;
    const std::vector<std::string> names = consumer->GetSources();
    auto lock = Lock();
    if (IsAllSources(names)) {
        FAllConsummers.push_back(consumer);
        return;
    }
    FConsumers.push_back(consumer);
    for (const std::string& name : names)
        FConsumersTable[name].push_back(consumer);
}

void TLogs::RemoveConsumer(ILogsConsumer* consumer)
{
    if (!consumer)
        return;
    const std::vector<std::string> names = consumer->GetSources();
    auto lock = Lock();
    for (const std::string& name : names) {
        const auto it = FConsumersTable.find(name);
        if (it == FConsumersTable.end())
            continue;
        RemoveFirst(it->second, consumer);
        if (it->second.empty())
            FConsumersTable.erase(it);
    }
    RemoveFirst(FConsumers, consumer);
    RemoveFirst(FAllConsummers, consumer);
}

void TLogs::ClearConsumers()
{
    auto lock = Lock();
    FConsumersTable.clear();
    FConsumers.clear();
    FAllConsummers.clear();
}

void TLogs::Clear()
{
    ClearSources();
    ClearConsumers();
}

bool TLogs::TakeDelivery()
{
    // Looked at before it is taken, so that threads logging at once do not
    // fight for its cache line.
    return tDelivering != this && !FDelivering.load(std::memory_order_relaxed) && !FDelivering.exchange(true);
}

void TLogs::DispatchLog(ILogsSource&, const ILogRecordPtr& record)
{
    if (!record)
        return;
    // With nobody delivering, this thread delivers what waits and then its
    // own record, which so needs no place in the queue; otherwise it queues
    // the record for whoever delivers.
    if (TakeDelivery()) {
        {
            auto lock = Lock();
            DeliverWaiting(&record);
        }
        EndDelivery();
        return;
    }
    const size_t count = Enqueue(record);
    if (tDelivering != this)
        DeliverLeftovers(false, count);
}

void TLogs::DispatchPending(ILogsSource& source, const TPendingTraffic& pending)
{
    // Only a record delivered at once can stay unmade; a queued one is an object.
    if (!TakeDelivery()) {
        DispatchLog(source, pending.Record());
        return;
    }
    {
        auto lock = Lock();
        DeliverWaiting(nullptr, &pending);
    }
    EndDelivery();
}

void TLogs::EndDelivery()
{
    FDelivering.store(false);
    // A record added by a thread that still saw this one delivering.
    if (FWaiting.load())
        DeliverLeftovers(true, 0);
}

void TLogs::DeliverLeftovers(bool delivered, size_t count)
{
    // Four threads logging at once would otherwise take turns at the lock
    // and pay for a wake-up each; here one delivers and the others go on.
    while (!FDelivering.exchange(true)) {
        {
            auto lock = Lock();
            DeliverWaiting();
        }
        FDelivering.store(false);
        delivered = true;
        // A record added after the last look by a thread that still saw
        // this one delivering.
        if (!FWaiting.load())
            return;
    }
    // Another thread delivers this record. When it falls that far behind,
    // this one waits (and helps), so the waiting records stay few.
    if (!delivered && count > kMaxWaiting) {
        auto lock = Lock();
        DeliverWaiting();
    }
}

size_t TLogs::Enqueue(const ILogRecordPtr& record)
{
    auto* waiting = new TWaiting{nullptr, record};
    // Counted before it is added, so that a delivery never counts it out first.
    const size_t count = FWaitingCount.fetch_add(1) + 1;
    waiting->Next = FWaiting.load(std::memory_order_relaxed);
    while (!FWaiting.compare_exchange_weak(waiting->Next, waiting)) {
    }
    return count;
}

void TLogs::DeliverWaiting(const ILogRecordPtr* last, const TPendingTraffic* pending)
{
    const TLogs* outer = tDelivering;
    tDelivering = this;
    DeliverQueued();
    if (last || pending) {
        if (last)
            Deliver(*last);
        else
            DeliverPending(*pending);
        // What the consumers logged while they took it.
        DeliverQueued();
    }
    tDelivering = outer;
}

void TLogs::DeliverQueued()
{
    // Looked at first: nearly always nothing waits, and the exchange is a
    // locked write for every record of every source.
    if (!FWaiting.load())
        return;
    while (TWaiting* newest = FWaiting.exchange(nullptr)) {
        TWaiting* oldest = nullptr;
        size_t count = 0;
        while (newest) {
            TWaiting* next = newest->Next;
            newest->Next = oldest;
            oldest = newest;
            newest = next;
            ++count;
        }
        for (TWaiting* waiting = oldest; waiting;) {
            Deliver(waiting->Record);
            TWaiting* next = waiting->Next;
            delete waiting;
            waiting = next;
        }
        // Counted out once delivered: what a logging thread sees is all that
        // is not delivered yet.
        FWaitingCount.fetch_sub(count);
    }
}

void TLogs::Deliver(const ILogRecordPtr& record)
{
    if (FClosing)
        return;
    NotifyConsumers(FAllConsummers, record);
    if (FConsumersTable.empty()) // the usual case: every consumer takes every source
        return;
    const auto it = FConsumersTable.find(record->GetSourceName());
    if (it != FConsumersTable.end())
        NotifyConsumers(it->second, record);
}

void TLogs::DeliverPending(const TPendingTraffic& pending)
{
    if (FClosing)
        return;
    NotifyPending(FAllConsummers, pending);
    if (FConsumersTable.empty())
        return;
    const auto it = FConsumersTable.find(pending.SourceName.str());
    if (it != FConsumersTable.end())
        NotifyPending(it->second, pending);
}

void TLogs::FreeWaiting(TWaiting* list)
{
    while (list) {
        TWaiting* next = list->Next;
        delete list;
        list = next;
    }
}

void TLogs::NotifyConsumers(const std::vector<ILogsConsumer*>& consumers, const ILogRecordPtr& record)
{
    for (ILogsConsumer* consumer : consumers) {
        try {
            consumer->AddLog(record);
        } catch (...) {
            // Nowhere to report it without logging again; the other
            // consumers still get the record.
        }
    }
}

void TLogs::NotifyPending(const std::vector<ILogsConsumer*>& consumers, const TPendingTraffic& pending)
{
    for (ILogsConsumer* consumer : consumers) {
        try {
            consumer->AddPending(pending);
        } catch (...) {
            // As for a record.
        }
    }
}

} // namespace quarn
