/*
 * Keeps the bytes of one request and its answer and numbers each hand-over of the task. The
 * getters copy out no more than the reader has room for. Giving a task up goes through the queue
 * that holds it, or is done here when none does.
 */
#include "engine/channels/ChannelTask.h"

#include "engine/channels/TasksQueue.h"

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {
std::atomic<uint64_t> gLastSubmission{0};
}

TChannelTask::~TChannelTask()
{
    if (Queue())
        Withdraw();
}

void TChannelTask::NewSubmission()
{
    // fetch_add returns the old value, so the first number given is 1 and 0 stays for a task that
    // never got one.
    FSubmission.store(gLastSubmission.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TChannelTask::SetSendBuff(const void* bytes, uint32_t size)
{
    const auto* begin = static_cast<const uint8_t*>(bytes);
    FSendBuff.assign(begin, begin + size);
    FSecrets.clear();
}

void TChannelTask::MarkSecret(uint32_t offset, uint32_t size)
{
    if (size)
        FSecrets.push_back({offset, size});
}

uint32_t TChannelTask::GetSendBuff(void* dest, uint32_t destSize) const
{
    const uint32_t n = std::min(destSize, SendSize());
    if (n)
        std::memcpy(dest, FSendBuff.data(), n);
    return n;
}

void TChannelTask::SetRecBuff(const void* bytes, uint32_t size)
{
    // Bytes is not read for an empty answer and may be nullptr.
    if (size == 0) {
        FRecBuff.clear();
        FRecBuff.shrink_to_fit();
        return;
    }
    const auto* begin = static_cast<const uint8_t*>(bytes);
    FRecBuff.assign(begin, begin + size);
}

uint32_t TChannelTask::GetRecBuff(void* dest, uint32_t destSize) const
{
    const uint32_t n = std::min(destSize, RecSize());
    if (n)
        std::memcpy(dest, FRecBuff.data(), n);
    return n;
}

void TChannelTask::Withdraw()
{
    // The queue may finish the task between our look and its lock; then the
    // task is no longer its own and we look again.
    for (;;) {
        TTasksQueue* queue = Queue();
        if (!queue) {
            // Numbered before the flag clears: from then on the owner may free the task.
            NewSubmission();
            SetActive(false);
            return;
        }
        if (queue->Withdraw(*this))
            return;
    }
}

} // namespace quarn
