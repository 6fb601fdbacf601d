/*
 * The waiting half of TEvent: a quick look at the word first, then a counted wait that looks again
 * before each sleep until the signal or the deadline.
 */
#include "foundation/Event.h"

#include <algorithm>
#include <chrono>

namespace quarn {

bool TEvent::Wait(int timeoutMs, bool reset)
{
    const auto taken = [this, reset] { return reset ? FSignalled.exchange(0) != 0 : FSignalled.load() != 0; };
    if (taken())
        return true;
    if (timeoutMs == 0)
        return false;
    using TClock = std::chrono::steady_clock;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    FWaiters.fetch_add(1);
    bool signalled = false;
    for (;;) {
        if (taken()) {
            signalled = true;
            break;
        }
        int left = -1;
        if (timeoutMs >= 0) {
            // Rounded up: a wait never ends before its time.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (rest <= 0)
                break;
            left = static_cast<int>(rest);
        }
        // Sleeps only while the word is still 0, so a signal set since the last look is not slept
        // through; a wake without a signal just loops.
        FutexWait(FSignalled, 0, left);
    }
    FWaiters.fetch_sub(1);
    return signalled;
}

} // namespace quarn
