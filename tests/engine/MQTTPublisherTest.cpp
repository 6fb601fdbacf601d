// A tag's change report reaches the publisher, which publishes changed
// values at once and unchanged ones by its broker's publish period.
#include "engine/MQTTBrokerLink.h"
#include "engine/MQTTPublisher.h"
#include "engine/SimpleTag.h"
#include "engine/TagQuality.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace quarn {

namespace {

std::unique_ptr<TSimpleTag> MakeTag(VARTYPE type)
{
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetvType(type);
    tag->SetFullName("Dev.G.T");
    tag->SetQuality(OPC_QUALITY_GOOD);
    return tag;
}

// A tag whose last report was Value, so that the next change test compares with it.
std::unique_ptr<TSimpleTag> SettledTag(VARTYPE type, const Variant& value)
{
    auto tag = MakeTag(type);
    tag->SetValue(value);
    tag->UpdateOnChange();
    return tag;
}

class Publisher : public testing::Test {
protected:
    Publisher() { SetMQTTPublisher(&FPublisher); }
    void Publish(TTag& tag, bool force) { FPublisher.Publish(tag, force); }
    TMQTTPublisher& PublisherUnderTest() { return FPublisher; }

    ManualClock Clock;
    ScopedProcessClock UseClock{Clock};
    test::FakeBrokers Brokers;

private:
    TMQTTPublisher FPublisher;
};

} // namespace

TEST_F(Publisher, AChangeAtAGivenMomentPublishesItsValueAtThatTick)
{
    test::FakeBroker& broker = Brokers.Add(1000);
    auto tag = SettledTag(VT_UI2, Variant(5));
    tag->SetMQTTPublish(true);
    tag->SetMQTTBrokerIndex(0);
    const uint64_t answerTick = Clock.TickCount64() - 30;

    tag->SetValue(Variant(6));
    tag->UpdateOnChange(Clock.UnixTimeMs() - 30, answerTick);
    ASSERT_EQ(broker.Published.size(), 1u);
    EXPECT_EQ(broker.Published[0], Variant(static_cast<unsigned short>(6)));
    EXPECT_EQ(TMQTTPublisher::State(*tag).Value, Variant(static_cast<unsigned short>(6)));
    EXPECT_EQ(TMQTTPublisher::State(*tag).LastAttemptTime, answerTick);
    // The period counts from that tick, not from the clock.
    Clock.Advance(969);
    Publish(*tag, false);
    EXPECT_EQ(broker.Published.size(), 1u);
    Clock.Advance(1);
    Publish(*tag, false);
    EXPECT_EQ(broker.Published.size(), 2u);
}

TEST_F(Publisher, PublishesChangesAtOnceAndUnchangedValuesByTheBrokersPeriod)
{
    test::FakeBroker& once = Brokers.Add(0);
    test::FakeBroker& periodic = Brokers.Add(1000);

    auto tag = MakeTag(VT_UI2);
    tag->SetMQTTPublish(true);
    tag->SetMQTTBrokerIndex(0);
    Publish(*tag, false); // never published: goes out
    Publish(*tag, false); // period 0: never again unforced
    Clock.Advance(100000);
    Publish(*tag, false);
    EXPECT_EQ(once.Published.size(), 1u);
    tag->SetValue(Variant(3));
    tag->UpdateOnChange(); // a changed value is forced out
    EXPECT_EQ(once.Published.size(), 2u);

    tag->SetMQTTBrokerIndex(1);
    Publish(*tag, true);
    Clock.Advance(999);
    Publish(*tag, false);
    EXPECT_EQ(periodic.Published.size(), 1u);
    Clock.Advance(1);
    Publish(*tag, false);
    EXPECT_EQ(periodic.Published.size(), 2u);
}

