// The publish schedule visits only the tags that may publish now, and
// publishes exactly what a check of every tag on every pass would.
#include "engine/MQTTPublisher.h"
#include "engine/TagQuality.h"
#include "engine/TagRefs.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

namespace {

using test::FakeBroker;
using test::FakeBrokers;

// Tags bound to the fake brokers, all Good, each with its own value.
class TTagSet {
public:
    TSimpleTag& Add(const std::string& name, int brokerIndex)
    {
        auto tag = std::make_unique<TSimpleTag>();
        tag->SetvType(VT_I4);
        tag->SetFullName("Dev.G." + name);
        tag->SetValue(Variant(static_cast<int>(FTags.size())));
        tag->SetQuality(OPC_QUALITY_GOOD);
        tag->UpdateOnChange(); // settled before it publishes anywhere
        tag->SetMQTTPublish(true);
        tag->SetMQTTDataType(VT_I4);
        tag->SetMQTTBrokerIndex(brokerIndex);
        FList.Add(tag.get());
        FTags.push_back(std::move(tag));
        return *FTags.back();
    }
    TSimpleTag& operator[](size_t index) { return *FTags[index]; }
    size_t Size() const { return FTags.size(); }
    const TTagRefs& List() const { return FList; }
    // What a driver does: a new value, reported.
    void Change(size_t index, int value)
    {
        FTags[index]->SetValue(Variant(value));
        FTags[index]->UpdateOnChange();
    }
    void SetGood(size_t index, bool good)
    {
        FTags[index]->SetQuality(good ? OPC_QUALITY_GOOD : OPC_QUALITY_BAD);
        FTags[index]->UpdateOnChange();
    }
    // Indexes of the published tags, in publishing order.
    std::vector<size_t> Indexes(const FakeBroker& broker) const
    {
        std::vector<size_t> indexes;
        for (const TTag* tag : broker.PublishedTags)
            for (size_t i = 0; i < FTags.size(); ++i)
                if (FTags[i].get() == tag)
                    indexes.push_back(i);
        return indexes;
    }

private:
    std::vector<std::unique_ptr<TSimpleTag>> FTags;
    TTagRefs FList;
};

class PublishSchedule : public testing::Test {
protected:
    PublishSchedule() { SetMQTTPublisher(&Publisher); }

    void Start() { Publisher.Reset(Tags.List()); }
    void Pass() { Publisher.Pass(Clock.TickCount64(), &Brokers); }
    uint64_t Visits() const { return Publisher.Schedule().Visits(); }
    // Values of the tag's MQTT data type no payload carries, or again the tag's own.
    static void MakeUnfit(TTag& tag, bool unfit) { tag.SetMQTTDataType(unfit ? VT_EMPTY : VT_I4); }
    void PassesOver(int ms)
    {
        for (int t = 0; t < ms; t += 10) {
            Clock.Advance(10);
            Pass();
        }
    }

    ManualClock Clock;
    ScopedProcessClock UseClock{Clock};
    FakeBrokers Brokers;
    TTagSet Tags;
    TMQTTPublisher Publisher;
};

} // namespace

TEST_F(PublishSchedule, APassWithNothingDueVisitsNoTag)
{
    FakeBroker& broker = Brokers.Add(0);
    for (int i = 0; i < 1000; ++i)
        Tags.Add("T" + std::to_string(i), 0);
    Start();
    Pass();
    ASSERT_EQ(broker.Published.size(), 1000u);
    EXPECT_EQ(Tags.Indexes(broker)[0], 0u);
    EXPECT_EQ(Tags.Indexes(broker)[999], 999u);
    EXPECT_EQ(Visits(), 1000u);

    PassesOver(1000);
    EXPECT_EQ(Visits(), 1000u);
    EXPECT_EQ(broker.Published.size(), 1000u);

    // A change goes out when it is reported, not by a visit.
    Tags.Change(500, -1);
    PassesOver(100);
    EXPECT_EQ(broker.Published.size(), 1001u);
    EXPECT_EQ(broker.Published.back(), Variant(-1));
    EXPECT_EQ(Visits(), 1000u);
}

