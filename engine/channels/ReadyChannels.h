#pragma once
// The socket channels that other threads have given the TCP thread
// something to look at (a queued task, bytes from a server's client, a
// settings change, a client that came or went). Marking a channel wakes the
// thread (under a TDeferredWakes, as that ends: a polling pass that queues
// requests wakes it once, after it has let go of the queues); a channel
// marked twice before the thread looks is taken once. The thread registers
// Handle edge-triggered and never reads it: each signal is a new edge, and
// an eventfd counter that only grows by one per round cannot fill.
#include "platform/Wakeup.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

class TReadyChannels : public std::enable_shared_from_this<TReadyChannels> {
public:
    // Before the thread starts: room for one more channel.
    void Grow() { FIsMarked.push_back(false); }
    // Any thread. Only for an object owned by a shared_ptr.
    void Mark(size_t index);
    // Any thread: the waiting thread looks again (for a stop).
    void Wake();
    // The TCP thread: the channels marked since the last call, in no order.
    void Take(std::vector<size_t>& marked);
    // For the TCP thread's readiness set, edge-triggered.
    int Handle() const { return FWake.Handle(); }

private:
    std::mutex FLock;
    std::vector<size_t> FMarked;
    std::vector<bool> FIsMarked;
    TWakeup FWake;
};

} // namespace quarn
