#pragma once
// The one process-wide device lock. It serialises every device's handling
// of outside requests with the requesters: OPC and MQTT writes and history
// reads hand their requests over while holding it, and the polling thread
// takes it where it meets them (write-task intake, a line that became
// unusable, history work, incoming MQTT data).
//
// It is always the outermost lock: take it before any other lock, never
// while holding one, and never wait for a device while holding it. It is
// re-entrant. Channel threads never take it.
#include <mutex>

namespace quarn {

void EnterDeviceLock();
void LeaveDeviceLock();

// Holds the device lock until the guard goes.
class TDeviceLockGuard {
public:
    TDeviceLockGuard() { EnterDeviceLock(); }
    ~TDeviceLockGuard() { LeaveDeviceLock(); }
    TDeviceLockGuard(const TDeviceLockGuard&) = delete;
    TDeviceLockGuard& operator=(const TDeviceLockGuard&) = delete;
};

} // namespace quarn
