/*
 * Builds the two ends of a codec test: a tag bound to MQTT for encoding, and a received message
 * wrapping raw bytes for decoding. Both use the same topic, and the byte helpers spell out
 * expected payloads without calling the codec under test.
 */
#pragma once
// Tags with an MQTT binding and payload helpers shared by the codec tests.
#include "engine/SimpleTag.h"
#include "engine/TagQuality.h"
#include "mqtt/MQTTMessage.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quarn::test {

using Bytes = std::vector<uint8_t>;

// The tag type and the data type are separate, so a test can force a conversion between them. The
// value is left for the caller to set.
inline std::unique_ptr<TSimpleTag> MakeMQTTTag(VARTYPE tagType, VARTYPE dataType,
                                               TMQTTDataFormat format = mqttdfLSB, TStringType stringType = stASCII)
{
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetvType(tagType);
    tag->SetFullName("Dev.G.T");
    tag->SetQuality(OPC_QUALITY_GOOD);
    tag->SetMQTTTopic("plant/t");
    tag->SetMQTTDataType(dataType);
    tag->SetMQTTDataFormat(format);
    tag->SetMQTTStringType(stringType);
    return tag;
}

inline TMQTTMessage MakeMessage(Bytes payload)
{
    TMosquittoMessage message;
    message.topic = "plant/t";
    message.payload = std::move(payload);
    return TMQTTMessage(std::move(message));
}

inline Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The bytes of a double, least significant first.
inline Bytes LittleEndian(double value)
{
    const uint64_t raw = std::bit_cast<uint64_t>(value);
    Bytes bytes;
    // Shifting the integer gives the same order on any host: 1.5 is 0x3FF8000000000000 and yields
    // six zeros, then F8, 3F.
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<uint8_t>(raw >> (8 * i)));
    return bytes;
}

} // namespace quarn::test
