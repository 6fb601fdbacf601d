#include "engine/MQTTBrokerLink.h"

#include <atomic>

namespace quarn {

namespace {
std::atomic<IMQTTBrokers*> gBrokers{nullptr};
}

void SetMQTTBrokers(IMQTTBrokers* brokers) { gBrokers.store(brokers, std::memory_order_release); }

IMQTTBrokers* GetMQTTBrokers() { return gBrokers.load(std::memory_order_acquire); }

} // namespace quarn
