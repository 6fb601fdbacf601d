#pragma once
// The configuration's side of the MQTT brokers: the stored list, and the
// bindings of tags to brokers that the engine makes when it starts. The MQTT
// client implements it and registers a factory at program start, so the
// configuration makes, loads and saves its brokers without knowing the client.
//
// What the configuration does with it:
//   made:            FMQTTBrokers = CreateMQTTBrokers();   (nullptr: no MQTT client linked)
//   Clear:           FMQTTBrokers->Clear();
//   reading a file:  FMQTTBrokers->LoadSettings(root.child("mqttbrokers")), then
//                    AssignMQTT(*FMQTTBrokers, FDevices, true) once the devices are read;
//   writing a file:  FMQTTBrokers->SaveSettings(root.append_child("mqttbrokers"));
//   engine start:    SetMQTTBrokers(FMQTTBrokers.get()), and in PrepareMQTTTopics
//                    PrepareMQTTTopics(*FMQTTBrokers, FTagsList, FMQTTPublishList);
//                    the polling thread then starts, loops and stops the brokers;
//   engine stop:     SetMQTTBrokers(nullptr) once the polling thread has ended.
#include "engine/MQTTBrokerLink.h"
#include "foundation/Xml.h"
#include "platform/Guid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quarn {

class TDevicesList;
class TTag;
class TTagRefs;
class TTagsList;

// One broker as the configuration binds tags to it.
class IMQTTBrokerBinding {
public:
    virtual ~IMQTTBrokerBinding() = default;
    // The name tags name in the file, and the identity they hold in memory.
    virtual const std::string& Name() const = 0;
    virtual const TGUID& UniqueNumber() const = 0;
    // Some tag of the running configuration names the broker; only such a
    // broker connects.
    virtual bool InUse() const = 0;
    virtual void SetInUse(bool value) = 0;
    // The tags bound to the broker (not owned); each gets its last published
    // value reset whenever the broker (re)connects.
    virtual void AddTag(TTag* tag) = 0;
    virtual void ClearTags() = 0;
    // Adds Tag to the receivers of the topic named exactly Topic (made when
    // absent) and sets that topic's subscription QoS to Qos.
    virtual void AddTopicSubscriber(const std::string& topic, TTag* tag, uint8_t qos) = 0;
};

class IMQTTBrokersStore : public IMQTTBrokers {
public:
    virtual int Count() const = 0;
    // nullptr out of range.
    virtual IMQTTBrokerBinding* GetBinding(int index) const = 0;
    // The index of the broker of that exact name, or of that identity; -1 when none.
    virtual int FindBrokerByName(std::string_view name) const = 0;
    virtual int FindBrokerByUID(const TGUID& guid) const = 0;
    // Frees every broker.
    virtual void Clear() = 0;
    // Empties every broker's topics and marks it not in use.
    virtual void ClearTopics() = 0;
    // The devices received values may be written to (engine start); a
    // value for a tag of any other device is dropped.
    virtual void SetDevices(const TDevicesList* /*devices*/) {}

    // The "mqttbrokers" element: reading adds one broker per child element
    // (a broker that cannot be read is logged and skipped); writing appends
    // one "broker" element per broker, in list order.
    virtual void LoadSettings(TXmlNode node) = 0;
    virtual void SaveSettings(TXmlNode node) const = 0;
};

// Binds the system and user tags of every device to their brokers: every
// broker's tag list is emptied first; a tag whose broker is found (by the
// name it holds when ByName, else by the identity) takes that broker's name
// and identity and joins its tags, any other tag loses its broker name.
// ByName after reading a file; by identity after the brokers were edited, so
// that a renamed broker keeps its tags.
void AssignMQTT(IMQTTBrokersStore& brokers, const TDevicesList& devices, bool byName);

// A tag read from a file outside the configuration (a device's CSV import)
// names its broker: the tag takes the name, and the broker's identity when
// the loaded configuration has a broker of that name, so that it publishes
// without waiting for the next load.
void SetTagBrokerByName(TTag& tag, const std::string& brokerName);

// At engine start, after the global tag list is built: every broker's topics
// are emptied and it is marked not in use, the publish list is emptied; then
// every tag with a broker name and a topic gets the index of its broker (by
// identity; -1 when gone) and marks that broker in use; a subscribing tag
// joins the broker's topic of exactly its topic text with its subscription
// QoS, a publishing tag joins the publish list with its publish state reset.
// A tag without broker name or topic publishes nowhere (index -1).
void PrepareMQTTTopics(IMQTTBrokersStore& brokers, const TTagsList& tags, TTagRefs& publishList);

// How the engine makes a broker list that owns its brokers. Without a
// registered factory CreateMQTTBrokers gives nullptr.
using TMQTTBrokersFactory = std::function<std::unique_ptr<IMQTTBrokersStore>()>;
void SetMQTTBrokersFactory(TMQTTBrokersFactory factory);
std::unique_ptr<IMQTTBrokersStore> CreateMQTTBrokers();

} // namespace quarn
