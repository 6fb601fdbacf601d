#pragma once
// The messages a broker's network thread received, waiting for the polling
// thread. A peer decides how much arrives, so the queue is bounded in count
// and in bytes: beyond either bound the oldest messages go first, and the
// polling thread learns how many went when it takes the rest.
#include "mqtt/MQTTMessage.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

class TMQTTReceivedQueue {
public:
    static constexpr size_t kMaxMessages = 100000;
    static constexpr size_t kMaxBytes = size_t{64} << 20;

    // Appends a message (any thread); drops the oldest ones while a bound is
    // exceeded.
    void Push(std::unique_ptr<TMQTTMessage> message);
    // Takes every queued message, in arrival order; Dropped: how many were
    // dropped for the bounds since the last take.
    std::vector<std::unique_ptr<TMQTTMessage>> TakeAll(uint64_t& dropped);
    // Drops every queued message (they are never applied) and the count of
    // dropped ones.
    void Clear();
    size_t Count() const;
    size_t Bytes() const;
    // How many were dropped for the bounds since the last take.
    uint64_t Dropped() const;

    // What a message costs against the byte bound.
    static size_t Size(const TMQTTMessage& message);

private:
    mutable std::mutex FLock;
    std::deque<std::unique_ptr<TMQTTMessage>> FMessages;
    size_t FBytes = 0;
    uint64_t FDropped = 0;
};

} // namespace quarn