TEST_F(PublishSchedule, UnchangedValuesComeBackEveryPeriodCountedFromTheirLastPublish)
{
    FakeBroker& broker = Brokers.Add(500);
    for (const char* name : {"A", "B", "C"})
        Tags.Add(name, 0);
    Start();
    Pass();
    ASSERT_EQ(broker.Published.size(), 3u);

    Clock.Advance(300);
    Tags.Change(1, 42); // B goes out now, and next 500 ms from now
    Pass();
    Clock.Advance(199);
    Pass();
    EXPECT_EQ(Tags.Indexes(broker), (std::vector<size_t>{0, 1, 2, 1}));
    Clock.Advance(1);
    Pass();
    EXPECT_EQ(Tags.Indexes(broker), (std::vector<size_t>{0, 1, 2, 1, 0, 2}));
    Clock.Advance(299);
    Pass();
    EXPECT_EQ(broker.Published.size(), 6u);
    Clock.Advance(1);
    Pass();
    EXPECT_EQ(Tags.Indexes(broker), (std::vector<size_t>{0, 1, 2, 1, 0, 2, 1}));
    EXPECT_EQ(broker.Published.back(), Variant(42));
}

TEST_F(PublishSchedule, TagsOfABrokerThatIsNotConnectedWaitUnvisitedUntilItIs)
{
    FakeBroker& down = Brokers.Add(0);
    FakeBroker& up = Brokers.Add(0);
    down.IsConnected = false;
    for (int i = 0; i < 4; ++i)
        Tags.Add("T" + std::to_string(i), i % 2);
    Start();
    Pass();
    EXPECT_EQ(Tags.Indexes(up), (std::vector<size_t>{1, 3}));
    const uint64_t visits = Visits();
    PassesOver(500);
    EXPECT_EQ(Visits(), visits);
    EXPECT_TRUE(down.Published.empty());

    down.IsConnected = true;
    Pass();
    EXPECT_EQ(Tags.Indexes(down), (std::vector<size_t>{0, 2}));
    PassesOver(100);
    EXPECT_EQ(down.Published.size(), 2u);
}

TEST_F(PublishSchedule, APublishThatMayGoOutLaterIsTriedOnEveryPassUntilItDoes)
{
    FakeBroker& broker = Brokers.Add(0);
    Tags.Add("A", 0);
    Tags.Add("B", 0);
    // Never published and refused for now (no memory): tried again on every pass.
    broker.Refuse = true;
    Start();
    for (int pass = 0; pass < 5; ++pass)
        Pass();
    EXPECT_EQ(broker.Attempts, 10);
    broker.Refuse = false;
    Pass();
    EXPECT_EQ(Tags.Indexes(broker), (std::vector<size_t>{0, 1}));

    // A change while too much waits unsent: the tag stays due and goes
    // out, with the value then current, once there is room. Until then no
    // pass tries it: every try would be refused.
    broker.TooMuchUnsent = true;
    Tags.Change(1, 77);
    for (int pass = 0; pass < 5; ++pass)
        Pass();
    EXPECT_EQ(broker.Attempts, 12 + 1);
    EXPECT_EQ(TMQTTPublisher::State(Tags[1]).LastAttemptTime, 0u);
    Tags.Change(1, 78); // a change still tries at once
    EXPECT_EQ(broker.Attempts, 12 + 2);
    broker.TooMuchUnsent = false;
    Pass();
    EXPECT_EQ(Tags.Indexes(broker), (std::vector<size_t>{0, 1, 1}));
    EXPECT_EQ(broker.Published.back(), Variant(78));
    const int attempts = broker.Attempts;
    PassesOver(200);
    EXPECT_EQ(broker.Attempts, attempts);
}

