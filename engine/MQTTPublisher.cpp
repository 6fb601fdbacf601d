#include "engine/MQTTPublisher.h"

#include "engine/MQTTBrokerLink.h"
#include "engine/MQTTPayloadLayout.h"
#include "engine/TagQuality.h"
#include "engine/TagRefs.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>

namespace quarn {

namespace {
std::atomic<TMQTTPublisher*> gPublisher{nullptr};

// IsStateValue for any value but an integer of the type last published.
[[gnu::noinline]] bool IsStateValueConverted(const TTag& tag, const Variant* value, const TMQTTPublishState& state)
{
    try {
        // The value given is compared where it is, without a copy.
        return value ? VarSameValue(*value, state.Value) : VarSameValue(tag.Value(), state.Value);
    } catch (const std::exception&) {
        return false;
    }
}

// Value (nullptr: the tag's current one) is the state's value. One that
// cannot be read or compared counts as different: a publish too many does
// less harm than a change never published.
bool IsStateValue(const TTag& tag, const Variant* value, const TMQTTPublishState& state)
{
    // Nearly every value is a register's integer of the type last published:
    // equal exactly when their numbers are, compared inline.
    if (value && value->VType() == state.Value.VType() && IsPlainInteger(value->VType()))
        return *value == state.Value;
    return IsStateValueConverted(tag, value, state);
}

// The broker a device's step publishes to, with its publish period: the
// values of one answer go to one broker, looked up once while the step's
// THeldPublishes is open. One per thread, like the scope.
struct TBrokerAtHand {
    uint64_t Scope = 0; // 0: nothing kept
    const IMQTTBrokers* Brokers = nullptr;
    int32_t Index = -1;
    IMQTTBroker* Broker = nullptr;
    uint32_t Period = 0;
};
thread_local TBrokerAtHand tBrokerAtHand;

// The broker at Index of the installed list (nullptr: none) and its period.
[[gnu::always_inline]] inline IMQTTBroker* BrokerAt(int32_t index, uint32_t& period)
{
    const IMQTTBrokers* brokers = GetMQTTBrokers();
    const uint64_t scope = HeldPublishesScope();
    TBrokerAtHand& atHand = tBrokerAtHand;
    if (scope != 0 && atHand.Scope == scope && atHand.Brokers == brokers && atHand.Index == index) {
        period = atHand.Period;
        return atHand.Broker;
    }
    IMQTTBroker* broker = brokers ? brokers->GetBroker(index) : nullptr;
    if (!broker)
        return nullptr;
    period = broker->PublishPeriod();
    if (scope != 0)
        atHand = {scope, brokers, index, broker, period};
    return broker;
}

// Bound to a broker of this run, publishing on, and Good.
bool MayPublish(const TTag& tag, const TMQTTPublishState& state)
{
    return state.BrokerIndex != -1 && tag.MQTTPublish() && IsGoodQuality(tag.Quality());
}
} // namespace

void SetMQTTPublisher(TMQTTPublisher* publisher)
{
    gPublisher.store(publisher, std::memory_order_release);
    SetTagChangeHook(publisher);
}

TMQTTPublisher* GetMQTTPublisher() { return gPublisher.load(std::memory_order_acquire); }

TMQTTPublisher::~TMQTTPublisher()
{
    if (GetMQTTPublisher() == this)
        SetMQTTPublisher(nullptr);
}

// ---- the engine's run ----

void TMQTTPublisher::Reset(const TTagRefs& tags)
{
    FSchedule.Reset(tags);
    for (uint32_t slot = 0; slot < static_cast<uint32_t>(FSchedule.Count()); ++slot)
        EditState(FSchedule.Tag(slot)).ScheduleSlot = slot;
}

void TMQTTPublisher::Clear() { FSchedule.Clear(); }

uint64_t TMQTTPublisher::NextDue(const TMQTTPublishState& state, uint32_t period)
{
    if (state.LastAttemptTime == 0)
        return 0;
    return period == 0 ? TMQTTPublishSchedule::kIdle : state.LastAttemptTime + period;
}

void TMQTTPublisher::Reschedule(const TTag& tag, uint32_t period) { Reschedule(tag, State(tag), period); }

void TMQTTPublisher::Reschedule(const TTag& tag, const TMQTTPublishState& state, uint32_t period)
{
    // Never due again unforced (no period, nearly every tag): the tag
    // need not be found in the schedule.
    const uint64_t due = NextDue(state, period);
    if (due != TMQTTPublishSchedule::kIdle && FSchedule.Holds(state.ScheduleSlot, tag))
        FSchedule.File(state.ScheduleSlot, due);
}

void TMQTTPublisher::Pass(uint64_t now, const IMQTTBrokers* brokers)
{
    for (const uint32_t slot : FSchedule.TakeDue(now, brokers)) {
        TTag& tag = FSchedule.Tag(slot);
        TMQTTPublishState& state = EditState(tag);
        IMQTTBroker* broker = brokers ? brokers->GetBroker(state.BrokerIndex) : nullptr;
        if (!broker)
            continue;
        const uint64_t due = NextDue(state, broker->PublishPeriod());
        if (due > now) {
            // Published on a change meanwhile.
            FSchedule.File(slot, due);
            continue;
        }
        if (!IsGoodQuality(tag.Quality())) {
            // Its change report publishes it when it turns Good; a quality
            // set without one is still seen, a little later.
            FSchedule.File(slot, now + TMQTTPublishSchedule::kQualityRecheck);
            continue;
        }
        if (!broker->Connected() || broker->Full()) {
            // Every attempt would be refused now; it stays due.
            state.LastAttemptTime = 0;
            FSchedule.Wait(slot, state.BrokerIndex);
            continue;
        }
        // The attempt files the tag again.
        Publish(tag, false, nullptr, now);
    }
}

// ---- a tag ----

namespace {
// TMQTTPublisher::SentWhenReady with the tag's binding already at hand:
// inline, for the report of a change, which has it.
[[gnu::always_inline]] inline bool SendPlainInteger(IMQTTBroker& broker, TTag& tag, TMQTTPublishState& state,
                                                    const TTagMQTTSettings& mqtt, const char* topic,
                                                    const Variant& value, uint64_t now)
{
    // Only a message that needs nothing on the way: QoS 0, not to be
    // confirmed on its own.
    if (mqtt.PubQos != 0 || state.Delivery.Suspicion != mqttsNone)
        return false;
    uint8_t payload[8];
    size_t length = 0;
    if (!TPublishMessage::PlainIntegerPayload(value, mqtt, payload, length))
        return false;
    TMQTTOutgoing message;
    message.Tag = &tag;
    message.Topic = topic;
    message.Payload = payload;
    message.Length = static_cast<int>(length);
    message.Retain = mqtt.Retain;
    message.TopicChecked = state.TopicPublishable;
    message.Value = &value;
    if (!broker.SendWhenReady(message))
        return false;
    state.TopicPublishable = true;
    state.Delivery.Unsent = false;
    state.LastPublishTime = now;
    state.LastAttemptTime = now;
    state.Published = true;
    state.Value = value;
    return true;
}
} // namespace

bool TMQTTPublisher::SentWhenReady(IMQTTBroker& broker, TTag& tag, TMQTTPublishState& state, const Variant& value,
                                   uint64_t now)
{
    const TTag::TMQTTBinding& binding = *tag.MQTT();
    return SendPlainInteger(broker, tag, state, binding.Shared.get()->Settings, binding.Topic.c_str(), value, now);
}

void TMQTTPublisher::TagChanged(TTag& tag, const Variant* value, uint64_t tick)
{
    if (!value) {
        // Its value could not be read: the forced publish finds nothing it can send.
        Publish(tag, true, nullptr, 0);
        return;
    }
    // Only a tag that can publish needs the comparison with the value last published.
    TTag::TMQTTBinding* binding = tag.MQTT();
    if (!binding)
        return;
    // MayPublish, read from the binding at hand.
    TMQTTPublishState& state = binding->Publish;
    const TTagMQTTSettings& mqtt = binding->Shared.get()->Settings;
    if (state.BrokerIndex == -1 || !mqtt.Publish || !IsGoodQuality(tag.Quality()))
        return;
    const bool changed = !IsStateValue(tag, value, state);
    if (!changed || state.Delivery.Held || !IsPlainInteger(value->VType())) {
        PublishAllowed(tag, state, changed, value, tick);
        return;
    }
    // Nearly every report: a changed register value of a tag not held back.
    // The forced publish of PublishAllowed and PublishTo, without their
    // questions already answered.
    uint32_t period = 0;
    IMQTTBroker* broker = BrokerAt(state.BrokerIndex, period);
    if (!broker)
        return;
    const uint64_t now = tick ? tick : TickCount64();
    if (!SendPlainInteger(*broker, tag, state, mqtt, binding->Topic.c_str(), *value, now))
        SendAsked(*broker, tag, state, value, now);
    Reschedule(tag, state, period);
}

void TMQTTPublisher::Publish(TTag& tag, bool force, const Variant* value, uint64_t tick)
{
    TMQTTPublishState* state = tag.MQTTPublishState();
    if (state && MayPublish(tag, *state))
        PublishAllowed(tag, *state, force, value, tick);
}

void TMQTTPublisher::PublishAllowed(TTag& tag, TMQTTPublishState& state, bool force, const Variant* value,
                                    uint64_t tick)
{
    uint32_t period = 0;
    IMQTTBroker* broker = BrokerAt(state.BrokerIndex, period);
    if (!broker)
        return;
    const uint64_t now = tick ? tick : TickCount64();
    if (!force && NextDue(state, period) > now)
        return;
    PublishTo(*broker, tag, state, value, now);
    Reschedule(tag, state, period);
}

void TMQTTPublisher::PublishTo(IMQTTBroker& broker, TTag& tag, const Variant* value, uint64_t now)
{
    PublishTo(broker, tag, EditState(tag), value, now);
}

void TMQTTPublisher::PublishTo(IMQTTBroker& broker, TTag& tag, TMQTTPublishState& state, const Variant* value,
                               uint64_t now)
{
    if (HeldBack(tag, state, value, now))
        return;
    // Only a plain integer can take the one-call way; any other value
    // goes the long way without looking.
    if (value && IsPlainInteger(value->VType()) && SentWhenReady(broker, tag, state, *value, now))
        return;
    SendAsked(broker, tag, state, value, now);
}

void TMQTTPublisher::SendAsked(IMQTTBroker& broker, TTag& tag, TMQTTPublishState& state, const Variant* value,
                               uint64_t now)
{
    switch (broker.Readiness(state.Delivery.Unsent)) {
    case TMQTTReadiness::NoClient: return;
    case TMQTTReadiness::Away:
        // A change made while the broker is away goes out once it is back.
        state.LastAttemptTime = 0;
        return;
    case TMQTTReadiness::Full:
        // The value the tag holds when there is room again goes out then.
        state.Delivery.Unsent = true;
        state.LastAttemptTime = 0;
        return;
    case TMQTTReadiness::Ready: break;
    }
    state.Delivery.Unsent = false;
    FMessage.Make(tag, value);
    if (!FMessage.Valid()) {
        // Another try would fail the same way until the value changes.
        state.LastAttemptTime = now;
        return;
    }
    TMQTTOutgoing message;
    message.Tag = &tag;
    message.Topic = tag.MQTT()->Topic.c_str();
    message.Payload = FMessage.Payload();
    message.Length = FMessage.Payloadlen();
    message.Qos = FMessage.Qos();
    message.Retain = FMessage.Retain();
    message.TopicChecked = state.TopicPublishable;
    message.Suspicion = state.Delivery.Suspicion;
    message.Value = &FMessage.Value();
    const TMQTTSendOutcome outcome = broker.Send(message);
    switch (outcome.Result) {
    case TMQTTSendResult::Later: state.LastAttemptTime = 0; return;
    case TMQTTSendResult::Sent: state.TopicPublishable = true; break;
    case TMQTTSendResult::Refused:
        // Counts as published; the tag logs the same refusal once.
        tag.SetLogString(outcome.Error);
        break;
    }
    state.LastPublishTime = now;
    state.LastAttemptTime = now;
    state.Published = true;
    state.Value = FMessage.Value();
}

bool TMQTTPublisher::HeldBack(TTag& tag, TMQTTPublishState& state, const Variant* value, uint64_t now)
{
    if (!state.Delivery.Held)
        return false;
    if (IsStateValue(tag, value, state)) {
        state.LastAttemptTime = now;
        return true;
    }
    // A new value is tried alone; one more loss for it holds it again.
    state.Delivery.Held = false;
    state.Delivery.Suspicion = mqttsAlone;
    state.Delivery.Losses = kLossesBeforeHold - 1;
    return false;
}

// ---- what a broker reports ----

void TMQTTPublisher::BrokerConnected(const TObjList<TTag>& tags)
{
    for (TTag* tag : tags) {
        TMQTTPublishState& state = EditState(*tag);
        if (!state.Delivery.Held)
            state.Value = Variant::Null();
    }
}

std::vector<TTag*> TMQTTPublisher::MessagesLost(const std::vector<void*>& told, const std::vector<void*>& cookies,
                                                void* blamed, uint32_t period)
{
    // The probe window the broker dropped the connection in: each of its
    // messages goes alone next, so that the one it dropped it for is found.
    for (void* cookie : told) {
        TMQTTPublishState& state = EditState(*static_cast<TTag*>(cookie));
        if (!state.Delivery.Held)
            state.Delivery.Suspicion = mqttsAlone;
    }
    std::vector<TTag*> held;
    for (void* cookie : cookies) {
        TTag& tag = *static_cast<TTag*>(cookie);
        TMQTTPublishState& state = EditState(tag);
        if (state.Delivery.Held)
            continue;
        state.Delivery.Suspicion = std::max(state.Delivery.Suspicion, mqttsProbe);
        // Counted once, however often the tag was under way.
        if (cookie == blamed) {
            blamed = nullptr;
            if (++state.Delivery.Losses >= kLossesBeforeHold) {
                HoldBack(tag, state);
                held.push_back(&tag);
                continue;
            }
        }
        // Its value then current goes out once the broker is back.
        state.LastAttemptTime = 0;
        Reschedule(tag, period);
    }
    return held;
}

void TMQTTPublisher::HoldBack(TTag& tag, TMQTTPublishState& state)
{
    state.Delivery.Held = true;
    state.Delivery.Losses = 0;
    try {
        state.Value = tag.Value();
    } catch (const std::exception&) {
        state.Value = Variant::Null();
    }
    state.LastAttemptTime = TickCount64();
}

void TMQTTPublisher::MessagesConfirmed(const std::vector<void*>& cookies)
{
    for (void* cookie : cookies) {
        TMQTTPublishState& state = EditState(*static_cast<TTag*>(cookie));
        if (state.Delivery.Held)
            continue;
        state.Delivery.Suspicion = mqttsNone;
        state.Delivery.Losses = 0;
    }
}

// ---- a received message ----

bool TMQTTPublisher::TakeEcho(TTag& tag, uint64_t now, uint64_t window)
{
    TMQTTPublishState* state = tag.MQTTPublishState();
    if (!state || !state->Published)
        return false;
    state->Published = false;
    return static_cast<int64_t>(now - state->LastPublishTime) < static_cast<int64_t>(window);
}

void TMQTTPublisher::TakeReceived(TTag& tag, const Variant& value) { EditState(tag).Value = value; }

// ---- state ----

const TMQTTPublishState& TMQTTPublisher::State(const TTag& tag)
{
    static const TMQTTPublishState none;
    const TMQTTPublishState* state = tag.MQTTPublishState();
    return state ? *state : none;
}

void TMQTTPublisher::ResetState(TTag& tag)
{
    if (TMQTTPublishState* state = tag.MQTTPublishState()) {
        state->LastPublishTime = 0;
        state->LastAttemptTime = 0;
        state->Published = false;
        state->Delivery = {};
    }
}

} // namespace quarn
