#pragma once
// Wake-ups of other threads held back to the end of a step. A thread that
// hands work to another one while it still holds the locks the other needs
// (a channel finishing a task under its queue lock, a polling pass queueing
// requests) would wake it only for it to wait for those locks: two switches
// instead of one, and one wake-up per request where one per step does.
//
// While a TDeferredWakes lives on a thread, a wake-up given through
// DeferWake is given when the outermost one ends, also when it ends by an
// error, once per target however often it was asked for. Work itself is
// handed over at once; only the signal waits.
#include <memory>

namespace quarn {

class TDeferredWakes {
public:
    TDeferredWakes();
    ~TDeferredWakes();
    TDeferredWakes(const TDeferredWakes&) = delete;
    TDeferredWakes& operator=(const TDeferredWakes&) = delete;
};

using TWakeFunction = void (*)(void* target);

// True when the calling thread holds a TDeferredWakes: Wake(Target) is then
// called as the outermost one ends (Target is kept alive until then), and
// the caller must not wake now. False: the caller wakes now.
bool DeferWake(TWakeFunction wake, std::shared_ptr<void> target = nullptr);

} // namespace quarn
