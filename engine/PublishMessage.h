#pragma once
// A tag's value made into a payload for publishing. It sends nothing
// itself; the publisher hands it to the broker connection. The publisher
// keeps one and makes every message in it, so that a payload too long to
// live in the message reuses the buffer of the last one.
#include "engine/MQTTPayloadLayout.h"
#include "engine/Tag.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarn {

class TMQTTTopic;

class TPublishMessage {
public:
    // MQTT refuses larger payloads.
    static constexpr size_t kMaxPayloadSize = 268'435'455;

    // Encodes the tag's current value (engineering value after scaling) by
    // its MQTT data type, byte order and string encoding, and keeps the
    // tag's retain flag and publish QoS. Never raises: a value that cannot
    // be converted to the data type, or a data type no payload carries,
    // gives a message that is not Valid and has no payload.
    // Topic: the broker's subscribed topic of the same name, or nullptr;
    // the message is sent to the tag's topic either way.
    TPublishMessage(const TTag& tag, TMQTTTopic* topic);
    // The same with the tag's current value already read by the caller.
    TPublishMessage(const TTag& tag, TMQTTTopic* topic, const Variant& value);
    // Empty, for Make.
    TPublishMessage() = default;
    // Makes the message anew of the tag's value (nullptr: its current one), without a topic.
    void Make(const TTag& tag, const Variant* value);

    // The payload of a value that is a plain integer of the MQTT data type
    // (nearly every message), which no conversion can fail: its Size bytes
    // are the first of Bytes. False for any other value.
    static bool PlainIntegerPayload(const Variant& value, const TTagMQTTSettings& mqtt, uint8_t (&bytes)[8],
                                    size_t& size)
    {
        if (value.VType() != mqtt.DataType || !IsPlainInteger(mqtt.DataType))
            return false;
        const TMQTTPayloadLayout layout = MQTTPayloadLayout(mqtt.DataType);
        size = layout.Size;
        BinaryBytes(static_cast<uint64_t>(value.AsInt64()), size, layout.ByteOrder && mqtt.DataFormat == mqttdfMSB,
                    bytes);
        return true;
    }
    // Size bytes of Raw, lowest first or, when Swap, highest first, at the
    // front of Bytes; all eight are written.
    static void BinaryBytes(uint64_t raw, size_t size, bool swap, uint8_t* bytes)
    {
        if (swap)
            raw = __builtin_bswap64(raw) >> (8 * (sizeof(raw) - size)); // Size is 1 to 8
        for (size_t i = 0; i < sizeof(raw); ++i)
            bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
    }

    // Replaces the payload by a copy of Size bytes, reversed when Swap.
    void SetPayload(const void* data, size_t size, bool swap);

    int MID() const { return FMID; }
    void SetMID(int mid) { FMID = mid; }
    TMQTTTopic* Topic() const { return FTopic; }
    const uint8_t* Payload() const { return FSize <= kInlineSize ? FInline.data() : FLong.data(); }
    int Payloadlen() const { return static_cast<int>(FSize); }
    std::vector<uint8_t> PayloadBytes() const { return {Payload(), Payload() + FSize}; }
    bool Valid() const { return FValid; }
    bool Retain() const { return FRetain; }
    uint8_t Qos() const { return FQos; }
    const TTag& Tag() const { return *FTag; }
    // The tag's value the payload was made of.
    const Variant& Value() const { return FValue; }

private:
    void EncodeValue(const Variant& value, const TTagMQTTSettings& mqtt);
    // Size bytes of Raw, lowest first or, when Swap, highest first.
    void SetBinaryPayload(uint64_t raw, size_t size, bool swap);
    // The text in the string type's bytes; false when it is too long.
    bool SetTextPayload(std::string_view text, TStringType stringType);
    // Room for a payload of Size bytes, which the caller fills.
    uint8_t* PayloadBuffer(size_t size);
    void ClearPayload();

    // Numbers and short texts (nearly every message) live in the message
    // itself: no allocation per publish.
    static constexpr size_t kInlineSize = 32;

    int FMID = 0;
    TMQTTTopic* FTopic = nullptr;
    size_t FSize = 0;
    std::array<uint8_t, kInlineSize> FInline;
    std::vector<uint8_t> FLong; // payloads longer than kInlineSize
    bool FValid = false;
    bool FRetain = false;
    uint8_t FQos = 0;
    const TTag* FTag = nullptr;
    Variant FValue;
};

} // namespace quarn
