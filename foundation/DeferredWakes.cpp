#include "foundation/DeferredWakes.h"

#include <utility>
#include <vector>

namespace quarn {

namespace {

struct TPendingWake {
    TWakeFunction Wake;
    std::shared_ptr<void> Target;
};

thread_local int tDepth = 0;
thread_local std::vector<TPendingWake> tPending;

} // namespace

TDeferredWakes::TDeferredWakes() { ++tDepth; }

TDeferredWakes::~TDeferredWakes()
{
    if (--tDepth > 0)
        return;
    // Taken out first: a wake that asks for another one gives it at once.
    std::vector<TPendingWake> pending;
    pending.swap(tPending);
    for (const TPendingWake& wake : pending) {
        try {
            wake.Wake(wake.Target.get());
        } catch (...) {
            // A wake-up never fails; nothing may leave a destructor.
        }
    }
    // The vector's room is kept for the next step.
    pending.clear();
    if (tPending.empty())
        tPending.swap(pending);
}

bool DeferWake(TWakeFunction wake, std::shared_ptr<void> target)
{
    if (tDepth == 0)
        return false;
    for (const TPendingWake& pending : tPending)
        if (pending.Wake == wake && pending.Target == target)
            return true;
    tPending.push_back({wake, std::move(target)});
    return true;
}

} // namespace quarn
