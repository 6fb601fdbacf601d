#pragma once
// A readiness set over many sockets (epoll, level-triggered unless asked
// otherwise): each socket is registered with a key of the caller's, and a
// wait gives the keys of the sockets that are ready with what they are
// ready for.
#include "platform/SocketIo.h"

#include <cstdint>
#include <vector>

namespace quarn {

class TEpoll {
public:
    struct TEvent {
        uint64_t Key = 0;
        unsigned Events = seNone; // TSocketEvents
    };

    TEpoll(); // raises Exception when the system has no descriptor left
    ~TEpoll();
    TEpoll(const TEpoll&) = delete;
    TEpoll& operator=(const TEpoll&) = delete;

    // Level: reported while ready. Edge: reported once each time the handle
    // becomes ready anew (an eventfd: on every write, read or not).
    enum class TTrigger { Level, Edge };

    // Wanted is seReadable and/or seWritable (or none: only hang-ups and
    // errors); hang-ups and errors are always reported. False with ErrorCode().
    bool Add(int handle, unsigned wanted, uint64_t key, TTrigger trigger = TTrigger::Level);
    // Changes what is wanted and how it is reported. An edge-triggered
    // handle that is ready now is reported again by the next wait.
    bool Modify(int handle, unsigned wanted, uint64_t key, TTrigger trigger = TTrigger::Level);
    // Closing a socket also takes it out of the set.
    void Remove(int handle);

    // Waits at most TimeoutMs (negative: no limit) and fills Events with
    // what is ready; false when the wait failed (ErrorCode()).
    bool Wait(std::vector<TEvent>& events, int timeoutMs);
    int ErrorCode() const { return FError; }

private:
    bool Control(int operation, int handle, unsigned wanted, uint64_t key, TTrigger trigger);

    int FHandle = -1;
    int FError = 0;
};

} // namespace quarn
