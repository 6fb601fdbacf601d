/*
 * Holds a duplicate descriptor of a connection, so that the connection outlives the library's
 * close, and later drains and closes it. Keep comes first, then the library's close, then Finish,
 * which leaves the object free to keep another.
 */
#include "platform/KeptConnection.h"

#include "platform/HandleWait.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn {

TKeptConnection::~TKeptConnection()
{
    if (FHandle >= 0)
        close(FHandle);
}

bool TKeptConnection::Keep(int handle)
{
    if (FHandle >= 0 || handle < 0)
        return false;
    FHandle = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    return FHandle >= 0;
}

void TKeptConnection::Finish(int timeoutMs)
{
    if (FHandle < 0)
        return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Acts on the connection itself, not just this descriptor, so the peer sees the end of the
    // data.
    shutdown(FHandle, SHUT_WR);
    char scrap[4096];
    for (;;) {
        const ssize_t got = recv(FHandle, scrap, sizeof scrap, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        // A peer that never stops sending is left at the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        int error = 0;
        // Waits only when nothing was there to read; after data the next recv follows at once.
        if (got < 0 &&
            (WaitHandle(FHandle, true, false, nullptr, static_cast<int>(left), error) == seNone || error != 0))
            break;
    }
    close(FHandle);
    FHandle = -1;
}

} // namespace quarn
