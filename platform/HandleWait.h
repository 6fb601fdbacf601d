#pragma once
// A wait on one descriptor that something else owns (a library's socket),
// together with an optional wake-up. Built on poll, so any descriptor number
// works (select stops at 1023).
#include "platform/SocketIo.h"
#include "platform/Wakeup.h"

namespace quarn {

// Waits at most TimeoutMs (negative: no limit) for the wanted directions, a
// hang-up or an error of Handle, or the wake-up. Gives TSocketEvents;
// seNone with Error set to the system's code when the wait itself failed.
unsigned WaitHandle(int handle, bool wantRead, bool wantWrite, const TWakeup* wake, int timeoutMs, int& error);

} // namespace quarn
