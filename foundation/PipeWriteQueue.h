#pragma once
// The messages waiting to go out to one pipe client. Bounded twice: by the
// client's own limit, and by one budget that all clients' queues share, so
// that many clients that stop reading cannot hold memory without end.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

// Messages of this size and more travel in pieces between a start and an
// end control message.
constexpr size_t kPipeLargeMessage = 0xFFFF;
constexpr size_t kPipeMaxPiece = 0xFFFE;

// The 16-byte control message: 16, "MAGC", Tag ("STMB" or "ETMB"), "MAGC".
std::vector<uint8_t> PipeControlMessage(const char (&tag)[5]);

// The bytes queued for all clients of one server together.
class TQueuedBytesBudget {
public:
    explicit TQueuedBytesBudget(size_t maxBytes) : FMaxBytes(maxBytes) {}
    // Takes Bytes from the budget; false (and nothing taken) when they do not fit.
    bool TryTake(size_t bytes);
    // Takes Bytes whatever the limit: for bytes that were taken before.
    void ForceTake(size_t bytes) { FUsed.fetch_add(bytes); }
    void Give(size_t bytes) { FUsed.fetch_sub(bytes); }
    size_t Used() const { return FUsed.load(); }
    void SetMaxBytes(size_t bytes) { FMaxBytes = bytes; }

private:
    std::atomic<size_t> FUsed{0};
    std::atomic<size_t> FMaxBytes;
};

class TWriteQueue {
public:
    explicit TWriteQueue(size_t maxBytes, std::shared_ptr<TQueuedBytesBudget> budget = nullptr)
        : FMaxBytes(maxBytes), FBudget(std::move(budget))
    {
    }
    ~TWriteQueue() { Clear(); }
    TWriteQueue(const TWriteQueue&) = delete;
    TWriteQueue& operator=(const TWriteQueue&) = delete;

    enum class TEnqueueResult { Queued, QueuedToEmpty, Full, BudgetFull };
    // Queues a copy of the bytes as one message, or a large one as start
    // message, pieces and end message with nothing in between. Nothing is
    // queued when the bytes would pass this queue's limit (Full) or the
    // shared budget (BudgetFull).
    TEnqueueResult Enqueue(const void* data, size_t size);
    // Takes back the buffers of the messages in Messages (they went out),
    // then moves up to Count messages from the front into it; false when
    // there are none. One lock for both: the sending thread and the logging
    // threads meet on it for every batch.
    bool DequeueMany(std::vector<std::vector<uint8_t>>& messages, size_t count);
    // Puts back the messages from index First on that could not be sent
    // yet, in their order, before every other one, and takes back the
    // buffers of those before First; Messages is left empty.
    void Requeue(std::vector<std::vector<uint8_t>>& messages, size_t first);
    // Takes back the buffers of messages that went out, for the next ones to
    // be copied into; Messages is left empty. The sending thread would
    // otherwise free, one by one, buffers that the logging threads allocated,
    // and wait for their allocator's lock each time.
    void Recycle(std::vector<std::vector<uint8_t>>& messages);
    bool Empty() const;
    size_t DataSize() const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::deque<std::vector<uint8_t>> FItems;
    std::vector<std::vector<uint8_t>> FSpare; // empty buffers to reuse
    // Lock held. Keeps the buffers of Messages [0, End) that are worth
    // keeping; the rest go when Messages is cleared.
    void KeepSpare(std::vector<std::vector<uint8_t>>& messages, size_t end);
    size_t FDataSize = 0;
    const size_t FMaxBytes;
    // Shared: a client's thread may end after its server is gone.
    const std::shared_ptr<TQueuedBytesBudget> FBudget;
};

} // namespace quarn
