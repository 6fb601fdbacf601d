/*
 * Puts threads to sleep on an atomic word and wakes them through Linux's futex call, limited to
 * threads of this process.
 */
#include "platform/Futex.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarn {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the system waits on the word itself");

namespace {

uint32_t* Address(const std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

} // namespace

void FutexWait(const std::atomic<uint32_t>& word, uint32_t expected, int timeoutMs)
{
    // 1500 ms becomes 1 s and 500,000,000 ns, counted from the call.
    timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    // The kernel compares the word before sleeping, so a change just made is not slept through.
    syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected, timeoutMs < 0 ? nullptr : &timeout, nullptr, 0);
}

void FutexWakeAll(const std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace quarn
