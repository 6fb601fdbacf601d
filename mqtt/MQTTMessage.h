#pragma once
// A message received from a broker, and the decoding of its payload into a
// value for one of the tags subscribed to its topic.
#include "engine/Tag.h"
#include "platform/Exception.h"
#include "platform/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

// A payload that does not carry a value of the tag's MQTT data type.
class EMQTTPayloadError : public Exception {
public:
    using Exception::Exception;
};

// A received message with its own copy of topic and payload; the broker
// connection fills it from the client library's record.
struct TMosquittoMessage {
    int mid = 0;
    std::string topic;
    std::vector<uint8_t> payload;
    int qos = 0;
    bool retain = false;

    int payloadlen() const { return static_cast<int>(payload.size()); }
};

class TMQTTMessage {
public:
    // Takes over a message already copied.
    explicit TMQTTMessage(TMosquittoMessage message);
    // Copies a record whose topic and payload are borrowed. A record that
    // cannot be copied (no topic, a negative length, a missing payload, no
    // memory) gives a message that is not Valid.
    TMQTTMessage(int mid, const char* topic, const void* payload, int payloadlen, int qos, bool retain);

    bool Valid() const { return FValid; }
    const TMosquittoMessage& Msg() const { return FMsg; }

    // The payload as a value of the tag's MQTT data type, read with its byte
    // order and string encoding; text for a Boolean tag becomes a Boolean.
    // Raises EMQTTPayloadError for an empty payload, a length the data type
    // does not have, a date-time outside the calendar, or a data type no
    // payload carries. The payload itself is never changed, so every tag of
    // a topic reads the same bytes.
    Variant GetValueFromMessage(const TTag& tag) const;

private:
    TMosquittoMessage FMsg;
    bool FValid = false;
};

} // namespace quarn
