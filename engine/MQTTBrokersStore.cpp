/*
 * Connects tags to MQTT brokers in two stages and makes the broker list through a registered
 * factory. AssignMQTT stores a broker's name and identity in each tag it can match;
 * PrepareMQTTTopics later turns that identity into a list index and fills the topics and the
 * publish list. The second stage therefore relies on the identities left by the first.
 */
#include "engine/MQTTBrokersStore.h"

#include "engine/DevicesList.h"
#include "engine/MQTTPublisher.h"
#include "engine/Tag.h"
#include "engine/TagRefs.h"
#include "engine/TagsList.h"

#include <mutex>

namespace quarn {

namespace {

struct TFactoryHolder {
    std::mutex Lock;
    TMQTTBrokersFactory Factory;
};

TFactoryHolder& Holder()
{
    // Built on first use, so a factory can be registered during static initialization, whatever
    // the order of the source files.
    static TFactoryHolder holder;
    return holder;
}

void BindTags(IMQTTBrokersStore& brokers, const TTagsList& tags, bool byName)
{
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        const int index =
            byName ? brokers.FindBrokerByName(tag->MQTTBroker()) : brokers.FindBrokerByUID(tag->MQTTBrokerGuid());
        // An index of -1 gives nullptr here, so a failed search needs no check of its own.
        IMQTTBrokerBinding* broker = brokers.GetBinding(index);
        if (!broker) {
            // Only the name is cleared. The identity stays in the tag, but PrepareMQTTTopics
            // passes over a tag with an empty name.
            if (!tag->MQTTBroker().empty())
                tag->SetMQTTBroker(std::string());
            continue;
        }
        // Both are written whichever was searched: a search by identity brings in a changed name,
        // a search by name the current identity.
        tag->SetMQTTBroker(broker->Name());
        tag->SetMQTTBrokerGuid(broker->UniqueNumber());
        broker->AddTag(tag);
    }
}

} // namespace

void SetTagBrokerByName(TTag& tag, const std::string& brokerName)
{
    tag.SetMQTTBroker(brokerName);
    // Gives nullptr when no list is installed or it is not a store; the tag then takes the name
    // alone.
    const auto* brokers = dynamic_cast<const IMQTTBrokersStore*>(GetMQTTBrokers());
    const int index = brokers ? brokers->FindBrokerByName(brokerName) : -1;
    if (index >= 0)
        tag.SetMQTTBrokerGuid(brokers->GetBinding(index)->UniqueNumber());
}

void AssignMQTT(IMQTTBrokersStore& brokers, const TDevicesList& devices, bool byName)
{
    for (int i = 0; i < brokers.Count(); ++i)
        brokers.GetBinding(i)->ClearTags();
    for (const TDevice* device : devices) {
        BindTags(brokers, device->SystemTags(), byName);
        BindTags(brokers, device->Tags(), byName);
    }
}

void PrepareMQTTTopics(IMQTTBrokersStore& brokers, const TTagsList& tags, TTagRefs& publishList)
{
    brokers.ClearTopics();
    publishList.Clear();
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        if (tag->MQTTBroker().empty() || tag->MQTTTopic().empty()) {
            if (tag->MQTTBrokerIndex() != -1)
                tag->SetMQTTBrokerIndex(-1);
            continue;
        }
        const int index = brokers.FindBrokerByUID(tag->MQTTBrokerGuid());
        tag->SetMQTTBrokerIndex(index);
        if (IMQTTBrokerBinding* broker = brokers.GetBinding(index)) {
            broker->SetInUse(true);
            if (tag->MQTTSubscribe())
                broker->AddTopicSubscriber(tag->MQTTTopic(), tag, tag->MQTTSUBQOS());
        }
        // Independent of the broker search: a publishing tag whose broker is gone still joins the
        // list, with index -1.
        if (tag->MQTTPublish()) {
            TMQTTPublisher::ResetState(*tag);
            publishList.Add(tag);
        }
    }
    // Kept for the whole run: no room for tags that never come.
    publishList.ShrinkToFit();
}

void SetMQTTBrokersFactory(TMQTTBrokersFactory factory)
{
    std::lock_guard guard(Holder().Lock);
    Holder().Factory = std::move(factory);
}

std::unique_ptr<IMQTTBrokersStore> CreateMQTTBrokers()
{
    TMQTTBrokersFactory factory;
    {
        // The factory is copied under the lock and called after its release, so it may itself use
        // the holder without a deadlock.
        std::lock_guard guard(Holder().Lock);
        factory = Holder().Factory;
    }
    return factory ? factory() : nullptr;
}

} // namespace quarn
