#pragma once
// The request pool of the Modbus-style devices. A device never queues its
// own task on a channel: it hands the task to the pool, which queues a copy
// of its own, carries the answer back once the channel is done with the
// copy, and on Modbus TCP matches answers to requests by transaction id
// across every request pending on the channel. So an answer that comes
// back in the exchange of a later request (a slow server, two answers in
// one read) still reaches the device that asked for it.
//
// Threads: AddTask and ProcessTasks run on the polling thread. The channel
// threads never take the pool lock; they meet the pool only through a
// copy's active flag, its send time and its answer, and the pool reads a
// copy only after the channel has cleared its active flag.
#include "engine/channels/ChannelTask.h"
#include "foundation/Locks.h"

#include <cstdint>
#include <memory>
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
    TModbusTask* FTask = nullptr;
    TChannel* FChannel = nullptr;
    TChannelTask FTempTask;
};

class TModbusTasksPool {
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
    void ProcessTasks();

    // Requests in the pool, those whose owner let go included.
    int Count();

private:
    friend class TModbusTask;
    // The owner is made inactive and let go; the copy stays until the
    // channel is done with it.
    void ReleaseItem(TModbusPoolItem& item);
    // The owner (if any) ends without further answer; the item goes.
    void DropItem(size_t index);
    // Takes the answer out of a finished Modbus TCP copy and gives each of
    // its frames to the waiting owner on the same channel with its id.
    void RouteTCPAnswer(TModbusPoolItem& item);
    TModbusPoolItem* FindWaitingOwner(const TChannel* channel, uint16_t transactionId);
    void LetGo(TModbusTask& task);

    std::vector<std::unique_ptr<TModbusPoolItem>> FItems;
    TCriticalSection FLock;
};

// The pool of the running engine: made before the devices start, freed
// after they have stopped; nullptr in between.
TModbusTasksPool* ModbusTasksPool();
// Replaces the pool by a fresh one.
void NewModbusTasksPool();
void FreeModbusTasksPool();

} // namespace quarn
