/*
 * Stores the messages waiting for one client in packed chunks and hands them to the sending thread
 * in batches. Enqueue copies a message in, Take swaps all chunks into a batch, Peek lists its next
 * messages, Advance steps past those sent, and Sent releases their bytes. Bytes in a batch stay
 * counted in FDataSize and in the shared budget until Sent or Clear, so both limits cover what is
 * on its way too. FLock guards the queue but not the batch, which one thread must keep to itself.
 */
#include "foundation/PipeWriteQueue.h"

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {

// A message in a chunk: its length (4 bytes, host order), then its bytes.
constexpr size_t kLengthSize = sizeof(uint32_t);
// A chunk holds about two hundred log records; a larger message gets a
// chunk of its own size.
constexpr size_t kChunkSize = 32 * 1024;
// Emptied chunks kept for reuse: what a busy log fills between two rounds
// of the sending thread.
constexpr size_t kMaxSpare = 8;

uint32_t LengthAt(const std::vector<uint8_t>& chunk, size_t offset)
{
    uint32_t length;
    // Messages are packed without padding, so a length may lie at an unaligned address; hence the
    // copy.
    std::memcpy(&length, chunk.data() + offset, kLengthSize);
    return length;
}

} // namespace

std::vector<uint8_t> PipeControlMessage(const char (&tag)[5])
{
    // The vector starts zeroed, so setting byte 0 makes the first four bytes a little-endian 16,
    // the message's own size.
    std::vector<uint8_t> message(16);
    message[0] = 16;
    std::memcpy(&message[4], "MAGC", 4);
    std::memcpy(&message[8], tag, 4);
    std::memcpy(&message[12], "MAGC", 4);
    return message;
}

bool TQueuedBytesBudget::TryTake(size_t bytes)
{
    size_t used = FUsed.load();
    do {
        // A failed exchange reloads used, so the limit is tested again against what other queues
        // have taken meanwhile. With 90 of 100 bytes used, a request for 20 is refused and takes
        // nothing.
        if (used + bytes > FMaxBytes.load())
            return false;
    } while (!FUsed.compare_exchange_weak(used, used + bytes));
    return true;
}

bool TWriteBatch::Empty() const
{
    // Advance stops at the end of the last chunk without stepping past it, so that position has to
    // count as empty too.
    return FChunk >= FChunks.size() || (FChunk + 1 == FChunks.size() && FOffset >= FChunks[FChunk].size());
}

void TWriteBatch::Peek(std::vector<std::span<const uint8_t>>& messages, size_t count) const
{
    messages.clear();
    // Works on copies of the position, so messages the socket did not accept are listed again next
    // time. The spans point into the chunks and last only until Take replaces them.
    size_t chunk = FChunk, offset = FOffset;
    while (messages.size() < count && chunk < FChunks.size()) {
        if (offset >= FChunks[chunk].size()) {
            ++chunk;
            offset = 0;
            continue;
        }
        const uint32_t length = LengthAt(FChunks[chunk], offset);
        messages.emplace_back(FChunks[chunk].data() + offset + kLengthSize, length);
        offset += kLengthSize + length;
    }
}

size_t TWriteBatch::Advance(size_t count)
{
    size_t bytes = 0;
    while (count > 0 && FChunk < FChunks.size()) {
        if (FOffset >= FChunks[FChunk].size()) {
            ++FChunk;
            FOffset = 0;
            continue;
        }
        const uint32_t length = LengthAt(FChunks[FChunk], FOffset);
        FOffset += kLengthSize + length;
        // Length prefixes are left out, as in the sizes Enqueue counts: messages of 100 and 50
        // bytes move the offset by 158 but return 150.
        bytes += length;
        --count;
    }
    return bytes;
}

