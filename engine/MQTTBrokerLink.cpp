#include "engine/MQTTBrokerLink.h"

#include <atomic>

namespace quarn {

namespace {
std::atomic<IMQTTBrokers*> gBrokers{nullptr};
std::atomic<TMQTTPublishSchedule*> gSchedule{nullptr};
} // namespace

void SetMQTTBrokers(IMQTTBrokers* brokers) { gBrokers.store(brokers, std::memory_order_release); }

IMQTTBrokers* GetMQTTBrokers() { return gBrokers.load(std::memory_order_acquire); }

void SetMQTTPublishSchedule(TMQTTPublishSchedule* schedule) { gSchedule.store(schedule, std::memory_order_release); }

TMQTTPublishSchedule* GetMQTTPublishSchedule() { return gSchedule.load(std::memory_order_acquire); }

} // namespace quarn
