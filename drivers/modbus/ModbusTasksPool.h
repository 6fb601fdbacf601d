#pragma once
// The request pool of the Modbus-style devices. A device never queues its
// own task on a channel: it hands the task to the pool, which queues a copy
// of its own, carries the answer back once the channel is done with the
// copy, and on Modbus TCP matches answers to requests by transaction id
// across every request pending on the channel. So an answer that comes
// back in the exchange of a later request (a slow server, two answers in
// one read) still reaches the device that asked for it.
//
// A pass looks only at the requests whose copy the channel finished since
// the last pass and at the Modbus TCP requests still waiting for an answer
// after their own exchange, never at all the requests in flight.
//
// Threads: AddTask and ProcessTasks run on the polling thread. The channel
// threads never take the pool lock; they meet the pool only through a
// copy's active flag, its send time and its answer, and the note that the
// copy is finished; the pool reads a copy only after the channel has
// cleared its active flag.
#include "engine/channels/ChannelTask.h"
#include "foundation/Locks.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quarn {

class TChannel;
class TModbusTasksPool;

// A device's request task. Before handing it to the pool the device sets
// the request, the block, active, the write flag, receive size 0, the serial
// settings and, for Modbus TCP, TCP and TCPID; it does not touch the task
// again until the pool has made it inactive.
class TModbusTask : public TChannelTask {
public:
    TModbusTask() = default;
    // A task freed while the pool still carries it is let go by the pool first.
    ~TModbusTask() override;

    // The transaction id written into a Modbus TCP request.
    uint16_t TCPID() const { return FTCPID; }
    void SetTCPID(uint16_t id) { FTCPID = id; }
    // The request is Modbus TCP framed (false: RTU).
    bool TCP() const { return FTCP; }
    void SetTCP(bool value) { FTCP = value; }
    // A Modbus TCP frame came back with this request whose id no waiting
    // request had, and the pool dropped it: the id, so that the device can
    // say so. Cleared by the device.
    bool HasDroppedAnswer() const { return FHasDroppedAnswer; }
    uint16_t DroppedAnswerId() const { return FDroppedAnswerId; }
    void ClearDroppedAnswer() { FHasDroppedAnswer = false; }

private:
    friend class TModbusTasksPool;
    uint16_t FTCPID = 0;
    bool FTCP = false;
    bool FHasDroppedAnswer = false;
    uint16_t FDroppedAnswerId = 0;
    TModbusTasksPool* FPool = nullptr; // the pool that carries the task, while it does
    uint64_t FItem = 0;                // its request there
};

// A Modbus TCP owner waiting for the frame with its transaction id.
struct TModbusWaiter {
    uint16_t Id;
    uint64_t Serial;
};

// One request in the pool: the owner's task and the copy the channel serves.
class TModbusPoolItem {
public:
    TModbusPoolItem() = default;
    TModbusPoolItem(const TModbusPoolItem&) = delete;
    TModbusPoolItem& operator=(const TModbusPoolItem&) = delete;

    // The owner's task; nullptr once the owner was let go.
    TModbusTask* Task() const { return FTask; }
    // Takes the task and fills the copy from it: request and its secret
    // marks, block, write flag, answer limit and serial settings; no answer,
    // send time 0. nullptr only lets the owner go.
    void SetTask(TModbusTask* task);
    // The channel the copy was queued on; nullptr once the owner was let go.
    TChannel* Channel() const { return FChannel; }
    void SetChannel(TChannel* channel) { FChannel = channel; }
    TChannelTask& TempTask() { return FTempTask; }

private:
    friend class TModbusTasksPool;
    TModbusTask* FTask = nullptr;
    TChannel* FChannel = nullptr;
    // The waiting list of its channel, where a Modbus TCP owner was filed:
    // its answer and its release need no look-up of the channel's list.
    std::vector<TModbusWaiter>* FWaiters = nullptr;
    TChannelTask FTempTask;
};

class TModbusTasksPool : private ITaskListener {
public:
    TModbusTasksPool() = default;
    TModbusTasksPool(const TModbusTasksPool&) = delete;
    TModbusTasksPool& operator=(const TModbusTasksPool&) = delete;
    // Frees every item; owner tasks still carried end without an answer.
    ~TModbusTasksPool();

