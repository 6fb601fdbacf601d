#pragma once
// The log broker: takes the records of every registered source and hands
// each to the consumers that asked for its source name.
#include "foundation/LightLock.h"
#include "foundation/Locks.h"
#include "foundation/LogsConsumer.h"
#include "foundation/LogsSource.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class TLogs {
public:
    TLogs() = default;
    // Detaches every source still registered (a dispatch under way ends
    // first), so that a source that outlives the broker drops its records.
    ~TLogs();
    TLogs(const TLogs&) = delete;
    TLogs& operator=(const TLogs&) = delete;

    void AddSource(const ILogsSourcePtr& source);
    // Also detaches the source, unless it is still listed once more.
    void RemoveSource(const ILogsSourcePtr& source);
    void ClearSources();

    // Consumers are not owned; each must outlive its registration.
    void AddConsumer(ILogsConsumer* consumer);
    void RemoveConsumer(ILogsConsumer* consumer);
    void ClearConsumers();
    void Clear();

    // Light: taken for every record of every source.
    [[nodiscard]] std::unique_lock<TLightCriticalSection> Lock() { return std::unique_lock(FCritSection); }

    // The handler installed in every registered source. Delivery goes by
    // the record's source name; consumers of every source come first.
    // Records of all threads are delivered one after another in the order
    // they arrived; a call may return before its record is delivered while
    // another thread is delivering, which then delivers it too.
    void DispatchLog(ILogsSource& source, const ILogRecordPtr& record);
    // The same for a traffic record not made yet: delivered at once, it is
    // made only when a consumer needs the object; queued, it is made first.
    void DispatchPending(ILogsSource& source, const TPendingTraffic& pending);

    // The most records that wait for delivery before a logging thread waits
    // for them to be delivered.
    static constexpr size_t kMaxWaiting = 4096;

private:
    struct TWaiting {
        TWaiting* Next;
        ILogRecordPtr Record;
    };

    // An error raised by a consumer stays here: logging never fails the
    // code that logged.
    static void NotifyConsumers(const std::vector<ILogsConsumer*>& consumers, const ILogRecordPtr& record);
    static void NotifyPending(const std::vector<ILogsConsumer*>& consumers, const TPendingTraffic& pending);
    // Whether this thread now delivers (nobody else does).
    bool TakeDelivery();
    // Gives the delivery up, then delivers what others queued meanwhile.
    void EndDelivery();
    // A thread's record is delivered or queued: delivers what waits unless
    // another thread does (Delivered: this thread's record went out).
    void DeliverLeftovers(bool delivered, size_t count);
    void DetachSources(std::vector<ILogsSourcePtr> sources);
    // Adds the record to the waiting ones; gives how many wait now.
    size_t Enqueue(const ILogRecordPtr& record);
    // Broker's lock held. Hands every waiting record to the consumers, oldest
    // first, then Last or Pending when given.
    void DeliverWaiting(const ILogRecordPtr* last = nullptr, const TPendingTraffic* pending = nullptr);
    void DeliverQueued();
    void Deliver(const ILogRecordPtr& record);
    void DeliverPending(const TPendingTraffic& pending);
    static void FreeWaiting(TWaiting* list);

    TLightCriticalSection FCritSection;
    std::vector<ILogsSourcePtr> FSources;
    std::vector<ILogsConsumer*> FConsumers;
    std::unordered_map<std::string, std::vector<ILogsConsumer*>> FConsumersTable;
    std::vector<ILogsConsumer*> FAllConsummers;
    bool FClosing = false;

    // Records that arrived and wait for delivery, newest first. One thread at
    // a time (the one that set FDelivering) delivers them; the others only
    // add theirs and return, so logging threads do not queue on the lock.
    std::atomic<TWaiting*> FWaiting{nullptr};
    std::atomic<size_t> FWaitingCount{0};
    std::atomic<bool> FDelivering{false};
};

} // namespace quarn
