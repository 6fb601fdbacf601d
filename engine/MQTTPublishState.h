#pragma once
// A tag's MQTT state of one run: the broker it is bound to and what the
// publisher remembers of it. It lives in the tag's MQTT binding, so that a
// bound tag needs no second allocation, but beyond the broker index only
// the publisher (engine/MQTTPublisher.h) reads and writes it; the tag
// clears its delivery marks when its topic changes.
#include "platform/Variant.h"

#include <cstdint>

namespace quarn {

// Why a tag's next message is confirmed on its own: a lost connection took
// one of its messages along (Probe), or took it along from a probe window or
// as the first message it never confirmed (Alone).
enum TMQTTSuspicion : uint8_t { mqttsNone = 0, mqttsProbe = 1, mqttsAlone = 2 };

// What a broker learnt of a tag's publications over its connections.
struct TMQTTDeliveryMarks {
    // Lost connections in a row whose first unconfirmed message was the
    // tag's, sent alone.
    uint8_t Losses = 0;
    TMQTTSuspicion Suspicion = mqttsNone;
    // Not published while its value stays the one it was held back with (Value).
    bool Held = false;
    // A value of it was refused while too many messages waited unsent, and
    // it has not published since.
    bool Unsent = false;

    friend bool operator==(const TMQTTDeliveryMarks&, const TMQTTDeliveryMarks&) = default;
};

struct TMQTTPublishState {
    uint64_t LastPublishTime = 0; // tick; 0 = never since the start
    // The last attempt that needs no repeat before the broker's publish
    // period (sent, refused for good, or a value the payload cannot carry);
    // 0: the next unforced publish is due at once.
    uint64_t LastAttemptTime = 0;
    // The value last published or last taken from MQTT.
    Variant Value;
    // The broker of this run the tag is bound to (its index in the
    // configuration's broker list); -1: none. Set at engine start.
    int32_t BrokerIndex = -1;
    uint32_t ScheduleSlot = UINT32_MAX; // the tag's place in the publish schedule
    // Published, and no message on its topic has come since.
    bool Published = false;
    // The topic passed the publish checks, which need not be made again
    // for every message while it stays the same.
    bool TopicPublishable = false;
    TMQTTDeliveryMarks Delivery;

    void TopicChanged()
    {
        TopicPublishable = false;
        Delivery = {};
    }
};

} // namespace quarn
