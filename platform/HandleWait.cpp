/*
 * Wraps poll and send for a descriptor owned elsewhere, turning their results into the program's
 * event bits and outcomes. Both calls are repeated when a signal interrupts them.
 */
#include "platform/HandleWait.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace quarn {

unsigned WaitHandle(int handle, bool wantRead, bool wantWrite, const TWakeup* wake, int timeoutMs, int& error)
{
    error = 0;
    const short wanted = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    pollfd fds[2] = {{handle, wanted, 0}, {wake ? wake->Handle() : -1, POLLIN, 0}};
    int result;
    do
        result = poll(fds, wake ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        error = errno;
        return seNone;
    }
    unsigned events = seNone;
    if (fds[0].revents & POLLIN)
        events |= seReadable;
    if (fds[0].revents & POLLOUT)
        events |= seWritable;
    // Poll reports these even when not asked for, so a wait for neither direction still notices a
    // lost connection.
    if (fds[0].revents & (POLLHUP | POLLNVAL))
        events |= seHangup;
    if (fds[0].revents & POLLERR)
        events |= seHangup | seError;
    if (wake && (fds[1].revents & POLLIN))
        events |= seWoken;
    // Still seNone after a timeout, but with error 0, which tells it from a failed wait.
    return events;
}

TSocketIo SendOnHandle(int handle, const void* data, size_t size, size_t& sent, int& error)
{
    sent = 0;
    error = 0;
    ssize_t result;
    do
        result = send(handle, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (result < 0 && errno == EINTR);
    // A partial send counts too: with 10,000 bytes offered and 4,000 taken, sent is 4,000 and the
    // rest is left to the caller.
    if (result >= 0) {
        sent = static_cast<size_t>(result);
        return TSocketIo::Done;
    }
    error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return TSocketIo::WouldBlock;
    return error == EPIPE || error == ECONNRESET ? TSocketIo::Closed : TSocketIo::Failed;
}

} // namespace quarn