uint8_t* TWriteQueue::Append(size_t size)
{
    const size_t needed = kLengthSize + size;
    // A message is never split between chunks: when the rest of the last one is too short, it
    // stays unused.
    if (FChunks.empty() || FChunks.back().capacity() - FChunks.back().size() < needed) {
        if (needed <= kChunkSize && !FSpare.empty()) {
            FChunks.push_back(std::move(FSpare.back()));
            FSpare.pop_back();
        } else {
            FChunks.emplace_back().reserve(std::max(kChunkSize, needed));
        }
    }
    std::vector<uint8_t>& chunk = FChunks.back();
    const size_t offset = chunk.size();
    chunk.resize(offset + needed); // within the capacity: no move
    const auto length = static_cast<uint32_t>(size);
    std::memcpy(chunk.data() + offset, &length, kLengthSize);
    return chunk.data() + offset + kLengthSize;
}

TWriteQueue::TEnqueueResult TWriteQueue::Enqueue(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t queued = size < kPipeLargeMessage ? size : size + 32; // with the two control messages
    std::lock_guard guard(FLock);
    // Tested before the budget is touched. Either refusal leaves the queue unchanged, so a caller
    // can make room and try again.
    if (FDataSize + queued > FMaxBytes)
        return TEnqueueResult::Full;
    if (FBudget && !FBudget->TryTake(queued))
        return TEnqueueResult::BudgetFull;
    const bool wasEmpty = FChunks.empty();
    if (size < kPipeLargeMessage) {
        // An empty message still gets its length entry, but no copy, since memcpy must not be
        // given a null pointer even for zero bytes.
        if (size > 0)
            std::memcpy(Append(size), bytes, size);
        else
            Append(0);
    } else {
        const std::vector<uint8_t> start = PipeControlMessage("STMB");
        std::memcpy(Append(start.size()), start.data(), start.size());
        // The last piece takes what remains: two full pieces and 10 bytes make three messages. The
        // lock is held throughout, so no other message gets in between.
        for (size_t offset = 0; offset < size; offset += kPipeMaxPiece) {
            const size_t piece = std::min(kPipeMaxPiece, size - offset);
            std::memcpy(Append(piece), bytes + offset, piece);
        }
        const std::vector<uint8_t> end = PipeControlMessage("ETMB");
        std::memcpy(Append(end.size()), end.data(), end.size());
    }
    FDataSize += queued;
    return wasEmpty ? TEnqueueResult::QueuedToEmpty : TEnqueueResult::Queued;
}

bool TWriteQueue::Take(TWriteBatch& batch)
{
    std::vector<std::vector<uint8_t>> used;
    // The batch must have been sent in full, because its old chunks are recycled or freed here.
    used.swap(batch.FChunks);
    batch.FChunk = 0;
    batch.FOffset = 0;
    {
        std::lock_guard guard(FLock);
        for (std::vector<uint8_t>& chunk : used) {
            if (FSpare.size() >= kMaxSpare)
                break;
            // Chunks made larger for one big message are not kept, so they do not hold memory.
            // Clearing a vector keeps its capacity.
            if (chunk.capacity() == kChunkSize) {
                chunk.clear();
                FSpare.push_back(std::move(chunk));
            }
        }
        // Leaves the queue empty, so the next Enqueue returns QueuedToEmpty and its caller knows
        // to wake the sender.
        batch.FChunks.swap(FChunks);
    }
    return !batch.FChunks.empty(); // the chunks not kept are freed outside the lock
}

void TWriteQueue::Sent(size_t bytes)
{
    std::lock_guard guard(FLock);
    // A queue cleared meanwhile has given back its bytes already.
    bytes = std::min(bytes, FDataSize);
    FDataSize -= bytes;
    if (FBudget)
        FBudget->Give(bytes);
}

bool TWriteQueue::Empty() const
{
    std::lock_guard guard(FLock);
    // Tells only of chunks not yet taken; DataSize may still be above zero while a batch is being
    // sent.
    return FChunks.empty();
}

size_t TWriteQueue::DataSize() const
{
    std::lock_guard guard(FLock);
    return FDataSize;
}

void TWriteQueue::Clear()
{
    std::lock_guard guard(FLock);
    FChunks.clear();
    FSpare.clear();
    // FDataSize includes the batch on its way, so its bytes go back to the budget here as well.
    if (FBudget)
        FBudget->Give(FDataSize);
    FDataSize = 0;
}

} // namespace quarn
