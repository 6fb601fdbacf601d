#include "mqtt/PublishPacket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mosquitto.h>

namespace quarn {

namespace {

constexpr uint8_t kPublish = 0x30;
constexpr uint8_t kUnsubscribe = 0xA2; // the flags 0010 the protocol asks for
constexpr uint8_t kRetainFlag = 0x01;
constexpr size_t kMaxTopicLength = 65535;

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

// Printable ASCII alone (nearly every topic) is valid UTF-8 whatever else
// the library's check refuses: no multi-byte sequence, no control character.
bool IsPrintableAscii(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

} // namespace

int CheckPublish(const char* topic, int payloadLen)
{
    const size_t length = std::strlen(topic);
    if (length == 0)
        return MOSQ_ERR_INVAL;
    if (payloadLen < 0 || static_cast<size_t>(payloadLen) > kMaxPublishRemainingLength)
        return MOSQ_ERR_PAYLOAD_SIZE;
    if (length > kMaxTopicLength)
        return MOSQ_ERR_INVAL;
    if (!IsPrintableAscii(topic, length) &&
        mosquitto_validate_utf8(topic, static_cast<int>(length)) != MOSQ_ERR_SUCCESS)
        return MOSQ_ERR_MALFORMED_UTF8;
    if (mosquitto_pub_topic_check(topic) != MOSQ_ERR_SUCCESS)
        return MOSQ_ERR_INVAL;
    // The whole packet must fit the protocol's length field.
    if (2 + length + static_cast<size_t>(payloadLen) > kMaxPublishRemainingLength)
        return MOSQ_ERR_PAYLOAD_SIZE;
    return MOSQ_ERR_SUCCESS;
}

int CheckPublishToCheckedTopic(const char* topic, int payloadLen)
{
    return CheckPayloadForTopic(PublishTopicLength(topic), payloadLen);
}

void AppendPublishPacket(std::vector<uint8_t>& out, const char* topic, const void* payload, int payloadLen,
                         bool retain)
{
    AppendPublishPacket(out, topic, PublishTopicLength(topic), payload, payloadLen, retain);
}

void WritePublishPacket(uint8_t* at, const char* topic, size_t topicLength, const void* payload, int payloadLen,
                        bool retain)
{
    const size_t payloadLength = static_cast<size_t>(payloadLen);
    const size_t remaining = 2 + topicLength + payloadLength;
    *at++ = static_cast<uint8_t>(kPublish | (retain ? kRetainFlag : 0));
    // Nearly every packet's length takes one byte.
    if (remaining < 128) {
        *at++ = static_cast<uint8_t>(remaining);
    } else {
        uint8_t lengthField[10]; // room for any size_t; the protocol allows four
        at = std::copy_n(lengthField, EncodeLength(remaining, lengthField), at);
    }
    *at++ = static_cast<uint8_t>(topicLength >> 8);
    *at++ = static_cast<uint8_t>(topicLength & 0xFF);
    std::memcpy(at, topic, topicLength);
    at += topicLength;
    // A register's value (nearly every payload) is a few bytes: cheaper
    // copied here than by a call.
    const auto* bytes = static_cast<const uint8_t*>(payload);
    if (payloadLength <= 8) {
        for (size_t i = 0; i < payloadLength; ++i)
            at[i] = bytes[i];
    } else {
        std::memcpy(at, payload, payloadLength);
    }
}

void AppendPublishPacket(std::vector<uint8_t>& out, const char* topic, size_t topicLength, const void* payload,
                         int payloadLen, bool retain)
{
    const size_t size = PublishPacketSize(topicLength, payloadLen);
    // A small packet (nearly every one) is put together here and appended
    // with one copy; a larger one is written in place.
    std::array<uint8_t, 128> small;
    if (size > small.size()) {
        const size_t start = out.size();
        out.resize(start + size);
        WritePublishPacket(out.data() + start, topic, topicLength, payload, payloadLen, retain);
        return;
    }
    WritePublishPacket(small.data(), topic, topicLength, payload, payloadLen, retain);
    out.insert(out.end(), small.data(), small.data() + size);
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
