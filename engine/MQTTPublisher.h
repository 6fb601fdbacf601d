#pragma once
// The one owner of a tag's MQTT publishing: it decides whether and when a
// tag publishes, makes the message of its value, hands it to the tag's
// broker and records what came of it, and it applies what a broker learns
// later of the tag's messages (lost with a connection, confirmed, a new
// connection). The path is one way: a tag reports a change through its
// change hook, the publisher asks the broker, the broker answers.
//
// The rules: a tag publishes when its quality is Good, it is bound to a
// broker of this run and publishing is on; a changed value (one other than
// the value last published) at once, else when due: never tried since the
// start, left due while its broker was away or full, or its broker's
// publish period has passed since the last attempt (never, with period 0).
// A tag the broker dropped the connection for, its message sent alone,
// kLossesBeforeHold times in a row is held back until its value changes.
//
// All calls on the polling thread. What it remembers of a tag is the
// tag's TMQTTPublishState.
#include "engine/MQTTPublishSchedule.h"
#include "engine/MQTTPublishState.h"
#include "engine/PublishMessage.h"
#include "engine/Tag.h"
#include "foundation/ObjLists.h"

#include <cstdint>
#include <vector>

namespace quarn {

class IMQTTBroker;
class IMQTTBrokers;
class TTagRefs;

class TMQTTPublisher : public ITagChangeHook {
public:
    static constexpr uint8_t kLossesBeforeHold = 3;

    TMQTTPublisher() = default;
    // Uninstalls itself when installed.
    ~TMQTTPublisher() override;
    TMQTTPublisher(const TMQTTPublisher&) = delete;
    TMQTTPublisher& operator=(const TMQTTPublisher&) = delete;

    // ---- the engine's run ----
    // The tags of the publish list, in list order, are due.
    void Reset(const TTagRefs& tags);
    void Clear();
    // One pass at Now: the unforced publish of every tag that may publish
    // now, in list order, through the brokers of Brokers.
    void Pass(uint64_t now, const IMQTTBrokers* brokers);
    // When a pass has something to publish next (see TMQTTPublishSchedule).
    uint64_t NextDue(const IMQTTBrokers* brokers) const { return FSchedule.NextDue(brokers); }
    const TMQTTPublishSchedule& Schedule() const { return FSchedule; }

    // ---- a tag ----
    // A reported change: forced when the value differs from the one last published.
    void TagChanged(TTag& tag, const Variant* value, uint64_t tick) override;
    // Publishes by the rules above, forced or not, through the installed brokers.
    void Publish(TTag& tag, bool force) { Publish(tag, force, nullptr, 0); }
    // Sends the tag's value (nullptr: its current one) through Broker now,
    // as far as the broker and the hold-back let it, and records the outcome.
    void PublishTo(IMQTTBroker& broker, TTag& tag, const Variant* value, uint64_t now);

    // ---- what a broker reports (its tags are the cookies of its messages) ----
    // A new connection: each tag publishes its next value, and a received
    // value equal to the current one is still written once. A tag held back
    // keeps the value it was held back with.
    void BrokerConnected(const TObjList<TTag>& tags);
    // Messages a lost connection took along: Told, those of the probe
    // window it was lost in; Cookies, every one not confirmed; Blamed, the
    // one that left alone first (nullptr: none). Their tags are due again.
    // Returns the tags held back now.
    std::vector<TTag*> MessagesLost(const std::vector<void*>& told, const std::vector<void*>& cookies, void* blamed,
                                    uint32_t period);
    // Messages whose confirmation was told: their tags are trusted again.
    void MessagesConfirmed(const std::vector<void*>& cookies);

    // ---- a received message (the broker's incoming side) ----
    // The message on the tag's topic is its own publication coming back
    // within Window ms; any message clears the mark.
    static bool TakeEcho(TTag& tag, uint64_t now, uint64_t window);
    // A value taken from MQTT counts as published: once the device reports
    // it back, it is not published again as a change.
    static void TakeReceived(TTag& tag, const Variant& value);

    // What it remembers of the tag (defaults for a tag without a binding).
    static const TMQTTPublishState& State(const TTag& tag);
    // The same to change (a tag without a binding is given one).
    static TMQTTPublishState& EditState(TTag& tag) { return tag.EnsureMQTTPublishState(); }
    // The tag publishes anew at the engine's start.
    static void ResetState(TTag& tag);

private:
    void Publish(TTag& tag, bool force, const Variant* value, uint64_t tick);
    // The same for a tag found able to publish; State is its own.
    void PublishAllowed(TTag& tag, TMQTTPublishState& state, bool force, const Variant* value, uint64_t tick);
    void PublishTo(IMQTTBroker& broker, TTag& tag, TMQTTPublishState& state, const Variant* value, uint64_t now);
    // The rest of PublishTo: asks the broker whether it is ready, then sends.
    [[gnu::noinline]] void SendAsked(IMQTTBroker& broker, TTag& tag, TMQTTPublishState& state, const Variant* value,
                                     uint64_t now);
    // The message of a plain integer value sent in one call when the broker
    // is ready for it (see IMQTTBroker::SendWhenReady), recorded as sent;
    // false when nothing happened.
    bool SentWhenReady(IMQTTBroker& broker, TTag& tag, TMQTTPublishState& state, const Variant& value, uint64_t now);
    // After an attempt through a broker of that period: files the tag under
    // the time of its next unforced publish.
    void Reschedule(const TTag& tag, uint32_t period);
    void Reschedule(const TTag& tag, const TMQTTPublishState& state, uint32_t period);
    static uint64_t NextDue(const TMQTTPublishState& state, uint32_t period);
    // True, with the attempt noted, when the tag is held back and Value
    // (nullptr: its current one) is the one it was held back with; a
    // changed value releases it.
    static bool HeldBack(TTag& tag, TMQTTPublishState& state, const Variant* value, uint64_t now);
    static void HoldBack(TTag& tag, TMQTTPublishState& state);

    TMQTTPublishSchedule FSchedule;
    TPublishMessage FMessage; // made anew for each message
};

// The publisher of the running engine, also the tags' change hook;
// nullptr when none.
void SetMQTTPublisher(TMQTTPublisher* publisher);
TMQTTPublisher* GetMQTTPublisher();

} // namespace quarn