    [[nodiscard]] TCritSection Lock() { return LockCritSection(FLock); }

    // Queues a copy of the task on the channel's write queue (write flag
    // set) or read queue. On a channel that is not connected (or none) the
    // task ends at once: inactive, its answer as the device left it.
    // A task the pool still carries from an earlier hand-over is let go
    // from that one first, so a late answer to the old request never
    // reaches the new one.
    void AddTask(TModbusTask& task, TChannel* channel);

    // Once per pass of the polling thread, before any device runs: carries
    // finished answers to their owners and ends the requests that can no
    // longer be answered. An owner task becomes inactive when its answer
    // came (RTU: whatever the channel collected, maybe nothing; Modbus TCP:
    // the frame with its transaction id), its channel went down, its Modbus
    // TCP request is older than the channel's time-out without an answer,
    // or its channel was not connected when it was added.
    // Only on the polling thread (or the one thread a test drives it from).
    void ProcessTasks();
    // When a Modbus TCP request still waiting for its answer expires (a
    // tick); UINT64_MAX when none waits. Finished copies need a pass too:
    // the pool asks for one (WakePollingPass) as each finishes. Only on the
    // thread that calls ProcessTasks.
    uint64_t NextDeadline();

    // Requests in the pool, those whose owner let go included.
    int Count();

private:
    friend class TModbusTask;

    // A channel thread finished the copy of request Token.
    void TaskFinished(uint64_t token) override;
    TModbusPoolItem* Find(uint64_t serial);
    // The request whose copy was finished: hands its answer over, or keeps
    // a Modbus TCP owner waiting for its answer in a later exchange.
    void Finished(uint64_t serial);
    // A Modbus TCP request waiting after its exchange: true once it is over.
    bool LateOver(uint64_t serial);
    // The owner (if any) is made inactive and let go; the copy stays until
    // the channel is done with it.
    void ReleaseItem(uint64_t serial, TModbusPoolItem& item);
    // The item goes; its copy must be finished.
    void Erase(uint64_t serial);
    // Takes the answer out of the finished Modbus TCP copy of request
    // Serial and gives each of its frames to the waiting owner on the same
    // channel with its id.
    void RouteTCPAnswer(uint64_t serial, TModbusPoolItem& item);
    // On Waiters, the owner with the id that still waits; Serial becomes
    // its request. Most answers are the routing request's own (Own, at
    // OwnSerial), found without a look-up.
    TModbusPoolItem* FindWaitingOwner(const std::vector<TModbusWaiter>* waiters, uint16_t transactionId,
                                      uint64_t ownSerial, TModbusPoolItem& own, uint64_t& serial);
    // Request Serial, at Item, waits no more.
    void StopWaiting(TModbusPoolItem& item, uint64_t serial);
    void LetGo(TModbusTask& task);

    using TItems = std::unordered_map<uint64_t, std::unique_ptr<TModbusPoolItem>>;
    TItems FItems;
    // Items done with, their copies finished and out of every queue.
    std::vector<TItems::node_type> FSpare;
    std::vector<uint8_t> FRouting; // the answer being split into frames
    // Modbus TCP owners waiting for their answers, per channel, oldest
    // first. A channel's list stays when it empties: its room serves the
    // next request without an allocation.
    std::unordered_map<const TChannel*, std::vector<TModbusWaiter>> FWaiting;
    // Modbus TCP requests whose exchange is over while their owner waits;
    // only ProcessTasks changes it.
    std::vector<uint64_t> FLate;
    uint64_t FNextSerial = 1;
    TCriticalSection FLock;

    std::mutex FFinishedLock; // a leaf: channel threads take it alone
    std::vector<uint64_t> FFinished;
    std::vector<uint64_t> FTaking;
    // Set after a copy is filed in FFinished, taken by the pass that looks.
    std::atomic<bool> FAnyFinished{false};
};

// The pool of the running engine: made before the devices start, freed
// after they have stopped; nullptr in between.
TModbusTasksPool* ModbusTasksPool();
// Replaces the pool by a fresh one.
void NewModbusTasksPool();
void FreeModbusTasksPool();

} // namespace quarn
