#include "engine/MQTTBrokersStore.h"

#include <mutex>

namespace quarn {

namespace {

struct TFactoryHolder {
    std::mutex Lock;
    TMQTTBrokersFactory Factory;
};

TFactoryHolder& Holder()
{
    static TFactoryHolder holder;
    return holder;
}

} // namespace

void SetMQTTBrokersFactory(TMQTTBrokersFactory factory)
{
    std::lock_guard guard(Holder().Lock);
    Holder().Factory = std::move(factory);
}

std::unique_ptr<IMQTTBrokersStore> CreateMQTTBrokers()
{
    TMQTTBrokersFactory factory;
    {
        std::lock_guard guard(Holder().Lock);
        factory = Holder().Factory;
    }
    return factory ? factory() : nullptr;
}

} // namespace quarn
