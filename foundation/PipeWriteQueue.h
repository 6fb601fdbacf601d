#pragma once
// The messages waiting to go out to one pipe client. Bounded: a client that
// stops reading fills it up and is then dropped, instead of holding memory
// without end.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quarn {

// Messages of this size and more travel in pieces between a start and an
// end control message.
constexpr size_t kPipeLargeMessage = 0xFFFF;
constexpr size_t kPipeMaxPiece = 0xFFFE;

// The 16-byte control message: 16, "MAGC", Tag ("STMB" or "ETMB"), "MAGC".
std::vector<uint8_t> PipeControlMessage(const char (&tag)[5]);

class TWriteQueue {
public:
    explicit TWriteQueue(size_t maxBytes) : FMaxBytes(maxBytes) {}

    enum class TEnqueueResult { Queued, QueuedToEmpty, Full };
    // Queues a copy of the bytes as one message, or a large one as start
    // message, pieces and end message with nothing in between. Full (and
    // nothing queued) when the bytes would pass the limit.
    TEnqueueResult Enqueue(const void* data, size_t size);
    // Up to Count messages from the front, moved out; false when there are none.
    bool DequeueMany(std::vector<std::vector<uint8_t>>& messages, size_t count);
    // Puts back the messages from index First on that could not be sent
    // yet, in their order, before every other one.
    void Requeue(std::vector<std::vector<uint8_t>>& messages, size_t first);
    bool Empty() const;
    size_t DataSize() const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::deque<std::vector<uint8_t>> FItems;
    size_t FDataSize = 0;
    const size_t FMaxBytes;
};

} // namespace quarn
