#include "mqtt/PublishPacket.h"

#include <cstring>
#include <mosquitto.h>

namespace quarn {

namespace {

constexpr uint8_t kPublish = 0x30;
constexpr uint8_t kUnsubscribe = 0xA2; // the flags 0010 the protocol asks for
constexpr uint8_t kRetainFlag = 0x01;
constexpr size_t kMaxTopicLength = 65535;
constexpr size_t kMaxRemainingLength = 268435455;

// Remaining length: seven bits a byte, the high bit says another follows.
size_t EncodeLength(size_t remaining, uint8_t (&field)[10])
{
    size_t bytes = 0;
    do {
        uint8_t digit = remaining % 128;
        remaining /= 128;
        if (remaining > 0)
            digit |= 0x80;
        field[bytes++] = digit;
    } while (remaining > 0);
    return bytes;
}

} // namespace

int CheckPublish(const std::string& topic, int payloadLen)
{
    const size_t length = std::strlen(topic.c_str());
    if (length == 0)
        return MOSQ_ERR_INVAL;
    if (payloadLen < 0 || static_cast<size_t>(payloadLen) > kMaxRemainingLength)
        return MOSQ_ERR_PAYLOAD_SIZE;
    if (length > kMaxTopicLength)
        return MOSQ_ERR_INVAL;
    if (mosquitto_validate_utf8(topic.c_str(), static_cast<int>(length)) != MOSQ_ERR_SUCCESS)
        return MOSQ_ERR_MALFORMED_UTF8;
    if (mosquitto_pub_topic_check(topic.c_str()) != MOSQ_ERR_SUCCESS)
        return MOSQ_ERR_INVAL;
    // The whole packet must fit the protocol's length field.
    if (2 + length + static_cast<size_t>(payloadLen) > kMaxRemainingLength)
        return MOSQ_ERR_PAYLOAD_SIZE;
    return MOSQ_ERR_SUCCESS;
}

int CheckPublishToCheckedTopic(const std::string& topic, int payloadLen)
{
    const size_t length = std::strlen(topic.c_str());
    if (payloadLen < 0 || 2 + length + static_cast<size_t>(payloadLen) > kMaxRemainingLength)
        return MOSQ_ERR_PAYLOAD_SIZE;
    return MOSQ_ERR_SUCCESS;
}

void AppendPublishPacket(std::vector<uint8_t>& out, const std::string& topic, const void* payload, int payloadLen,
                         bool retain)
{
    const size_t topicLength = std::strlen(topic.c_str());
    const size_t payloadLength = static_cast<size_t>(payloadLen);
    uint8_t lengthField[10]; // room for any size_t; the protocol allows four
    const size_t lengthBytes = EncodeLength(2 + topicLength + payloadLength, lengthField);
    // One growth of the buffer per packet.
    const size_t start = out.size();
    out.resize(start + 1 + lengthBytes + 2 + topicLength + payloadLength);
    uint8_t* at = out.data() + start;
    *at++ = static_cast<uint8_t>(kPublish | (retain ? kRetainFlag : 0));
    std::memcpy(at, lengthField, lengthBytes);
    at += lengthBytes;
    *at++ = static_cast<uint8_t>(topicLength >> 8);
    *at++ = static_cast<uint8_t>(topicLength & 0xFF);
    std::memcpy(at, topic.data(), topicLength);
    at += topicLength;
    if (payloadLength > 0)
        std::memcpy(at, payload, payloadLength);
}

void AppendUnsubscribePacket(std::vector<uint8_t>& out, uint16_t mid, const std::string& filter)
{
    uint8_t lengthField[10];
    const size_t lengthBytes = EncodeLength(2 + 2 + filter.size(), lengthField);
    out.push_back(kUnsubscribe);
    out.insert(out.end(), lengthField, lengthField + lengthBytes);
    out.push_back(static_cast<uint8_t>(mid >> 8));
    out.push_back(static_cast<uint8_t>(mid & 0xFF));
    out.push_back(static_cast<uint8_t>(filter.size() >> 8));
    out.push_back(static_cast<uint8_t>(filter.size() & 0xFF));
    out.insert(out.end(), filter.begin(), filter.end());
}

} // namespace quarn
