#pragma once
// What the engine needs of the MQTT brokers: for the publisher, the broker
// at a tag's index in the configuration's broker list, its publish period,
// whether it can take a message and the sending of one; for the polling
// thread, the brokers' start, loop and stop. The MQTT client's brokers
// implement it; the engine installs the list while it runs.
#include "engine/MQTTPublishState.h"
#include "platform/Guid.h"
#include "platform/Variant.h"

#include <cstdint>
#include <string>

namespace quarn {

class TTag;

// Whether a broker can take a message now.
enum class TMQTTReadiness : uint8_t {
    NoClient, // not started: nothing of the tag changes
    Away,     // not connected: the tag stays due
    Full,     // too many messages wait unsent: the tag stays due
    Ready,
};

// One message of a tag's value, made by the publisher.
struct TMQTTOutgoing {
    TTag* Tag = nullptr; // reported back when its connection is lost or it is confirmed
    const char* Topic = nullptr; // ends at its first NUL, as the MQTT library reads it
    const uint8_t* Payload = nullptr;
    int Length = 0;
    uint8_t Qos = 0;
    bool Retain = false;
    bool TopicChecked = false; // the topic passed the publish checks before
    TMQTTSuspicion Suspicion = mqttsNone; // why it must be confirmed on its own
    const Variant* Value = nullptr; // the value the payload was made of
};

enum class TMQTTSendResult : uint8_t {
    Sent,
    Later,   // not now (no connection, no memory): the tag stays due
    Refused, // for good (a topic the library cannot publish to): counts as published
};

struct TMQTTSendOutcome {
    TMQTTSendResult Result = TMQTTSendResult::Sent;
    std::string Error; // Refused: the line the tag logs
};

class IMQTTBroker {
public:
    virtual ~IMQTTBroker() = default;
    // Milliseconds between publishings of an unchanged value; 0: only once.
    virtual uint32_t PublishPeriod() const = 0;
    // Send can go out now; while not, due tags wait without being visited.
    virtual bool Connected() const { return true; }
    // Every message is refused now (too much waits unsent); until that
    // passes, due tags wait without being visited.
    virtual bool Full() const { return false; }
    // How many more messages Send would take now.
    virtual int64_t Room() const { return INT64_MAX; }
    // Asked before a message is made. RefusedBefore: the tag's last value
    // was refused as Full too (a broker counts each refused value once).
    virtual TMQTTReadiness Readiness(bool refusedBefore) = 0;
    // Queues the message; what came of it is the answer.
    virtual TMQTTSendOutcome Send(const TMQTTOutgoing& message) = 0;
    // The common case in one call, for a message made before asking: when
    // Readiness would be Ready and Send would answer Sent with nothing else
    // to do on the way, the message is queued so and the answer is true.
    // False: nothing happened, Readiness and Send decide as usual. A
    // payload of at most 8 bytes can be read as 8 (a register's value is
    // written into the packet as one word).
    virtual bool SendWhenReady(const TMQTTOutgoing& message)
    {
        (void)message;
        return false;
    }
};

class IMQTTBrokers {
public:
    virtual ~IMQTTBrokers() = default;
    // The broker at Index in list order; nullptr out of range.
    virtual IMQTTBroker* GetBroker(int index) const = 0;

    // The polling thread's calls, all on that thread:
    // once before its first pass (the brokers in use connect),
    virtual void Start() = 0;
    // once per pass, after the devices (connect, reconnect, and apply the
    // received messages under the device lock; never waits for the network),
    virtual void Loop() = 0;
    // when a loop is due next by the clock, asked at Now (a tick;
    // UINT64_MAX for never: what the network threads report asks for a
    // pass itself, through WakePollingPass),
    virtual uint64_t NextLoopTime(uint64_t now) const { return now + 10; }
    // whenever the thread ends (unsubscribe, disconnect, end of the
    // library's network threads),
    virtual void Stop() = 0;
    // after the publishes of a pass: the network threads are woken once
    // for all the messages the pass published (see TDeferredPublishWakes).
    virtual void FlushPublished() {}
    // Around one device's step (see THeldPublishes): the messages published
    // in between join the brokers' queues together at the release.
    virtual void HoldPublishes() {}
    virtual void ReleasePublishes() {}
};

// While one lives on a thread, the messages that thread publishes wake the
// brokers' network threads only when it ends (the outermost one, when they
// nest), through the installed list's FlushPublished, also when it ends by
// an error: a polling pass that publishes many values costs each network
// thread one wake-up, not one per message. Publishes from other threads
// wake them at once.
class TDeferredPublishWakes {
public:
    TDeferredPublishWakes();
    ~TDeferredPublishWakes();
    TDeferredPublishWakes(const TDeferredPublishWakes&) = delete;
    TDeferredPublishWakes& operator=(const TDeferredPublishWakes&) = delete;
};
namespace detail {
// TDeferredPublishWakes open on this thread; only the outermost flushes.
inline thread_local int tWakesDeferred = 0;
// The number of the outermost THeldPublishes open on this thread; 0: none.
inline thread_local uint64_t tHeldScope = 0;
} // namespace detail

// A TDeferredPublishWakes lives on the calling thread. Inline, as the next
// one: asked for every message.
inline bool PublishWakesDeferred() { return detail::tWakesDeferred > 0; }

// While one lives on a thread, the messages that thread publishes are held
// and join each broker's queue together, in the order published, when the
// outermost one ends (also by an error): the values of one answer cost a
// broker one lock and one count, not one per message. The unsent cap still
// counts each message as it is published.
class THeldPublishes {
public:
    THeldPublishes();
    ~THeldPublishes();
    THeldPublishes(const THeldPublishes&) = delete;
    THeldPublishes& operator=(const THeldPublishes&) = delete;

private:
    IMQTTBrokers* FBrokers;
};
// The outermost THeldPublishes open on the calling thread, told apart from
// every other one of any thread; 0 when none is open. What stays fixed
// while it is open (a broker of the list and its publish period) may be
// looked up once per scope instead of once per message.
inline uint64_t HeldPublishesScope() { return detail::tHeldScope; }

// A device bound to one broker as a whole (the MQTT device, whose tags are
// topics): the configuration binds it to its broker as it binds tags.
class IMQTTBrokerDevice {
public:
    virtual ~IMQTTBrokerDevice() = default;
    // The broker's name as stored; empty when the device has none.
    virtual const std::string& MQTTBroker() const = 0;
    virtual void SetMQTTBroker(const std::string& name) = 0;
    virtual const TGUID& MQTTBrokerGuid() const = 0;
    virtual void SetMQTTBrokerGuid(const TGUID& guid) = 0;
};

// The list tags publish through; nullptr (the default) publishes nothing.
void SetMQTTBrokers(IMQTTBrokers* brokers);
IMQTTBrokers* GetMQTTBrokers();

} // namespace quarn
