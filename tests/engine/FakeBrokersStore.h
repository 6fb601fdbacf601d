/*
 * Keeps brokers in memory and records what a configuration binds to them and what is sent through
 * them, so that a test can read it from public fields. The factory guard makes new configurations
 * create such a store, and Of gets from a configuration's store back to the fake one. Brokers are
 * ready for every message and refuse none.
 */
#pragma once
// A broker list as the MQTT client would register it, for the configuration
// tests: brokers with a name and GUID stored as "broker" elements, the tags
// and topic subscribers the configuration binds to them, and their in-use
// flags. Registered as the broker factory for the lifetime of the object.
#include "engine/MQTTBrokersStore.h"
#include "engine/Tag.h"
#include "foundation/AppLog.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::test {

// One object stands for both sides: the broker that tags are published to and the binding that the
// configuration fills. The tags are not owned, so Tags and Topics may be read only while those
// tags live.
class TFakeBroker : public IMQTTBroker, public IMQTTBrokerBinding {
public:
    TFakeBroker(std::string name, const TGUID& guid) : FName(std::move(name)), FGuid(guid) {}

    const std::string& Name() const override { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    const TGUID& UniqueNumber() const override { return FGuid; }
    bool InUse() const override { return FInUse; }
    void SetInUse(bool value) override { FInUse = value; }
    void AddTag(TTag* tag) override { Tags.push_back(tag); }
    void ClearTags() override { Tags.clear(); }
    void AddTopicSubscriber(const std::string& topic, TTag* tag, uint8_t qos) override
    {
        // The first subscription creates the entry. A topic has one qos, the last one given: a tag
        // with qos 0 and then another with qos 2 leave both tags under qos 2.
        Topics[topic].first = qos;
        Topics[topic].second.push_back(tag);
    }
    uint32_t PublishPeriod() const override { return 0; }
    TMQTTReadiness Readiness(bool) override { return TMQTTReadiness::Ready; }
    TMQTTSendOutcome Send(const TMQTTOutgoing& message) override
    {
        // The name is copied, so the record stays readable after the tag is gone. The value is not
        // kept.
        Published.emplace_back(message.Tag->FullName());
        return {};
    }

    std::vector<TTag*> Tags;
    std::map<std::string, std::pair<uint8_t, std::vector<TTag*>>> Topics;
    std::vector<std::string> Published;

private:
    std::string FName;
    TGUID FGuid;
    bool FInUse = false;
};

class TFakeBrokersStore : public IMQTTBrokersStore {
public:
    int Count() const override { return static_cast<int>(Brokers.size()); }
    IMQTTBrokerBinding* GetBinding(int index) const override { return Get(index); }
    IMQTTBroker* GetBroker(int index) const override { return Get(index); }
    int FindBrokerByName(std::string_view name) const override
    {
        // With equal names the first broker wins; Add does not refuse duplicates.
        for (size_t i = 0; i < Brokers.size(); ++i)
            if (Brokers[i]->Name() == name)
                return static_cast<int>(i);
        return -1;
    }
    int FindBrokerByUID(const TGUID& guid) const override
    {
        for (size_t i = 0; i < Brokers.size(); ++i)
            if (Brokers[i]->UniqueNumber() == guid)
                return static_cast<int>(i);
        return -1;
    }
    // Frees the brokers, so pointers and references got from Get or Add end here.
    void Clear() override { Brokers.clear(); }
    void ClearTopics() override
    {
        // Tags and Published stay as they are; the tags go only through ClearTags.
        for (auto& broker : Brokers) {
            broker->Topics.clear();
            broker->SetInUse(false);
        }
    }
    // A broker element without a valid "guid" cannot be read.
    void LoadSettings(TXmlNode node) override
    {
        // Adds to the brokers already present, so loading twice without Clear doubles them.
        for (TXmlNode element : node.children("broker")) {
            TGUID guid;
            if (!TryStringToGUID(GetNodeAttribute(element, "guid", std::string()), guid)) {
                AddAppLog("Ошибка чтения настроек MQTT брокера: bad guid");
                continue;
            }
            Add(GetNodeAttribute(element, "name", std::string()), guid);
        }
    }
    // Writes the same element and attributes that LoadSettings reads. Bindings and in-use flags
    // are not stored.
    void SaveSettings(TXmlNode node) const override
    {
        for (const auto& broker : Brokers) {
            TXmlNode element = node.append_child("broker");
            SetNodeAttribute(element, "name", broker->Name());
            SetNodeAttribute(element, "guid", GUIDToString(broker->UniqueNumber()));
        }
    }
    void Start() override {}
    void Loop() override {}
    void Stop() override {}

    // The default GUID is made anew at each call. The reference stays good while more brokers are
    // added, because the vector holds pointers and not the brokers themselves.
    TFakeBroker& Add(const std::string& name, const TGUID& guid = CreateGUID())
    {
        Brokers.push_back(std::make_unique<TFakeBroker>(name, guid));
        return *Brokers.back();
    }
    TFakeBroker* Get(int index) const
    {
        return index >= 0 && index < Count() ? Brokers[static_cast<size_t>(index)].get() : nullptr;
    }

    std::vector<std::unique_ptr<TFakeBroker>> Brokers;
};

// While it lives, every new configuration gets a TFakeBrokersStore.
class TFakeBrokersFactory {
public:
    TFakeBrokersFactory()
    {
        SetMQTTBrokersFactory([] { return std::unique_ptr<IMQTTBrokersStore>(new TFakeBrokersStore); });
    }
    // Leaves no factory at all, not the one set before, so two of these must not overlap.
    ~TFakeBrokersFactory() { SetMQTTBrokersFactory(nullptr); }
    // The cast is unchecked: the store must come from this factory and must not be null.
    static TFakeBrokersStore& Of(IMQTTBrokersStore* store) { return *static_cast<TFakeBrokersStore*>(store); }
};

} // namespace quarn::test