// A value the payload cannot carry, and a topic the library refuses for
// good, cost one attempt each: the first is tried again at the tag's next
// change or publish period, the second counts as published.
TEST_F(PublishSchedule, TagsThatCannotBePublishedAreTriedAtTheirNextChangeOrPeriodOnly)
{
    FakeBroker& unfit = Brokers.Add(0);
    FakeBroker& unfitPeriodic = Brokers.Add(250);
    FakeBroker& refusing = Brokers.Add(0);
    refusing.RefuseForGood = true;
    for (int i = 0; i < 300; ++i)
        MakeUnfit(Tags.Add("T" + std::to_string(i), i % 3), i % 3 != 2);
    Start();
    Pass();
    EXPECT_EQ(unfit.Attempts + unfitPeriodic.Attempts + refusing.Attempts, 300);
    EXPECT_EQ(Visits(), 300u);
    PassesOver(240);
    EXPECT_EQ(Visits(), 300u) << "nothing is due before the period";
    PassesOver(20);
    EXPECT_EQ(unfitPeriodic.Attempts, 200);
    EXPECT_EQ(unfit.Attempts, 100);
    EXPECT_EQ(refusing.Attempts, 100);
    EXPECT_TRUE(VarSameValue(TMQTTPublisher::State(Tags[2]).Value, Tags[2].Value())) << "a refusal for good counts as published";
    EXPECT_FALSE(VarSameValue(TMQTTPublisher::State(Tags[0]).Value, Tags[0].Value())) << "a value that did not fit was never published";

    // A change tries once more, at once; then nothing until the next one.
    Tags.Change(0, 1000);
    Tags.Change(2, 1000);
    EXPECT_EQ(unfit.Attempts, 101);
    EXPECT_EQ(refusing.Attempts, 101);
    PassesOver(1000);
    EXPECT_EQ(unfit.Attempts, 101);
    EXPECT_EQ(refusing.Attempts, 101);
    MakeUnfit(Tags[0], false);
    Tags.Change(0, 1001);
    EXPECT_EQ(Tags.Indexes(unfit), (std::vector<size_t>{0}));
}

// While a broker is full its due tags wait unvisited; when it has room again
// only as many go back to be tried as it can take, the others wait on.
TEST_F(PublishSchedule, TagsWaitingForRoomAreTakenOnlyAsManyAsTheBrokerHasRoomFor)
{
    FakeBroker& broker = Brokers.Add(0);
    broker.RoomLeft = 0;
    for (int i = 0; i < 100; ++i)
        Tags.Add("T" + std::to_string(i), 0);
    Start();
    Pass();
    EXPECT_EQ(broker.Attempts, 0);
    EXPECT_EQ(Visits(), 100u);
    PassesOver(500);
    EXPECT_EQ(Visits(), 100u) << "a full broker's tags are not visited";

    broker.RoomLeft = 30;
    Pass();
    EXPECT_EQ(broker.Published.size(), 30u);
    EXPECT_EQ(Visits(), 130u);
    EXPECT_EQ(Tags.Indexes(broker).front(), 0u);
    EXPECT_EQ(Tags.Indexes(broker).back(), 29u);
    PassesOver(100);
    EXPECT_EQ(Visits(), 130u);
    broker.RoomLeft = INT64_MAX;
    Pass();
    EXPECT_EQ(broker.Published.size(), 100u);
    EXPECT_EQ(Tags.Indexes(broker).back(), 99u);
    EXPECT_EQ(broker.Attempts, 100);
}

// A change made while the broker is away stays due: it goes out, with the
// value then current, once the broker is back; a tag that did not change
// meanwhile is not published again (period 0).
TEST_F(PublishSchedule, AChangeWhileTheBrokerIsAwayGoesOutWhenItIsBack)
{
    FakeBroker& broker = Brokers.Add(0);
    Tags.Add("Moved", 0);
    Tags.Add("Still", 0);
    Start();
    Pass();
    ASSERT_EQ(broker.Published.size(), 2u);
    broker.IsConnected = false;
    Tags.Change(0, 41);
    Tags.Change(0, 42);
    PassesOver(500);
    EXPECT_EQ(broker.Published.size(), 2u);
    broker.IsConnected = true;
    Pass();
    EXPECT_EQ(Tags.Indexes(broker), (std::vector<size_t>{0, 1, 0}));
    EXPECT_EQ(broker.Published.back(), Variant(42));
    PassesOver(500);
    EXPECT_EQ(broker.Published.size(), 3u);
}

