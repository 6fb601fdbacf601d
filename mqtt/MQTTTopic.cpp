/*
 * Finds topics by exact text, adding absent ones, and gathers those of one QoS into a list that
 * borrows them.
 */
#include "mqtt/MQTTTopic.h"

namespace quarn {

TMQTTTopic* TMQTTTopicList::GetTopicIfNotExistsCreate(const std::string& name)
{
    if (TMQTTTopic* topic = GetTopic(name))
        return topic;
    auto topic = std::make_unique<TMQTTTopic>();
    topic->SetTopic(name);
    // Released only after Add returns, so a throw there still frees the topic.
    FList.Add(name, topic.get());
    return topic.release();
}

std::unique_ptr<TMQTTTopicList> TMQTTTopicList::GetTopicsByQos(uint8_t qos) const
{
    auto list = std::make_unique<TMQTTTopicList>(false);
    for (int i = 0; i < Count(); ++i) {
        TMQTTTopic* topic = GetItem(i);
        if (topic->QOS() == qos)
            list->Add(topic->Topic(), topic);
    }
    return list;
}

} // namespace quarn