// A device's step reports its changes inside one held scope: each still
// goes to its own tag's broker, under that broker's period, and a later
// step finds the brokers installed then.
TEST_F(Publisher, ChangesOfOneStepGoToEachTagsOwnBroker)
{
    test::FakeBroker& once = Brokers.Add(0);
    test::FakeBroker& periodic = Brokers.Add(1000);
    struct Bound {
        int BrokerIndex;
        test::FakeBroker* Broker;
    };
    const Bound bindings[] = {{0, &once}, {1, &periodic}, {1, &periodic}, {0, &once}};
    std::vector<std::unique_ptr<TSimpleTag>> tags;
    for (const Bound& bound : bindings) {
        auto& tag = *tags.emplace_back(SettledTag(VT_UI2, Variant(static_cast<unsigned short>(1))));
        tag.SetMQTTPublish(true);
        tag.SetMQTTBrokerIndex(bound.BrokerIndex);
    }
    const uint64_t tick = Clock.TickCount64();
    {
        const THeldPublishes held;
        for (auto& tag : tags) {
            tag->SetValue(Variant(static_cast<unsigned short>(2)));
            tag->UpdateOnChange(Clock.UnixTimeMs(), tick);
        }
    }
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(bindings[i].Broker->PublishedTags.size(), 2u) << i;
        EXPECT_EQ(TMQTTPublisher::State(*tags[i]).LastAttemptTime, tick) << i;
    }
    // The periodic broker's tags are due again after its period, the other's never.
    Clock.Advance(1000);
    for (auto& tag : tags)
        Publish(*tag, false);
    EXPECT_EQ(once.Published.size(), 2u);
    EXPECT_EQ(periodic.Published.size(), 4u);

    // Another list in place of the first: the next step publishes through it.
    auto replaced = std::make_unique<test::FakeBrokers>();
    test::FakeBroker& other = replaced->Add(0);
    replaced->Add(0);
    {
        const THeldPublishes held;
        tags[0]->SetValue(Variant(static_cast<unsigned short>(3)));
        tags[0]->UpdateOnChange(Clock.UnixTimeMs(), Clock.TickCount64());
    }
    EXPECT_EQ(other.Published, std::vector<Variant>{Variant(static_cast<unsigned short>(3))});
    EXPECT_EQ(once.Published.size(), 2u);
}

TEST_F(Publisher, PublishesNothingWithoutGoodQualityABrokerOrPublishing)
{
    test::FakeBroker& broker = Brokers.Add(0);
    auto tag = MakeTag(VT_UI2);
    tag->SetMQTTBrokerIndex(0);
    Publish(*tag, true); // publishing off
    tag->SetMQTTPublish(true);
    tag->SetQuality(OPC_QUALITY_UNCERTAIN);
    Publish(*tag, true);
    tag->SetQuality(OPC_QUALITY_GOOD);
    tag->SetMQTTBrokerIndex(-1);
    Publish(*tag, true);
    tag->SetMQTTBrokerIndex(5); // no such broker
    Publish(*tag, true);
    EXPECT_TRUE(broker.Published.empty());
}

TEST_F(Publisher, AValueEqualToTheLastPublishedOneWaitsForThePeriod)
{
    // A value that went back to what MQTT last saw is not forced out again.
    test::FakeBroker& broker = Brokers.Add(60000);
    auto tag = SettledTag(VT_UI2, Variant(1));
    tag->SetMQTTPublish(true);
    tag->SetMQTTBrokerIndex(0);
    Publish(*tag, true);
    TMQTTPublisher::EditState(*tag).Value = Variant(2); // as if MQTT had written 2 to the tag
    tag->SetValue(Variant(2));
    tag->UpdateOnChange();
    EXPECT_EQ(broker.Published.size(), 1u);
}

TEST_F(Publisher, AReportedValueIsAChangeExactlyWhenItDiffersFromTheLastPublishedOne)
{
    // The value MQTT last saw against a reported one: integers of one type
    // and of two types, and numbers that differ only beyond 32 bits.
    struct Case {
        Variant Last;
        Variant Reported;
        bool Published;
    };
    const Case cases[] = {
        {Variant(static_cast<unsigned short>(5)), Variant(static_cast<unsigned short>(5)), false},
        {Variant(static_cast<unsigned short>(5)), Variant(static_cast<unsigned short>(6)), true},
        {Variant(static_cast<signed char>(-1)), Variant(static_cast<signed char>(-1)), false},
        {Variant(static_cast<short>(-2)), Variant(static_cast<short>(2)), true},
        {Variant(UINT_MAX), Variant(UINT_MAX), false},
        {Variant(-1), Variant(UINT_MAX), true},
        {Variant(7), Variant(static_cast<unsigned short>(7)), false},
        {Variant(0LL), Variant(0x100000000LL), true},
        {Variant(static_cast<long long>(INT64_MIN)), Variant(static_cast<long long>(INT64_MIN)), false},
        {Variant(2.0), Variant(static_cast<unsigned short>(2)), false},
        {Variant("3"), Variant(3), false},
        {Variant::Null(), Variant(0), true},
    };
    test::FakeBroker& broker = Brokers.Add(60000);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << VarToStr(c.Last) << " then " << VarToStr(c.Reported));
        auto tag = SettledTag(VT_UI2, Variant(1));
        tag->SetMQTTPublish(true);
        tag->SetMQTTDataType(VT_R8); // a payload that carries every one of these values
        tag->SetMQTTBrokerIndex(0);
        Publish(*tag, true); // the period starts: only a change goes out now
        TMQTTPublisher::EditState(*tag).Value = c.Last;
        const size_t before = broker.Published.size();
        PublisherUnderTest().TagChanged(*tag, &c.Reported, Clock.TickCount64());
        EXPECT_EQ(broker.Published.size() - before, c.Published ? 1u : 0u);
    }
}

} // namespace quarn