TEST_F(PublishSchedule, ATagWithoutGoodQualityIsLookedAtRarelyAndGoesOutWhenItTurnsGood)
{
    FakeBroker& broker = Brokers.Add(0);
    Tags.Add("A", 0);
    Tags.Add("B", 0);
    Tags.SetGood(0, false);
    Tags.SetGood(1, false);
    Start();
    Pass();
    EXPECT_EQ(Visits(), 2u);
    PassesOver(TMQTTPublishSchedule::kQualityRecheck - 10);
    EXPECT_EQ(Visits(), 2u);
    EXPECT_TRUE(broker.Published.empty());

    // Reported Good: out at once.
    Tags.SetGood(0, true);
    EXPECT_EQ(Tags.Indexes(broker), (std::vector<size_t>{0}));
    // Set Good without a report: out at the next look.
    Tags[1].SetQuality(OPC_QUALITY_GOOD);
    PassesOver(10);
    EXPECT_EQ(Tags.Indexes(broker), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(Visits(), 4u);
    PassesOver(3000);
    EXPECT_EQ(Visits(), 4u);
    EXPECT_EQ(broker.Published.size(), 2u);
}

// The schedule against the rule it replaces (every tag checked unforced on
// every pass), under one random run of changes, quality changes, broker
// connections and refusals: both publish the same tags in the same order.
TEST_F(PublishSchedule, PublishesExactlyWhatACheckOfEveryTagOnEveryPassWould)
{
    constexpr size_t kTags = 40;
    constexpr int kBrokerKinds = 2; // periods 0 and 250
    // Brokers 0 and 1 serve the tags checked in full, 2 and 3 the scheduled ones.
    for (int copy = 0; copy < 2; ++copy) {
        Brokers.Add(0);
        Brokers.Add(250);
    }
    TTagSet full;
    for (size_t i = 0; i < kTags; ++i) {
        full.Add("F" + std::to_string(i), static_cast<int>(i % kBrokerKinds));
        Tags.Add("S" + std::to_string(i), static_cast<int>(kBrokerKinds + i % kBrokerKinds));
    }
    Start();

    std::mt19937 rng(20261214);
    const auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    for (int step = 0; step < 3000; ++step) {
        Clock.Advance(rng() % 40);
        if (chance(30)) {
            const size_t index = rng() % kTags;
            const int value = static_cast<int>(rng() % 5);
            full.Change(index, value);
            Tags.Change(index, value);
        }
        if (chance(5)) {
            const size_t index = rng() % kTags;
            const bool good = chance(60);
            full.SetGood(index, good);
            Tags.SetGood(index, good);
        }
        if (chance(3)) {
            const int kind = static_cast<int>(rng() % kBrokerKinds);
            const bool connected = chance(60);
            Brokers.Brokers[static_cast<size_t>(kind)]->IsConnected = connected;
            Brokers.Brokers[static_cast<size_t>(kBrokerKinds + kind)]->IsConnected = connected;
        }
        if (chance(3)) {
            const int kind = static_cast<int>(rng() % kBrokerKinds);
            bool FakeBroker::*flag = chance(50) ? &FakeBroker::Refuse : &FakeBroker::TooMuchUnsent;
            const bool on = chance(40);
            Brokers.Brokers[static_cast<size_t>(kind)].get()->*flag = on;
            Brokers.Brokers[static_cast<size_t>(kBrokerKinds + kind)].get()->*flag = on;
        }
        for (size_t i = 0; i < kTags; ++i)
            Publisher.Publish(full[i], false);
        Pass();
        for (int kind = 0; kind < kBrokerKinds; ++kind) {
            const FakeBroker& checked = *Brokers.Brokers[static_cast<size_t>(kind)];
            const FakeBroker& scheduled = *Brokers.Brokers[static_cast<size_t>(kBrokerKinds + kind)];
            ASSERT_EQ(checked.Published.size(), scheduled.Published.size()) << "step " << step << ", broker " << kind;
            if (step % 100 == 99) {
                ASSERT_EQ(full.Indexes(checked), Tags.Indexes(scheduled)) << "step " << step << ", broker " << kind;
                ASSERT_EQ(checked.Published, scheduled.Published) << "step " << step;
            }
        }
    }
    EXPECT_GT(Brokers.Brokers[0]->Published.size(), 100u);
    EXPECT_GT(Brokers.Brokers[1]->Published.size(), 100u);
}

} // namespace quarn
