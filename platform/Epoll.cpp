/*
 * Wraps one epoll instance, turning the caller's wanted flags into epoll bits and the ready bits
 * back into flags. Add and Modify both go through Control, which stores the key in the event
 * itself, so Wait returns it without any lookup. Failures in these three leave errno in FError; a
 * later success does not clear it, so it has meaning only after a false return.
 */
#include "platform/Epoll.h"

#include "platform/Exception.h"

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>

namespace quarn {

namespace {

// Bounds one wait, not the set: with 100 sockets ready, one wait gives 64 at most and the rest
// stay for later waits.
constexpr int kMaxEvents = 64;

uint32_t ToEpoll(unsigned wanted)
{
    uint32_t events = EPOLLRDHUP;
    if (wanted & seReadable)
        events |= EPOLLIN;
    if (wanted & seWritable)
        events |= EPOLLOUT;
    return events;
}

unsigned FromEpoll(uint32_t events)
{
    unsigned result = seNone;
    if (events & EPOLLIN)
        result |= seReadable;
    if (events & EPOLLOUT)
        result |= seWritable;
    // EPOLLRDHUP means the peer ended its sending side, so seHangup may come together with
    // seReadable while data is still unread.
    if (events & (EPOLLHUP | EPOLLRDHUP))
        result |= seHangup;
    if (events & EPOLLERR)
        result |= seError;
    return result;
}

} // namespace

TEpoll::TEpoll()
{
    FHandle = epoll_create1(EPOLL_CLOEXEC);
    if (FHandle < 0)
        throw Exception(std::string("epoll: ") + std::strerror(errno));
}

TEpoll::~TEpoll()
{
    if (FHandle >= 0)
        close(FHandle);
}

bool TEpoll::Control(int operation, int handle, unsigned wanted, uint64_t key, TTrigger trigger)
{
    epoll_event event{};
    event.events = ToEpoll(wanted);
    if (trigger == TTrigger::Edge)
        event.events |= EPOLLET;
    event.data.u64 = key;
    if (epoll_ctl(FHandle, operation, handle, &event) == 0)
        return true;
    FError = errno;
    return false;
}

bool TEpoll::Add(int handle, unsigned wanted, uint64_t key, TTrigger trigger)
{
    return Control(EPOLL_CTL_ADD, handle, wanted, key, trigger);
}

bool TEpoll::Modify(int handle, unsigned wanted, uint64_t key, TTrigger trigger)
{
    return Control(EPOLL_CTL_MOD, handle, wanted, key, trigger);
}

void TEpoll::Remove(int handle)
{
    epoll_event unused{};
    epoll_ctl(FHandle, EPOLL_CTL_DEL, handle, &unused);
}

bool TEpoll::Wait(std::vector<TEvent>& events, int timeoutMs)
{
    // Cleared first, so a timeout, a signal or a failure leaves the list empty.
    events.clear();
    epoll_event ready[kMaxEvents];
    const int count = epoll_wait(FHandle, ready, kMaxEvents, timeoutMs < 0 ? -1 : timeoutMs);
    if (count < 0) {
        FError = errno;
        // A signal only cut the wait short.
        return FError == EINTR;
    }
    for (int i = 0; i < count; ++i)
        events.push_back({ready[i].data.u64, FromEpoll(ready[i].events)});
    return true;
}

} // namespace quarn
