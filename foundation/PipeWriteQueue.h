#pragma once
// The messages waiting to go out to one pipe client. Bounded twice: by the
// client's own limit, and by one budget that all clients' queues share, so
// that many clients that stop reading cannot hold memory without end.
// Messages are kept one after another in chunks of storage, so that a busy
// log costs no allocation per message and the sending thread reads them in
// order through memory.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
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
    void Give(size_t bytes) { FUsed.fetch_sub(bytes); }
    size_t Used() const { return FUsed.load(); }
    void SetMaxBytes(size_t bytes) { FMaxBytes = bytes; }

private:
    std::atomic<size_t> FUsed{0};
    std::atomic<size_t> FMaxBytes;
};

// Messages taken from a queue by its sending thread, in their order; owned
// by that thread alone.
class TWriteBatch {
public:
    bool Empty() const;
    // Up to Count messages from the next one to send on.
    void Peek(std::vector<std::span<const uint8_t>>& messages, size_t count) const;
    // The first Count of them went out; gives their bytes.
    size_t Advance(size_t count);

private:
    friend class TWriteQueue;
    std::vector<std::vector<uint8_t>> FChunks;
    size_t FChunk = 0;  // where the next message is
    size_t FOffset = 0;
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
    // Moves every queued message into the empty Batch, taking back the
    // storage of the batch before; false when none waits. The messages
    // count as queued until Sent says they went out.
    bool Take(TWriteBatch& batch);
    // Bytes of taken messages that went out.
    void Sent(size_t bytes);
    // No message waits to be taken.
    bool Empty() const;
    // Bytes queued or taken and not yet sent.
    size_t DataSize() const;
    void Clear();

private:
    // Lock held. Room for a message of Size bytes at the end of the storage.
    uint8_t* Append(size_t size);

    mutable std::mutex FLock;
    std::vector<std::vector<uint8_t>> FChunks;
    std::vector<std::vector<uint8_t>> FSpare; // emptied chunks to reuse
    size_t FDataSize = 0;
    const size_t FMaxBytes;
    // Shared: a client's thread may end after its server is gone.
    const std::shared_ptr<TQueuedBytesBudget> FBudget;
};

} // namespace quarn
