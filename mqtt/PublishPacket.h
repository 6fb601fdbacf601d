#pragma once
// The bytes of an MQTT 3.1.1 PUBLISH packet of QoS 0, checked as the
// library checks what it is asked to publish. The client writes many of
// them with one system call instead of one call per packet. And of the
// UNSUBSCRIBE packet it writes after them to learn that the broker had them.
#include <cstdint>
#include <cstring>
#include <mosquitto.h>
#include <string>
#include <vector>

namespace quarn {

// The most a packet's remaining length field can say.
inline constexpr size_t kMaxPublishRemainingLength = 268435455;

// 0 when Topic (up to its first NUL, as the library reads it) and a payload
// of PayloadLen bytes may be published, else the library's error code:
// MOSQ_ERR_INVAL (empty, wildcards, too long), MOSQ_ERR_MALFORMED_UTF8,
// MOSQ_ERR_PAYLOAD_SIZE.
int CheckPublish(const char* topic, int payloadLen);
// The same for a topic that already passed: only the payload is checked.
int CheckPublishToCheckedTopic(const char* topic, int payloadLen);
// The same with the topic's length as the library reads it (PublishTopicLength).
// Inline: every message is checked so.
inline int CheckPayloadForTopic(size_t topicLength, int payloadLen)
{
    if (payloadLen < 0 || 2 + topicLength + static_cast<size_t>(payloadLen) > kMaxPublishRemainingLength)
        return MOSQ_ERR_PAYLOAD_SIZE;
    return MOSQ_ERR_SUCCESS;
}

// The bytes of Topic the library publishes to: those before its first NUL.
inline size_t PublishTopicLength(const char* topic) { return std::strlen(topic); }

// The size of the packet for a topic of TopicLength bytes (PublishTopicLength)
// and a payload of PayloadLen bytes: one length byte for nearly every one.
inline size_t PublishPacketSize(size_t topicLength, int payloadLen)
{
    const size_t remaining = 2 + topicLength + static_cast<size_t>(payloadLen);
    size_t lengthBytes = 1;
    for (size_t rest = remaining >> 7; rest > 0; rest >>= 7)
        ++lengthBytes;
    return 1 + lengthBytes + remaining;
}
// Writes that packet to At, which has room for PublishPacketSize bytes.
void WritePublishPacket(uint8_t* at, const char* topic, size_t topicLength, const void* payload, int payloadLen,
                        bool retain);
// Room beyond a packet that WriteWordPayloadPacket may write over.
inline constexpr size_t kWordPayloadSlack = 8;
// The same for a payload of at most 8 bytes (a register's value) that can
// be read as 8: it is copied as one word, so At has room for
// kWordPayloadSlack bytes beyond the packet. Inline: nearly every packet
// is one of these.
inline void WriteWordPayloadPacket(uint8_t* at, const char* topic, size_t topicLength, const void* payload,
                                   int payloadLen, bool retain)
{
    const size_t remaining = 2 + topicLength + static_cast<size_t>(payloadLen);
    if (remaining >= 128) {
        WritePublishPacket(at, topic, topicLength, payload, payloadLen, retain);
        return;
    }
    at[0] = static_cast<uint8_t>(0x30 | (retain ? 0x01 : 0)); // PUBLISH, QoS 0
    at[1] = static_cast<uint8_t>(remaining);
    at[2] = static_cast<uint8_t>(topicLength >> 8);
    at[3] = static_cast<uint8_t>(topicLength & 0xFF);
    std::memcpy(at + 4, topic, topicLength);
    std::memcpy(at + 4 + topicLength, payload, 8);
}

// Appends the packet to Out; only after CheckPublish gave 0.
void AppendPublishPacket(std::vector<uint8_t>& out, const char* topic, const void* payload, int payloadLen,
                         bool retain);
// The same with the topic's length already read (PublishTopicLength).
void AppendPublishPacket(std::vector<uint8_t>& out, const char* topic, size_t topicLength, const void* payload,
                         int payloadLen, bool retain);

// Appends an UNSUBSCRIBE packet of one filter (a valid one, shorter than
// 65536 bytes) under packet identifier Mid.
void AppendUnsubscribePacket(std::vector<uint8_t>& out, uint16_t mid, const std::string& filter);

} // namespace quarn
