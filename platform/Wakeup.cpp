/*
 * Pairs an atomic flag with a non-blocking eventfd: Signal sets both, Clear resets both, Wait
 * polls the descriptor, and the flag answers Signalled without a system call.
 */
#include "platform/Wakeup.h"

#include "platform/Exception.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quarn {

TWakeup::TWakeup()
{
    FHandle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FHandle < 0)
        throw Exception(std::string("eventfd: ") + std::strerror(errno));
}

TWakeup::~TWakeup()
{
    if (FHandle >= 0)
        close(FHandle);
}

void TWakeup::Signal()
{
    FSignalled.store(true, std::memory_order_release);
    const uint64_t one = 1;
    // A full counter still reads as signalled, so EAGAIN needs no handling.
    [[maybe_unused]] const ssize_t n = write(FHandle, &one, sizeof(one));
}

void TWakeup::Clear()
{
    FSignalled.store(false, std::memory_order_release);
    uint64_t value = 0;
    // One read takes the whole counter back to zero, so three Signal calls need one Clear; when
    // nothing was signalled, the non-blocking read returns at once.
    [[maybe_unused]] const ssize_t n = read(FHandle, &value, sizeof(value));
}

bool TWakeup::Wait(int timeoutMs) const
{
    pollfd fd{FHandle, POLLIN, 0};
    int result;
    do
        result = poll(&fd, 1, timeoutMs < 0 ? -1 : timeoutMs);
    while (result < 0 && errno == EINTR);
    return result > 0;
}

} // namespace quarn
