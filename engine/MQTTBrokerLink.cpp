#include "engine/MQTTBrokerLink.h"

#include <atomic>

namespace quarn {

namespace {
std::atomic<IMQTTBrokers*> gBrokers{nullptr};
// THeldPublishes open on this thread.
thread_local int tHeldScopes = 0;
// Numbers the outermost scopes of every thread.
std::atomic<uint64_t> gHeldScopes{0};
} // namespace

TDeferredPublishWakes::TDeferredPublishWakes() { ++detail::tWakesDeferred; }

TDeferredPublishWakes::~TDeferredPublishWakes()
{
    if (--detail::tWakesDeferred > 0)
        return;
    try {
        if (IMQTTBrokers* brokers = GetMQTTBrokers())
            brokers->FlushPublished();
    } catch (...) {
        // A wake-up never fails; nothing may leave a destructor.
    }
}

THeldPublishes::THeldPublishes() : FBrokers(GetMQTTBrokers())
{
    if (tHeldScopes++ == 0)
        detail::tHeldScope = gHeldScopes.fetch_add(1, std::memory_order_relaxed) + 1;
    if (FBrokers)
        FBrokers->HoldPublishes();
}

THeldPublishes::~THeldPublishes()
{
    if (--tHeldScopes == 0)
        detail::tHeldScope = 0;
    if (!FBrokers)
        return;
    try {
        FBrokers->ReleasePublishes();
    } catch (...) {
        // Nothing may leave a destructor; the release itself never fails.
    }
}

void SetMQTTBrokers(IMQTTBrokers* brokers) { gBrokers.store(brokers, std::memory_order_release); }

IMQTTBrokers* GetMQTTBrokers() { return gBrokers.load(std::memory_order_acquire); }

} // namespace quarn
