#include "engine/MQTTBrokerLink.h"

#include <atomic>

namespace quarn {

namespace {
std::atomic<IMQTTBrokers*> gBrokers{nullptr};
// Scopes open on this thread; only the outermost flushes.
thread_local int tWakesDeferred = 0;
} // namespace

TDeferredPublishWakes::TDeferredPublishWakes() { ++tWakesDeferred; }

TDeferredPublishWakes::~TDeferredPublishWakes()
{
    if (--tWakesDeferred > 0)
        return;
    try {
        if (IMQTTBrokers* brokers = GetMQTTBrokers())
            brokers->FlushPublished();
    } catch (...) {
        // A wake-up never fails; nothing may leave a destructor.
    }
}

bool PublishWakesDeferred() { return tWakesDeferred > 0; }

THeldPublishes::THeldPublishes() : FBrokers(GetMQTTBrokers())
{
    if (FBrokers)
        FBrokers->HoldPublishes();
}

THeldPublishes::~THeldPublishes()
{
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
