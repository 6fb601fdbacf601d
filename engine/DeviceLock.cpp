#include "engine/DeviceLock.h"

namespace quarn {

namespace {

// Made on first use, never destroyed: threads that end while the process
// exits may still leave it.
std::recursive_mutex& DeviceLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

} // namespace

void EnterDeviceLock() { DeviceLock().lock(); }

void LeaveDeviceLock() { DeviceLock().unlock(); }

} // namespace quarn
