#pragma once
// What a tag needs of the MQTT brokers: the broker at its index in the
// configuration's broker list, that broker's publish period and its publish
// call. The MQTT client's brokers implement it; the engine installs the list
// while it runs.
#include <cstdint>

namespace quarn {

class TTag;

class IMQTTBroker {
public:
    virtual ~IMQTTBroker() = default;
    // Milliseconds between publishings of an unchanged value; 0: only once.
    virtual uint32_t PublishPeriod() const = 0;
    // Publishes the tag when connected and its payload is valid, and then
    // sets the tag's MQTTLastPublishTime, MQTTPublished and MQTTValue.
    virtual void Publish(TTag& tag) = 0;
};

class IMQTTBrokers {
public:
    virtual ~IMQTTBrokers() = default;
    // The broker at Index in list order; nullptr out of range.
    virtual IMQTTBroker* GetBroker(int index) const = 0;
};

// The list tags publish through; nullptr (the default) publishes nothing.
void SetMQTTBrokers(IMQTTBrokers* brokers);
IMQTTBrokers* GetMQTTBrokers();

} // namespace quarn
