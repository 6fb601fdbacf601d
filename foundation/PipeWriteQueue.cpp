#include "foundation/PipeWriteQueue.h"

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {

// Spare buffers kept for reuse: enough for the bursts of a busy log (one
// batch of the sending thread and more), and only those of small messages.
constexpr size_t kMaxSpare = 1024;
constexpr size_t kMaxSpareCapacity = 2048;

} // namespace

std::vector<uint8_t> PipeControlMessage(const char (&tag)[5])
{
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
        if (used + bytes > FMaxBytes.load())
            return false;
    } while (!FUsed.compare_exchange_weak(used, used + bytes));
    return true;
}

TWriteQueue::TEnqueueResult TWriteQueue::Enqueue(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t queued = size < kPipeLargeMessage ? size : size + 32; // with the two control messages
    std::lock_guard guard(FLock);
    if (FDataSize + queued > FMaxBytes)
        return TEnqueueResult::Full;
    if (FBudget && !FBudget->TryTake(queued))
        return TEnqueueResult::BudgetFull;
    const bool wasEmpty = FItems.empty();
    if (size < kPipeLargeMessage) {
        if (FSpare.empty()) {
            FItems.emplace_back(bytes, bytes + size);
        } else {
            FItems.push_back(std::move(FSpare.back()));
            FSpare.pop_back();
            FItems.back().assign(bytes, bytes + size);
        }
    } else {
        FItems.push_back(PipeControlMessage("STMB"));
        for (size_t offset = 0; offset < size; offset += kPipeMaxPiece) {
            const size_t piece = std::min(kPipeMaxPiece, size - offset);
            FItems.emplace_back(bytes + offset, bytes + offset + piece);
        }
        FItems.push_back(PipeControlMessage("ETMB"));
    }
    FDataSize += queued;
    return wasEmpty ? TEnqueueResult::QueuedToEmpty : TEnqueueResult::Queued;
}

bool TWriteQueue::DequeueMany(std::vector<std::vector<uint8_t>>& messages, size_t count)
{
    std::unique_lock guard(FLock);
    KeepSpare(messages, messages.size());
    if (FItems.empty()) {
        guard.unlock();
        messages.clear(); // what was not kept is freed outside the lock
        return false;
    }
    messages.clear();
    size_t taken = 0;
    while (!FItems.empty() && messages.size() < count) {
        taken += std::min(FDataSize - taken, FItems.front().size());
        messages.push_back(std::move(FItems.front()));
        FItems.pop_front();
    }
    FDataSize -= taken;
    if (FBudget)
        FBudget->Give(taken);
    return !messages.empty();
}

void TWriteQueue::Requeue(std::vector<std::vector<uint8_t>>& messages, size_t first)
{
    first = std::min(first, messages.size());
    {
        std::lock_guard guard(FLock);
        size_t returned = 0;
        for (size_t i = messages.size(); i > first; --i) {
            returned += messages[i - 1].size();
            FItems.push_front(std::move(messages[i - 1]));
        }
        FDataSize += returned;
        if (FBudget)
            FBudget->ForceTake(returned);
        KeepSpare(messages, first);
    }
    messages.clear(); // the rest is freed outside the lock
}

void TWriteQueue::Recycle(std::vector<std::vector<uint8_t>>& messages)
{
    {
        std::lock_guard guard(FLock);
        KeepSpare(messages, messages.size());
    }
    messages.clear(); // the rest is freed outside the lock
}

void TWriteQueue::KeepSpare(std::vector<std::vector<uint8_t>>& messages, size_t end)
{
    for (size_t i = 0; i < end && FSpare.size() < kMaxSpare; ++i) {
        std::vector<uint8_t>& message = messages[i];
        if (message.capacity() > 0 && message.capacity() <= kMaxSpareCapacity) {
            message.clear();
            FSpare.push_back(std::move(message));
        }
    }
}

bool TWriteQueue::Empty() const
{
    std::lock_guard guard(FLock);
    return FItems.empty();
}

size_t TWriteQueue::DataSize() const
{
    std::lock_guard guard(FLock);
    return FDataSize;
}

void TWriteQueue::Clear()
{
    std::lock_guard guard(FLock);
    FItems.clear();
    FSpare.clear();
    if (FBudget)
        FBudget->Give(FDataSize);
    FDataSize = 0;
}

} // namespace quarn
