#pragma once
// A wait on one descriptor that something else owns (a library's socket),
// together with an optional wake-up. Built on poll, so any descriptor number
// works (select stops at 1023).
#include "platform/SocketIo.h"
#include "platform/Wakeup.h"

#include <cstddef>

namespace quarn {

// Waits at most TimeoutMs (negative: no limit) for the wanted directions, a
// hang-up or an error of Handle, or the wake-up. Gives TSocketEvents;
// seNone with Error set to the system's code when the wait itself failed.
unsigned WaitHandle(int handle, bool wantRead, bool wantWrite, const TWakeup* wake, int timeoutMs, int& error);

// Sends what the socket Handle takes now of Size bytes without waiting
// (Sent: how many); no signal when the peer has gone. Done when some or all
// went out, WouldBlock when none fit, else Closed/Failed with Error set.
TSocketIo SendOnHandle(int handle, const void* data, size_t size, size_t& sent, int& error);

} // namespace quarn
