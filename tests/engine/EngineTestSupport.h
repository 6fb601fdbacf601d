#pragma once
// Stand-ins that the engine tests share: a recording subscriber, brokers that
// publish like the MQTT client's do, and a scoped program setting.
#include "engine/MQTTBrokerLink.h"
#include "engine/SimpleTag.h"
#include "foundation/AppSettings.h"
#include "platform/Clock.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::test {

struct DataChange {
    Variant Value;
    uint16_t Quality;
    FILETIME TimeStamp;
};

class RecordingSubscriber : public TSubscriptionEvent {
public:
    void OnDataChange(const Variant& value, uint16_t quality, const FILETIME& timeStamp) override
    {
        Changes.push_back({value, quality, timeStamp});
        if (Throw)
            throw std::runtime_error("the client is gone");
    }
    std::vector<DataChange> Changes;
    bool Throw = false;
};

// Answers the publisher like the MQTT client's broker: takes messages while
// connected and not full; a refused message leaves the tag as it was, one
// refused for good counts as published.
class FakeBroker : public IMQTTBroker {
public:
    explicit FakeBroker(uint32_t period) : Period(period) {}
    uint32_t PublishPeriod() const override { return Period; }
    bool Connected() const override { return IsConnected; }
    bool Full() const override { return IsConnected && (TooMuchUnsent || RoomLeft <= 0); }
    int64_t Room() const override { return Full() ? 0 : RoomLeft; }
    TMQTTReadiness Readiness(bool) override
    {
        ++Attempts;
        if (!IsConnected)
            return TMQTTReadiness::Away;
        return Full() ? TMQTTReadiness::Full : TMQTTReadiness::Ready;
    }
    TMQTTSendOutcome Send(const TMQTTOutgoing& message) override
    {
        if (Refuse)
            return {TMQTTSendResult::Later, {}};
        if (RefuseForGood)
            return {TMQTTSendResult::Refused, "refused for good"};
        Published.push_back(*message.Value);
        PublishedTags.push_back(message.Tag);
        if (RoomLeft != INT64_MAX)
            --RoomLeft;
        return {};
    }
    uint32_t Period;
    bool IsConnected = true;
    bool Refuse = false;        // a refusal that may pass (no connection, no memory)
    bool RefuseForGood = false; // a topic the library cannot publish to: counts as published
    bool TooMuchUnsent = false;
    int64_t RoomLeft = INT64_MAX; // messages it takes before it is full
    int Attempts = 0;
    std::vector<Variant> Published;
    std::vector<const TTag*> PublishedTags;
};

// Installs a broker list for the lifetime of the object; writes down the
// polling thread's calls.
class FakeBrokers : public IMQTTBrokers {
public:
    FakeBrokers() { SetMQTTBrokers(this); }
    ~FakeBrokers() override { SetMQTTBrokers(nullptr); }
    IMQTTBroker* GetBroker(int index) const override
    {
        return index >= 0 && index < static_cast<int>(Brokers.size()) ? Brokers[static_cast<size_t>(index)].get()
                                                                        : nullptr;
    }
    void Start() override { Calls.push_back("Start"); }
    void Loop() override
    {
        Calls.push_back("Loop");
        Loops.fetch_add(1);
        if (ThrowInLoop)
            throw std::runtime_error("broker gone");
    }
    void Stop() override { Calls.push_back("Stop"); }
    // Read Calls only while the polling thread is not running; Loops at any time.
    std::vector<std::string> Calls;
    std::atomic<int> Loops{0};
    bool ThrowInLoop = false;
    FakeBroker& Add(uint32_t period)
    {
        Brokers.push_back(std::make_unique<FakeBroker>(period));
        return *Brokers.back();
    }
    std::vector<std::unique_ptr<FakeBroker>> Brokers;
};

// Sets "failaction" for the lifetime of the object.
class ScopedFailAction {
public:
    explicit ScopedFailAction(uint8_t value) : FOld(AppSettings().failaction.load())
    {
        AppSettings().failaction = value;
    }
    ~ScopedFailAction() { AppSettings().failaction = FOld; }

private:
    uint8_t FOld;
};

// Counts how many tags of this class are alive, to see what lists free.
class CountedTag : public TSimpleTag {
public:
    CountedTag() { ++Alive; }
    ~CountedTag() override { --Alive; }
    static inline std::atomic<int> Alive{0};
};

} // namespace quarn::test
