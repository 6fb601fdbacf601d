/*
 * Passes messages from pushing threads to the polling one under a single mutex. FBytes stays the
 * sum of Size over FMessages, so both change under the same lock. FDropped counts evictions until
 * TakeAll reports and zeroes it or Clear discards it.
 */
#include "mqtt/MQTTReceivedQueue.h"

namespace quarn {

size_t TMQTTReceivedQueue::Size(const TMQTTMessage& message)
{
    return message.Msg().payload.size() + message.Msg().topic.size() + sizeof(TMQTTMessage);
}

void TMQTTReceivedQueue::Push(std::unique_ptr<TMQTTMessage> message)
{
    // Freed outside the lock: the network thread should not hold it long.
    std::vector<std::unique_ptr<TMQTTMessage>> dropped;
    {
        std::lock_guard guard(FLock);
        // Measured before the move below leaves the pointer null; a null message is not allowed.
        FBytes += Size(*message);
        FMessages.push_back(std::move(message));
        // The newest message survives even if it alone exceeds kMaxBytes: a 70 MiB one evicts all
        // before it, then stops at size 1.
        while (FMessages.size() > kMaxMessages || (FBytes > kMaxBytes && FMessages.size() > 1)) {
            FBytes -= Size(*FMessages.front());
            dropped.push_back(std::move(FMessages.front()));
            FMessages.pop_front();
            ++FDropped;
        }
    }
}

std::vector<std::unique_ptr<TMQTTMessage>> TMQTTReceivedQueue::TakeAll(uint64_t& dropped)
{
    {
        // Every polling pass asks, and nearly always finds nothing: an empty
        // queue is answered without making (and freeing) a deque for it.
        std::lock_guard guard(FLock);
        if (FMessages.empty()) {
            dropped = FDropped;
            FDropped = 0;
            return {};
        }
    }
    std::deque<std::unique_ptr<TMQTTMessage>> taken;
    {
        std::lock_guard guard(FLock);
        // The swap keeps the lock short; the move into a vector follows after it.
        taken.swap(FMessages);
        FBytes = 0;
        dropped = FDropped;
        FDropped = 0;
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void TMQTTReceivedQueue::Clear()
{
    // Declared before the guard, so destroyed after it: the messages are freed unlocked.
    std::deque<std::unique_ptr<TMQTTMessage>> gone;
    std::lock_guard guard(FLock);
    gone.swap(FMessages);
    FBytes = 0;
    FDropped = 0;
}

size_t TMQTTReceivedQueue::Count() const
{
    std::lock_guard guard(FLock);
    return FMessages.size();
}

size_t TMQTTReceivedQueue::Bytes() const
{
    std::lock_guard guard(FLock);
    return FBytes;
}

uint64_t TMQTTReceivedQueue::Dropped() const
{
    std::lock_guard guard(FLock);
    return FDropped;
}

} // namespace quarn
