#pragma once
// The topics a broker subscribes to, each with the tags that receive it.
// Topics are matched by their exact, case-sensitive text.
#include "engine/TagsList.h"
#include "foundation/ObjLists.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quarn {

class TMQTTTopic {
public:
    TMQTTTopic() = default;
    TMQTTTopic(const TMQTTTopic&) = delete;
    TMQTTTopic& operator=(const TMQTTTopic&) = delete;

    // The topic filter exactly as subscribed.
    const std::string& Topic() const { return FTopic; }
    void SetTopic(std::string topic) { FTopic = std::move(topic); }
    // The tags that receive this topic (not owned).
    TTagsList& SubscribeTags() { return FSubscribeTags; }
    const TTagsList& SubscribeTags() const { return FSubscribeTags; }
    const std::string& Template() const { return FTemplate; }
    void SetTemplate(std::string text) { FTemplate = std::move(text); }
    // The subscription QoS.
    uint8_t QOS() const { return FQOS; }
    void SetQOS(uint8_t qos) { FQOS = qos; }

    // Copies the topic text only.
    void Assign(const TMQTTTopic& source) { FTopic = source.FTopic; }

private:
    std::string FTopic;
    TTagsList FSubscribeTags{false};
    std::string FTemplate;
    uint8_t FQOS = 0;
};

class TMQTTTopicList {
public:
    explicit TMQTTTopicList(bool ownObjects) : FList(ownObjects) {}
    TMQTTTopicList(const TMQTTTopicList&) = delete;
    TMQTTTopicList& operator=(const TMQTTTopicList&) = delete;

    int Add(const std::string& key, TMQTTTopic* topic) { return FList.Add(key, topic); }
    void Clear() { FList.Clear(); }
    // nullptr when no topic has exactly that text.
    TMQTTTopic* GetTopic(const std::string& name) const { return FList.GetItem(FList.FindByKey(name)); }
    // The topic of that text; made, named and added when absent.
    TMQTTTopic* GetTopicIfNotExistsCreate(const std::string& name);
    // A new list, not owning, of the topics with that QoS, in list order.
    std::unique_ptr<TMQTTTopicList> GetTopicsByQos(uint8_t qos) const;
    // nullptr out of range.
    TMQTTTopic* GetItem(int index) const { return FList.GetItem(index); }
    int Count() const { return FList.Count(); }

private:
    TAssociatedObjList<TMQTTTopic> FList;
};

} // namespace quarn
