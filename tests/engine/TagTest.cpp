/*
 * Checks how an engine tag stores, converts, scales, compares, reports and shows its value. Many
 * tests bring a tag to a state whose value and quality are already reported, change one thing,
 * then look at the tag and at what a recording subscriber received. Value tables drive the
 * scaling, change and polled-report tests, with a manual clock wherever time stamps matter. The
 * last groups cover access from two threads, the memory blocks tags live in, the reference count,
 * and the flag that system tags derive from their value. Tests that replace the process clock or
 * the fail action do so through scoped objects, which must live as long as the tags' calls depend
 * on them.
 */
#include "engine/MQTTPublisher.h"
#include "engine/SimpleTag.h"
#include "engine/TagQuality.h"
#include "foundation/SmallBlocks.h"
#include "tests/engine/EngineTestSupport.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quarn {

using test::FakeBrokers;
using test::RecordingSubscriber;
using test::ScopedFailAction;

namespace {

// The non-finite numbers for the change tests. NaN differs from itself under plain comparison, so
// a change test built on that alone would report a resting NaN on every pass.
const double kNaN = std::nan("");
const double kInf = HUGE_VAL;

// The quality is set to good here because a new tag starts with quality 0, which counts as bad and
// would bring the fail action into play. Several expected error texts contain the default full
// name, so changing it breaks those tests.
std::unique_ptr<TSimpleTag> MakeTag(VARTYPE type, const char* fullName = "Dev.G.T")
{
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetvType(type);
    tag->SetFullName(fullName);
    tag->SetQuality(OPC_QUALITY_GOOD);
    return tag;
}

// A tag whose last report was Value, so that the next change test compares with it.
std::unique_ptr<TSimpleTag> SettledTag(VARTYPE type, const Variant& value)
{
    // The new tag's old quality is still 0 while its quality is good, so UpdateOnChange has a
    // change to report even when the value equals the type's zero. That report copies value and
    // quality into their old counterparts.
    auto tag = MakeTag(type);
    tag->SetValue(value);
    tag->UpdateOnChange();
    return tag;
}

} // namespace

// ---- values ----

TEST(Tag, StartsAsAWordTagWithDefaults)
{
    TSimpleTag tag;
    EXPECT_EQ(tag.Name(), "Тег");
    EXPECT_EQ(tag.vType(), VT_UI2);
    EXPECT_EQ(tag.Value(), Variant(static_cast<unsigned short>(0)));
    EXPECT_EQ(tag.Quality(), 0);
    EXPECT_EQ(tag.GetPeriod(0), 1000u);
    EXPECT_EQ(tag.GetPeriod(1), 1000u);
    EXPECT_EQ(tag.AccessType(), atFull);
    EXPECT_EQ(tag.MQTTBrokerIndex(), -1);
    EXPECT_EQ(tag.MQTTDataType(), VT_UI2);
    EXPECT_EQ(tag.MQTTDataFormat(), mqttdfLSB);
    EXPECT_EQ(tag.MQTTPoints(), 6);
    // Only the period indexes 0 and 1 exist; the next one is refused with an exception instead of
    // returning a default.
    EXPECT_THROW(tag.GetPeriod(2), EListError);
}

// SetValue converts to the tag's type before it replaces anything. The text "12" becomes the Word
// 12; 70000 is above the Word limit of 65535 and "abc" is no number, so both throw and 12 stays.
// Null needs no conversion and is stored as Null whatever the type.
TEST(Tag, StoresValuesInItsTypeAndKeepsTheOldValueOnAFailedConversion)
{
    auto tag = MakeTag(VT_UI2);
    tag->SetValue(Variant("12"));
    EXPECT_EQ(tag->Value(), Variant(static_cast<unsigned short>(12)));
    EXPECT_THROW(tag->SetValue(Variant(70000)), EVariantOverflowError);
    EXPECT_THROW(tag->SetValue(Variant("abc")), EVariantTypeCastError);
    EXPECT_EQ(tag->Value(), Variant(static_cast<unsigned short>(12)));
    tag->SetValue(Variant::Null());
    EXPECT_TRUE(tag->Value().IsNull());
}

// SetvType throws the old contents away instead of converting them: the 7 set before the switch
// must not turn up as "7" or 7.0. The old value is reset along with the value, so that the next
// change test compares two values of the same type.
TEST(Tag, ChangingTheTypeResetsValueAndOldValueToItsZero)
{
    const struct {
        VARTYPE Type;
        Variant Zero;
    } cases[] = {{VT_BSTR, Variant("")},
                 {VT_BOOL, Variant(false)},
                 {VT_R8, Variant(0.0)},
                 {VT_DATE, Variant::FromDateTime(0)},
                 {VT_I8, Variant(0LL)}};
    for (const auto& c : cases) {
        auto tag = MakeTag(VT_UI2);
        tag->SetValue(Variant(7));
        tag->SetvType(c.Type);
        EXPECT_EQ(tag->Value(), c.Zero) << c.Type;
        EXPECT_EQ(tag->OldValue(), c.Zero) << c.Type;
    }
}

// ---- scaling ----

struct ScaleCase {
    // Names the row in test output through PrintTo; it takes no part in the check.
    const char* What;
    Variant Raw, MinRaw, MaxRaw, MinEu, MaxEu;
    // Whether the result is clamped to the engineering range.
    bool Bounds;
    Variant Expected;
};

// googletest finds this overload by argument lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.What; }

class TagScaling : public testing::TestWithParam<ScaleCase> {};

// The raw value is stored as it came and scaled when it is read. The result is MinEu + (raw -
// MinRaw) * (MaxEu - MinEu) / (MaxRaw - MinRaw): 500 in 0..1000 onto 0..100 gives 50.
TEST_P(TagScaling, ReadsTheEngineeringValue)
{
    const ScaleCase& c = GetParam();
    auto tag = MakeTag(VT_UI2);
    tag->SetEnableScale(true);
    tag->SetEnableBounds(c.Bounds);
    tag->SetMinRaw(c.MinRaw);
    tag->SetMaxRaw(c.MaxRaw);
    tag->SetMinEu(c.MinEu);
    tag->SetMaxEu(c.MaxEu);
    tag->SetValue(c.Raw);
    // The announced type is Real whenever scaling is switched on. This holds even for the rows
    // whose value is handed out unscaled or as Null.
    EXPECT_EQ(tag->OPCType(), VT_R8);
    EXPECT_EQ(tag->Value(), c.Expected);
}

// Typed as unsigned short, so that rows that read unscaled expect a Word, the type the tag stores,
// and not an int.
const unsigned short k500 = 500, k2000 = 2000, k250 = 250;

// With a falling range the formula still holds: 250 in 0..1000 onto 100..0 gives 100 - 25 = 75.
// Raw 2000 gives -100 there, and clamping must order the two bounds first, so the result is 0, the
// lower one, although it is MaxEu. Bounds that allow no calculation, equal raw ones or a text such
// as "low", do not throw on reading; the raw value is passed through.
INSTANTIATE_TEST_SUITE_P(
    Table, TagScaling,
    testing::Values(
        ScaleCase{"middle", Variant(k500), Variant(0), Variant(1000), Variant(0), Variant(100), false, Variant(50.0)},
        ScaleCase{"above, clamped", Variant(k2000), Variant(0), Variant(1000), Variant(0), Variant(100), true,
                  Variant(100.0)},
        ScaleCase{"above, not clamped", Variant(k2000), Variant(0), Variant(1000), Variant(0), Variant(100), false,
                  Variant(200.0)},
        ScaleCase{"below, clamped", Variant(k250), Variant(500), Variant(1000), Variant(0), Variant(100), true,
                  Variant(0.0)},
        ScaleCase{"bounds read as texts", Variant(k500), Variant("0"), Variant("1000"), Variant("-50"),
                  Variant("50"), true, Variant(0.0)},
        ScaleCase{"falling range, clamped inside it", Variant(k250), Variant(0), Variant(1000), Variant(100),
                  Variant(0), true, Variant(75.0)},
        ScaleCase{"falling range, clamped to its low end", Variant(k2000), Variant(0), Variant(1000), Variant(100),
                  Variant(0), true, Variant(0.0)},
        ScaleCase{"equal raw bounds read unscaled", Variant(k500), Variant(10), Variant(10), Variant(0),
                  Variant(100), false, Variant(k500)},
        ScaleCase{"bounds that are no numbers read unscaled", Variant(k500), Variant("low"), Variant(1000),
                  Variant(0), Variant(100), false, Variant(k500)},
        ScaleCase{"Null stays Null", Variant::Null(), Variant(0), Variant(1000), Variant(0), Variant(100), false,
                  Variant::Null()}));

// The reading formula turned round: an engineering 50 in 0..100 becomes raw 500 in 0..1000,
// converted to the tag's Word. The bounds are texts on purpose, as they are converted when used.
TEST(Tag, WriteValueIsScaledBackToRawInTheTagsType)
{
    auto tag = MakeTag(VT_UI2);
    tag->SetEnableScale(true);
    tag->SetMinRaw(Variant("0"));
    tag->SetMaxRaw(Variant("1000"));
    tag->SetMinEu(Variant("0"));
    tag->SetMaxEu(Variant("100"));
    tag->SetWriteValue(Variant(50.0));
    EXPECT_EQ(tag->WriteValue(), Variant(static_cast<unsigned short>(500)));
    // Beyond the range: refused without bounds (no Word holds it), clamped with them.
    EXPECT_THROW(tag->SetWriteValue(Variant(150000.0)), EVariantOverflowError);
    // Without bounds 150000 scales to raw 1500000, far above 65535. With them it ends at the top
    // of the raw range, 1000, and -3, which would be raw -30, ends at 0.
    tag->SetEnableBounds(true);
    tag->SetWriteValue(Variant(150000.0));
    EXPECT_EQ(tag->WriteValue(), Variant(static_cast<unsigned short>(1000)));
    tag->SetWriteValue(Variant(-3.0));
    EXPECT_EQ(tag->WriteValue(), Variant(static_cast<unsigned short>(0)));
}

// On reading, unusable bounds fall back to the raw value; on writing they throw, because an
// unscaled number would reach the device with another meaning. Every refusal must leave the
// earlier write value 3 in place.
TEST(Tag, AWriteThatCannotBeScaledOrIsEmptyIsRefusedAndKeepsTheOldWriteValue)
{
    auto tag = MakeTag(VT_UI2);
    tag->SetWriteValue(Variant(static_cast<unsigned short>(3)));
    // An empty Variant is refused even with scaling off, since an empty write value is how a tag
    // shows that it has none.
    EXPECT_THROW(tag->SetWriteValue(Variant()), EVariantError);
    tag->SetEnableScale(true);
    tag->SetMinRaw(Variant(0));
    tag->SetMaxRaw(Variant(1000));
    tag->SetMinEu(Variant(5)); // equal engineering bounds: no way back to raw
    tag->SetMaxEu(Variant(5));
    // The way back divides by MaxEu - MinEu, here 5 - 5 = 0. The raw bounds are fine, so the
    // engineering ones alone cause the exception.
    EXPECT_THROW(tag->SetWriteValue(Variant(5.0)), EZeroDivide);
    tag->SetMaxEu(Variant("much"));
    EXPECT_THROW(tag->SetWriteValue(Variant(5.0)), EVariantTypeCastError);
    EXPECT_EQ(tag->WriteValue(), Variant(static_cast<unsigned short>(3)));
}

// With scaling off SetWriteValue does not convert to the tag's type, unlike SetValue: the text
// "17" stays a text on a Word tag.
TEST(Tag, UnscaledWriteValueIsStoredAsGiven)
{
    auto tag = MakeTag(VT_UI2);
    tag->SetWriteValue(Variant("17"));
    EXPECT_EQ(tag->WriteValue(), Variant("17"));
}

// A tag's MQTT binding and its rare parts sit behind one word: whichever
// comes first, the other joins it and both stay as they were set.
TEST(Tag, TheMQTTBindingAndTheRarePartsKeepEachOtherInEitherOrder)
{
    // Captured by reference in the table below, so it must be declared before the table and
    // outlive it.
    const Variant seven(static_cast<unsigned short>(7));
    const struct {
        const char* Name;
        std::function<void(TTag&)> Rare;
    } rareParts[] = {
        {"a write", [&](TTag& tag) { tag.SetWriteValue(seven); }},
        {"a logged error", [](TTag& tag) { tag.SetLogString("сбой"); }},
        {"scaling bounds", [](TTag& tag) { tag.SetMinEu(Variant("5")); }},
        {"a subscriber", [](TTag& tag) {
             // Static because the tag keeps only the pointer: a plain local would be gone when the
             // lambda returns, while the tag is still asked for its subscriber afterwards.
             static RecordingSubscriber subscriber;
             tag.SetUpdateEvent(&subscriber);
         }},
    };
    for (const auto& rare : rareParts)
        for (const bool bindingFirst : {true, false}) {
            SCOPED_TRACE(std::string(rare.Name) + (bindingFirst ? ", binding first" : ", binding last"));
            auto tag = MakeTag(VT_UI2);
            if (!bindingFirst)
                rare.Rare(*tag);
            tag->SetMQTTTopic("site/t");
            tag->SetMQTTPublish(true);
            if (bindingFirst)
                rare.Rare(*tag);
            EXPECT_EQ(tag->MQTTTopic(), "site/t");
            EXPECT_TRUE(tag->MQTTPublish());
            // Each of these four checks expects its part to be set in its own row and unset in the
            // other three, so a part that overwrites or invents another one shows up. The names
            // are compared as std::string, by content and not by pointer.
            EXPECT_EQ(tag->WriteValue().IsEmpty(), rare.Name != std::string("a write"));
            EXPECT_EQ(tag->OldException().empty(), rare.Name != std::string("a logged error"));
            EXPECT_EQ(tag->MinEu().IsEmpty(), rare.Name != std::string("scaling bounds"));
            EXPECT_EQ(tag->UpdateEvent() == nullptr, rare.Name != std::string("a subscriber"));
            tag->SetUpdateEvent(nullptr);
        }
}

// The first half checks that Assign replaces the scaling of the target, even with nothing, but
// touches neither its waiting write nor its error text. The second half checks that neither of
// those two travels to another tag.
TEST(Tag, APendingWriteTheScalingAndTheLastLoggedErrorKeepEachOther)
{
    // The three are kept together off the tag: setting or clearing one must
    // leave the others as they were.
    auto tag = MakeTag(VT_UI2);
    tag->SetWriteValue(Variant(static_cast<unsigned short>(7)));
    tag->SetLogString("first");
    tag->SetMinRaw(Variant("0"));
    tag->SetMaxEu(Variant("100"));
    EXPECT_EQ(tag->WriteValue(), Variant(static_cast<unsigned short>(7)));
    EXPECT_EQ(tag->OldException(), "first");

    // A source that never had bounds: copying it must clear the target's bounds, not skip them
    // because there is nothing to copy.
    const TSimpleTag unscaled;
    tag->Assign(unscaled);
    EXPECT_TRUE(tag->MinRaw().IsEmpty());
    EXPECT_TRUE(tag->MaxEu().IsEmpty());
    EXPECT_EQ(tag->WriteValue(), Variant(static_cast<unsigned short>(7)));
    EXPECT_EQ(tag->OldException(), "first");

    // Bounds reach a tag that had nothing of the kind; no write comes with them.
    auto copy = MakeTag(VT_UI2);
    // At this point the source holds a bound, the write 7 and the error "first". Only the bound
    // may arrive in the copy.
    tag->SetMinEu(Variant("5"));
    copy->Assign(*tag);
    EXPECT_EQ(copy->MinEu(), Variant("5"));
    EXPECT_TRUE(copy->MinRaw().IsEmpty());
    EXPECT_TRUE(copy->WriteValue().IsEmpty());
    EXPECT_TRUE(copy->OldException().empty());
}

// ---- change test ----

struct ChangeCase {
    const char* What;
    VARTYPE Type;
    Variant Before, After;
    // What ValueChanged must answer when After follows a reported Before.
    bool Changed;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.What; }

class TagChangeTest : public testing::TestWithParam<ChangeCase> {};

// SettledTag leaves the old value equal to Before, and the quality is not touched afterwards, so
// the answer depends on the two values alone.
TEST_P(TagChangeTest, ComparesWithTheLastReportedValue)
{
    const ChangeCase& c = GetParam();
    auto tag = SettledTag(c.Type, c.Before);
    tag->SetValue(c.After);
    EXPECT_EQ(tag->ValueChanged(), c.Changed);
}

// Two NaNs count as equal, and so do the two infinities, whatever their sign; NaN against an
// infinity and a finite number against either are changes. Null equals only Null: it differs from
// 0 in both directions. Texts are compared with regard to case.
INSTANTIATE_TEST_SUITE_P(Table, TagChangeTest,
                         testing::Values(ChangeCase{"NaN to NaN", VT_R8, Variant(kNaN), Variant(kNaN), false},
                                         ChangeCase{"+inf to -inf", VT_R8, Variant(kInf), Variant(-kInf), false},
                                         ChangeCase{"NaN to 1.0", VT_R8, Variant(kNaN), Variant(1.0), true},
                                         ChangeCase{"1.0 to +inf", VT_R8, Variant(1.0), Variant(kInf), true},
                                         ChangeCase{"+inf to NaN", VT_R8, Variant(kInf), Variant(kNaN), true},
                                         ChangeCase{"Float NaN to NaN", VT_R4, Variant(kNaN), Variant(kNaN), false},
                                         ChangeCase{"1.5 to 1.5", VT_R8, Variant(1.5), Variant(1.5), false},
                                         ChangeCase{"1.5 to 1.25", VT_R8, Variant(1.5), Variant(1.25), true},
                                         ChangeCase{"Null to Null", VT_R8, Variant::Null(), Variant::Null(), false},
                                         ChangeCase{"Null to 0", VT_UI2, Variant::Null(), Variant(0), true},
                                         ChangeCase{"0 to Null", VT_UI2, Variant(0), Variant::Null(), true},
                                         ChangeCase{"5 to 5", VT_UI2, Variant(5), Variant(5), false},
                                         ChangeCase{"5 to 6", VT_UI2, Variant(5), Variant(6), true},
                                         ChangeCase{"text kept", VT_BSTR, Variant("a"), Variant("a"), false},
                                         ChangeCase{"text case", VT_BSTR, Variant("a"), Variant("A"), true}));

// ValueChanged looks at the value only and stays false for a new quality. UpdateOnChange compares
// the quality as well, so the report still happens, the old quality follows and the update time
// moves by exactly the 1500 ms the clock was advanced.
TEST(Tag, AQualityChangeAloneIsReportedAndMovesTheUpdateTime)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    auto tag = SettledTag(VT_UI2, Variant(5));
    const int64_t firstReport = tag->UpdateTimeUnixMs();
    clock.Advance(1500);
    EXPECT_FALSE(tag->ValueChanged());

    tag->SetQuality(OPC_QUALITY_COMM_FAILURE);
    tag->UpdateOnChange();
    EXPECT_EQ(tag->OldQuality(), OPC_QUALITY_COMM_FAILURE);
    EXPECT_EQ(tag->UpdateTimeUnixMs(), firstReport + 1500);
    EXPECT_FALSE(tag->ValueChanged());
}

TEST(Tag, AGivenChangeTimeStampsTheReportInsteadOfTheClock)
{
    // A driver decoding one answer into many tags reads the clock once and
    // gives every tag that time.
    ManualClock clock;
    // Must be in place before SettledTag, whose first report already takes its time from the
    // process clock.
    ScopedProcessClock useClock(clock);
    auto tag = SettledTag(VT_UI2, Variant(5));
    RecordingSubscriber subscriber;
    tag->SetUpdateEvent(&subscriber);
    const int64_t before = tag->UpdateTimeUnixMs();
    // The clock stands still in this test, so this time lies 40 ms before the first report. A
    // stamp taken from the clock by mistake can therefore not pass for it.
    const int64_t answerTime = clock.UnixTimeMs() - 40;

    tag->UpdateOnChange(answerTime, TickCount64()); // nothing changed: no report, the time stays
    EXPECT_TRUE(subscriber.Changes.empty());
    EXPECT_EQ(tag->UpdateTimeUnixMs(), before);

    // Now there is something to report, and the tag takes the given time although it is earlier
    // than its last one. The subscriber gets the same moment as a file time.
    tag->SetValue(Variant(6));
    tag->UpdateOnChange(answerTime, TickCount64());
    ASSERT_EQ(subscriber.Changes.size(), 1u);
    EXPECT_EQ(tag->UpdateTimeUnixMs(), answerTime);
    EXPECT_EQ(subscriber.Changes[0].TimeStamp, UnixMsToFileTime(answerTime));
}

// A driver's polled value reported in one go must leave the tag exactly as
// the calls it stands for do, and must leave alone what it does not take.
struct PolledCase {
    const char* Name;
    VARTYPE Type;
    Variant Settled; // the value last reported
    Variant Polled;
    uint16_t Quality;
    bool Taken; // by the one-go report
    // Brings both tags into a special state after they are settled and before the subscribers are
    // attached. Being a plain function pointer, it accepts only lambdas without captures; null
    // means nothing to prepare.
    void (*Prepare)(TTag&) = nullptr;
};

class TagPolledReport : public ::testing::TestWithParam<PolledCase> {};

// Two equal tags get the same polled value, one through the four separate calls and one through
// ReportPolledValue. When the short way declines, the test takes the long way on that tag too, as
// a caller has to, so the comparison at the end holds for every row.
TEST_P(TagPolledReport, EndsLikeTheCallsItStandsFor)
{
    const PolledCase& c = GetParam();
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    // With fail action 1 a bad quality turns the value into the type's zero, so the row with the
    // communication failure really differs from storing the polled 6.
    ScopedFailAction zeroOnFailure(1);
    auto longWay = SettledTag(c.Type, c.Settled);
    auto oneGo = SettledTag(c.Type, c.Settled);
    if (c.Prepare) {
        c.Prepare(*longWay);
        c.Prepare(*oneGo);
    }
    RecordingSubscriber longWayReports;
    RecordingSubscriber oneGoReports;
    longWay->SetUpdateEvent(&longWayReports);
    oneGo->SetUpdateEvent(&oneGoReports);
    clock.Advance(1000);
    const int64_t answerTime = clock.UnixTimeMs() - 40;
    const uint64_t tick = TickCount64();

    // The order matters: SetFailValue judges the quality just set and may replace the value just
    // stored, and only then may the change be tested and reported.
    longWay->SetValue(c.Polled);
    longWay->SetQuality(c.Quality);
    longWay->SetFailValue();
    longWay->UpdateOnChange(answerTime, tick);

    const Variant valueBefore = oneGo->Value();
    const uint16_t qualityBefore = oneGo->Quality();
    // A copy, because the parameter is shared and const while the call may consume its argument. A
    // refused call must not have moved anything out of it, which is checked below.
    Variant polled = c.Polled;
    ASSERT_EQ(oneGo->ReportPolledValue(std::move(polled), c.Quality, answerTime, tick), c.Taken);
    if (!c.Taken) {
        // A refusal must come before any change to the tag: a half-stored value or quality would
        // make the long way that follows see a different change.
        EXPECT_TRUE(VarSameValue(oneGo->Value(), valueBefore));
        EXPECT_EQ(oneGo->Quality(), qualityBefore);
        EXPECT_TRUE(oneGoReports.Changes.empty());
        EXPECT_EQ(polled, c.Polled); // still there for the long way
        oneGo->SetValue(c.Polled);
        oneGo->SetQuality(c.Quality);
        oneGo->SetFailValue();
        oneGo->UpdateOnChange(answerTime, tick);
    }

    EXPECT_EQ(oneGo->Value(), longWay->Value());
    EXPECT_EQ(oneGo->Quality(), longWay->Quality());
    EXPECT_EQ(oneGo->OldValue(), longWay->OldValue());
    EXPECT_EQ(oneGo->OldQuality(), longWay->OldQuality());
    EXPECT_EQ(oneGo->UpdateTimeUnixMs(), longWay->UpdateTimeUnixMs());
    EXPECT_EQ(oneGo->PollFlag(), longWay->PollFlag());
    EXPECT_EQ(oneGo->WriteValue(), longWay->WriteValue());
    // An assertion that stops the test, as the loop below indexes both lists by the length of one.
    ASSERT_EQ(oneGoReports.Changes.size(), longWayReports.Changes.size());
    for (size_t i = 0; i < oneGoReports.Changes.size(); ++i) {
        EXPECT_EQ(oneGoReports.Changes[i].Value, longWayReports.Changes[i].Value);
        EXPECT_EQ(oneGoReports.Changes[i].Quality, longWayReports.Changes[i].Quality);
        EXPECT_EQ(oneGoReports.Changes[i].TimeStamp, longWayReports.Changes[i].TimeStamp);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TagPolledReport,
    ::testing::Values(
        PolledCase{"WordChanged", VT_UI2, Variant(5), Variant(static_cast<unsigned short>(6)), OPC_QUALITY_GOOD, true},
        PolledCase{"WordKept", VT_UI2, Variant(5), Variant(static_cast<unsigned short>(5)), OPC_QUALITY_GOOD, true},
        PolledCase{"QualityAlone", VT_UI2, Variant(5), Variant(static_cast<unsigned short>(5)),
                   OPC_QUALITY_UNCERTAIN, true},
        PolledCase{"NaNKept", VT_R8, Variant(kNaN), Variant(kNaN), OPC_QUALITY_GOOD, true},
        PolledCase{"InfinityLeft", VT_R8, Variant(kInf), Variant(1.0), OPC_QUALITY_GOOD, true},
        PolledCase{"TextChanged", VT_BSTR, Variant("a"), Variant("A"), OPC_QUALITY_GOOD, true},
        PolledCase{"WriteValueSettled", VT_UI2, Variant(5), Variant(static_cast<unsigned short>(6)), OPC_QUALITY_GOOD,
                   true, [](TTag& tag) { tag.SettleWriteValue(); }},
        PolledCase{"OtherType", VT_UI2, Variant(5), Variant(7), OPC_QUALITY_GOOD, false},
        PolledCase{"BadQualityTakesTheFailAction", VT_UI2, Variant(5), Variant(static_cast<unsigned short>(6)),
                   OPC_QUALITY_COMM_FAILURE, false},
        PolledCase{"ForcedPoll", VT_UI2, Variant(5), Variant(static_cast<unsigned short>(5)), OPC_QUALITY_GOOD, false,
                   [](TTag& tag) { tag.SetPollFlag(true); }},
        PolledCase{"OldValueOfAnotherType", VT_R8, Variant(1.0), Variant(2.0), OPC_QUALITY_GOOD, false,
                   [](TTag& tag) { tag.SetOldValue(Variant("not a number")); }},
        PolledCase{"Scaled", VT_UI2, Variant(5), Variant(static_cast<unsigned short>(6)), OPC_QUALITY_GOOD, false,
                   [](TTag& tag) {
                       tag.SetEnableScale(true);
                       tag.SetMinRaw(Variant(0));
                       tag.SetMaxRaw(Variant(10));
                       tag.SetMinEu(Variant(0));
                       tag.SetMaxEu(Variant(100));
                   }}),
    [](const ::testing::TestParamInfo<PolledCase>& info) { return std::string(info.param.Name); });

// Neither value nor quality changes, so the flag alone causes the first report. That report clears
// the flag, which is why the second call stays silent.
TEST(Tag, APollFlagForcesOneReport)
{
    auto tag = SettledTag(VT_UI2, Variant(5));
    RecordingSubscriber subscriber;
    tag->SetUpdateEvent(&subscriber);
    tag->SetPollFlag(true);
    tag->UpdateOnChange();
    tag->UpdateOnChange();
    EXPECT_EQ(subscriber.Changes.size(), 1u);
    EXPECT_FALSE(tag->PollFlag());
}

// A comparison that throws must not escape to the caller. ValueChanged catches it, sets the value
// to Null with an uncertain quality, keeps the error text and answers true, so that subscribers
// learn of the failure once.
TEST(Tag, AChangeTestThatFailsTurnsTheValueNullAndReportsOnlyTheFirstFailure)
{
    auto tag = SettledTag(VT_R8, Variant(1.0));
    RecordingSubscriber subscriber;
    tag->SetUpdateEvent(&subscriber);

    // A text that cannot be compared with a Real makes the next change test fail; SetOldValue
    // accepts it without converting.
    tag->SetOldValue(Variant("not a number"));
    EXPECT_TRUE(tag->ValueChanged());
    EXPECT_TRUE(tag->Value().IsNull());
    EXPECT_EQ(tag->Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_TRUE(tag->ExceptionChange());
    EXPECT_NE(tag->OldException().find("Ошибка при проверке на изменение значения тега \"Dev.G.T\""),
              std::string::npos);

    // The same failure again reports nothing; a good test afterwards clears it.
    tag->SetOldValue(Variant("not a number"));
    // The first failure left the value Null, so a number is needed again for the comparison to
    // fail in the same way.
    tag->SetValue(Variant(2.0));
    EXPECT_FALSE(tag->ValueChanged());
    // With both sides numbers once more, 1.0 against 2.0 is an ordinary change, and the successful
    // test ends the failure state.
    tag->SetOldValue(Variant(1.0));
    tag->SetValue(Variant(2.0));
    EXPECT_TRUE(tag->ValueChanged());
    EXPECT_FALSE(tag->ExceptionChange());
}

// ---- events ----

TEST(Tag, TheSubscriberGetsValueQualityAndTheUtcUpdateTime)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    auto tag = SettledTag(VT_UI2, Variant(5));
    RecordingSubscriber subscriber;
    tag->SetUpdateEvent(&subscriber);
    clock.Advance(250);
    tag->SetValue(Variant(6));
    tag->UpdateOnChange();
    ASSERT_EQ(subscriber.Changes.size(), 1u);
    EXPECT_EQ(subscriber.Changes[0].Value, Variant(static_cast<unsigned short>(6)));
    EXPECT_EQ(subscriber.Changes[0].Quality, OPC_QUALITY_GOOD);
    // The stamp is the manual clock's time after the 250 ms step, so it is the time of this report
    // and not that of the settling one.
    EXPECT_EQ(subscriber.Changes[0].TimeStamp, UnixMsToFileTime(clock.UnixTimeMs()));
    EXPECT_EQ(tag->OldValue(), Variant(static_cast<unsigned short>(6)));
}

TEST(Tag, AFailingSubscriberIsLoggedOnceAndTheTagGoesOnToMQTT)
{
    // Declared before the publisher, so it is destroyed after it and the publisher never outlives
    // the brokers it may use.
    FakeBrokers brokers;
    test::FakeBroker& broker = brokers.Add(0);
    TMQTTPublisher publisher;
    SetMQTTPublisher(&publisher);
    auto tag = SettledTag(VT_UI2, Variant(1));
    // Publishing is switched on only after the tag has settled. The first value 1 is therefore not
    // sent, and the broker's count covers just the three values of the loop.
    tag->SetMQTTPublish(true);
    tag->SetMQTTBrokerIndex(0);
    RecordingSubscriber subscriber;
    subscriber.Throw = true;
    tag->SetUpdateEvent(&subscriber);

    for (int v = 2; v <= 4; ++v) {
        tag->SetValue(Variant(v));
        EXPECT_NO_THROW(tag->UpdateOnChange());
    }
    // The subscriber recorded all three changes although it threw each time: an exception neither
    // detaches it nor stops the MQTT part of the report that comes after it.
    EXPECT_EQ(subscriber.Changes.size(), 3u);
    EXPECT_EQ(tag->OldException(), "Сбой в процедуре OnDataChange - Dev.G.T");
    EXPECT_EQ(broker.Published.size(), 3u);
}

// UpdateEventProc differs from UpdateOnChange in two ways: it ignores the quality, and it takes a
// write value that is stored only when a report takes place.
TEST(Tag, UpdateEventProcReportsValueChangesAndStoresTheNewWriteValue)
{
    auto tag = SettledTag(VT_BOOL, Variant(false));
    RecordingSubscriber subscriber;
    tag->SetUpdateEvent(&subscriber);

    tag->SetQuality(OPC_QUALITY_BAD); // the quality plays no part here
    // The value is still the reported one, so nothing is sent and the argument is dropped as well:
    // the write value stays empty.
    tag->UpdateEventProc(Variant(true));
    EXPECT_TRUE(subscriber.Changes.empty());
    EXPECT_TRUE(tag->WriteValue().IsEmpty());

    tag->SetValue(Variant(true));
    // Reports the value true, makes it the old value and stores the argument false as the write
    // value. The two are independent, so false does not become the tag's value.
    tag->UpdateEventProc(Variant(false));
    ASSERT_EQ(subscriber.Changes.size(), 1u);
    EXPECT_EQ(tag->WriteValue(), Variant(false));
    EXPECT_EQ(tag->OldValue(), Variant(true));

    // The poll flag forces a report here too, without a change of value, and is cleared by it.
    tag->SetPollFlag(true);
    tag->UpdateEventProc(Variant(false));
    EXPECT_EQ(subscriber.Changes.size(), 2u);
    EXPECT_FALSE(tag->PollFlag());
}

// ---- fail action ----

TEST(Tag, SetFailValueAppliesTheFailActionToBadTagsOnly)
{
    const struct {
        uint8_t Action;
        TTagAccessType Access;
        uint16_t Quality;
        Variant Expected;
    } cases[] = {
        {0, atFull, OPC_QUALITY_COMM_FAILURE, Variant(static_cast<unsigned short>(9))},
        {1, atFull, OPC_QUALITY_COMM_FAILURE, Variant(static_cast<unsigned short>(0))},
        {2, atFull, OPC_QUALITY_COMM_FAILURE, Variant::Null()},
        {2, atWrite, OPC_QUALITY_COMM_FAILURE, Variant(static_cast<unsigned short>(0))},
        {2, atFull, OPC_QUALITY_GOOD, Variant(static_cast<unsigned short>(9))},
        {2, atFull, OPC_QUALITY_UNCERTAIN, Variant(static_cast<unsigned short>(9))},
        {7, atFull, OPC_QUALITY_NOT_CONNECTED, Variant(static_cast<unsigned short>(9))},
    };
    for (const auto& c : cases) {
        ScopedFailAction action(c.Action);
        auto tag = MakeTag(VT_UI2);
        tag->SetAccessType(c.Access);
        tag->SetValue(Variant(9));
        tag->SetQuality(c.Quality);
        tag->SetFailValue();
        EXPECT_EQ(tag->Value(), c.Expected) << int(c.Action) << " " << c.Access << " " << c.Quality;
    }
    // The zero belongs to the tag's type: for a text it is the empty text, not "0".
    ScopedFailAction zero(1);
    auto text = MakeTag(VT_BSTR);
    text->SetValue(Variant("x"));
    text->SetQuality(OPC_QUALITY_BAD);
    text->SetFailValue();
    EXPECT_EQ(text->Value(), Variant(""));
}

// ---- texts ----

TEST(Tag, TextsForTheMainWindow)
{
    auto single = MakeTag(VT_R4);
    single->SetValue(Variant(1.0 / 3));
    EXPECT_EQ(single->ValueAsString(), "0.33333334");
    auto real = MakeTag(VT_R8);
    real->SetValue(Variant(1.0 / 3));
    EXPECT_EQ(real->ValueAsString(), "0.333333333333333");
    auto boolean = MakeTag(VT_BOOL);
    boolean->SetValue(Variant(1));
    EXPECT_EQ(boolean->ValueAsString(), "True");
    boolean->SetValue(Variant::Null());
    EXPECT_EQ(boolean->ValueAsString(), "");
    // Raw 1 in 0..3 onto 0..1 is a third. The Word tag shows it with the 15 digits of a Double,
    // since the text is made from the scaled value and not from the raw one.
    auto scaled = MakeTag(VT_UI2);
    scaled->SetEnableScale(true);
    scaled->SetMinRaw(Variant(0));
    scaled->SetMaxRaw(Variant(3));
    scaled->SetMinEu(Variant(0));
    scaled->SetMaxEu(Variant(1));
    scaled->SetValue(Variant(1));
    EXPECT_EQ(scaled->ValueAsString(), "0.333333333333333");

    EXPECT_EQ(scaled->QualityAsString(), "Good limit ok");
    scaled->SetAccessType(atRead);
    EXPECT_EQ(scaled->AccessTypeString(), "Чтение");
    scaled->SetAccessType(atWrite);
    EXPECT_EQ(scaled->AccessTypeString(), "Запись");
    EXPECT_TRUE(scaled->OnlyForWrite());
    scaled->SetPeriod(1, 2500);
    EXPECT_EQ(scaled->ResPeriodString(), "2500");
    // The hour is written without a leading zero, minutes and seconds with one.
    scaled->SetUpdateTime(EncodeDateTime({2024, 3, 5, 7, 8, 9, 0}));
    EXPECT_EQ(scaled->UpdateTimeAsString(), "05.03.2024 7:08:09");

    auto date = MakeTag(VT_DATE);
    EXPECT_EQ(date->vTypeString(), "DateTime");
    // The flag changes only the type's name here; the tag stays a VT_DATE tag. A type without a
    // name, like VT_I1 below, gives an empty text.
    date->SetUnixTime(true);
    EXPECT_EQ(date->vTypeString(), "UnixTime");
    EXPECT_EQ(MakeTag(VT_I2)->vTypeString(), "ShortInt");
    EXPECT_EQ(MakeTag(VT_I1)->vTypeString(), "");
}

// The text is put together from three bit groups: the top two of the low byte give the main state,
// the next four the detail and the last two the limit. So 24, binary 00 0110 00, is bad, comm
// failure, limit ok, and 0x07, binary 00 0001 11, is bad, config error, const. A main state
// without a name, as in 0x80, leaves just the limit.
TEST(TagQuality, Texts)
{
    const struct {
        uint16_t Quality;
        const char* Text;
    } cases[] = {{192, "Good limit ok"},
                 {24, "Bad comm failure limit ok"},
                 {0x80, "limit ok"},
                 {0x44, "Uncertain last usable limit ok"},
                 {0x41, "Uncertain limit low"},
                 {0xD8, "Good local override limit ok"},
                 {0x02, "Bad limit high"},
                 {0x07, "Bad Config error limit const"}};
    for (const auto& c : cases)
        EXPECT_EQ(QualityToText(c.Quality), c.Text) << c.Quality;
}

// ---- threads ----

TEST(Tag, ValuesReadOnOtherThreadsAreNeverTorn)
{
    // The polling thread sets texts while the main window and the OPC server
    // read them and store write values.
    auto tag = MakeTag(VT_BSTR);
    // Two texts that differ in length and in every character, so a mix of both, or one text with
    // the other's length, matches neither.
    const std::string a(40, 'a'), b(60, 'b');
    std::atomic<bool> stop{false};
    // Counted instead of asserted in the thread; the main thread checks the sum once the reader
    // has ended.
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string shown = tag->ValueAsString();
            // An empty text is allowed, as the reader may start before the first SetValue. The
            // write below then stores the first text instead, so what is read back is always one
            // of the two.
            if (shown != a && shown != b && !shown.empty())
                ++torn;
            tag->SetWriteValue(Variant(shown.empty() ? a : shown));
            const std::string written = tag->WriteValue().AsString();
            if (written != a && written != b)
                ++torn;
            tag->Quality();
        }
    });
    for (int i = 0; i < 20000; ++i) {
        tag->SetValue(Variant(i % 2 ? a : b));
        tag->SetQuality(i % 2 ? OPC_QUALITY_GOOD : OPC_QUALITY_BAD);
        tag->UpdateOnChange();
    }
    stop = true;
    // The reader uses the tag and the counter by reference, so it must have ended before the
    // counter is checked and the locals go away.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(Tag, AFirstWriteFromAnotherThreadAndAFirstLoggedErrorAreBothKept)
{
    // The OPC server's first write and the polling thread's first error
    // meet on tags that have neither yet: neither may be lost.
    constexpr int kTags = 2000;
    std::vector<std::unique_ptr<TSimpleTag>> tags;
    // All tags exist before the second thread starts, so both threads only read the vector and
    // meet on the tags alone.
    for (int i = 0; i < kTags; ++i)
        tags.push_back(MakeTag(VT_UI2));
    std::atomic<bool> go{false};
    std::thread writer([&] {
        // The writer spins here until the main thread is about to start its own loop. Both then
        // walk the tags in the same order, which makes it likely that they reach the same fresh
        // tag together.
        while (!go)
            ;
        for (int i = 0; i < kTags; ++i)
            tags[i]->SetWriteValue(Variant(static_cast<unsigned short>(i)));
    });
    go = true;
    for (int i = 0; i < kTags; ++i)
        tags[i]->SetLogString("error " + std::to_string(i));
    writer.join();
    for (int i = 0; i < kTags; ++i) {
        // Number and text are distinct for each index, so a lost entry is noticed and so is one
        // that landed on the wrong tag.
        ASSERT_EQ(tags[i]->WriteValue(), Variant(static_cast<unsigned short>(i))) << i;
        ASSERT_EQ(tags[i]->OldException(), "error " + std::to_string(i)) << i;
    }
}

TEST(Tag, AFirstSubscriberFromAnotherThreadAndAFirstLoggedErrorAreBothKept)
{
    // An OPC client subscribes while the polling thread logs the tag's
    // first error: both land off the tag, and neither may be lost.
    constexpr int kTags = 2000;
    std::vector<std::unique_ptr<TSimpleTag>> tags;
    for (int i = 0; i < kTags; ++i)
        tags.push_back(MakeTag(VT_UI2));
    RecordingSubscriber subscriber;
    std::atomic<bool> go{false};
    std::thread client([&] {
        while (!go)
            ;
        for (int i = 0; i < kTags; ++i)
            tags[i]->SetUpdateEvent(&subscriber);
    });
    go = true;
    for (int i = 0; i < kTags; ++i)
        tags[i]->SetLogString("error " + std::to_string(i));
    client.join();
    for (int i = 0; i < kTags; ++i) {
        ASSERT_EQ(tags[i]->UpdateEvent(), &subscriber) << i;
        ASSERT_EQ(tags[i]->OldException(), "error " + std::to_string(i)) << i;
    }
    // Called directly, without any change of value, and only after the join, so the recorder is
    // used by one thread at a time.
    tags[0]->CallUpdateEvents();
    EXPECT_EQ(subscriber.Changes.size(), 1u);
    // Takes the subscriber to be removed and answers whether it was the one attached, so a second
    // call answers false. The later CallUpdateEvents then reaches nobody and the count stays 1.
    EXPECT_TRUE(tags[0]->ClearUpdateEvent(&subscriber));
    EXPECT_FALSE(tags[0]->ClearUpdateEvent(&subscriber)) << "cleared already";
    tags[0]->CallUpdateEvents();
    EXPECT_EQ(subscriber.Changes.size(), 1u);
}

// ---- references ----

// A tag takes a small block of the size of what it really is: a kind of tag
// larger than the one it derives from never lands among that one's blocks,
// deleting it through its base gives it back where it came from, and a kind
// aligned beyond the heap's own alignment gets its alignment.
TEST(Tag, EachKindOfTagTakesABlockOfItsOwnSize)
{
#if defined(__SANITIZE_ADDRESS__)
    // Ends the test at this point: under the address sanitizer the counters below would not move.
    GTEST_SKIP() << "every block comes from the heap here";
#endif
    struct TWideTag : TSimpleTag {
        // Makes the derived tag larger than its base, so that its blocks are counted under another
        // size.
        char Extra[64] = {};
    };
    struct alignas(64) TAlignedTag : TSimpleTag {};
    // Equal sizes are what gives the count below its meaning: if the aligned tag took a small
    // block as well, it would raise the same counter as the simple tag.
    static_assert(sizeof(TAlignedTag) == sizeof(TSimpleTag));
    // Only differences are checked, because tags from elsewhere in the process may hold blocks of
    // these sizes too.
    const size_t simpleBefore = SmallBlockUse(sizeof(TSimpleTag)).BlocksInUse;
    const size_t wideBefore = SmallBlockUse(sizeof(TWideTag)).BlocksInUse;

    std::unique_ptr<TTag> simple = std::make_unique<TSimpleTag>();
    std::unique_ptr<TTag> wide = std::make_unique<TWideTag>();
    std::unique_ptr<TTag> aligned = std::make_unique<TAlignedTag>();
    // One more and not two, although two objects of this size were made: the aligned one does not
    // come from these blocks.
    EXPECT_EQ(SmallBlockUse(sizeof(TSimpleTag)).BlocksInUse, simpleBefore + 1);
    EXPECT_EQ(SmallBlockUse(sizeof(TWideTag)).BlocksInUse, wideBefore + 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.get()) % alignof(TAlignedTag), 0u);

    // All three are deleted through TTag pointers, so the right block size is known only if the
    // deletion goes by the real type. A wrong one would leave a counter raised or lower the other.
    simple.reset();
    wide.reset();
    aligned.reset();
    EXPECT_EQ(SmallBlockUse(sizeof(TSimpleTag)).BlocksInUse, simpleBefore);
    EXPECT_EQ(SmallBlockUse(sizeof(TWideTag)).BlocksInUse, wideBefore);
}

TEST(Tag, TheReferenceCountNeverDropsBelowZero)
{
    TSimpleTag tag;
    tag.AddReference();
    tag.ReleaseReference();
    // One release more than there were references: the count has to stop at 0, not go to -1.
    tag.ReleaseReference();
    EXPECT_EQ(tag.References(), 0);
}

// Devices read their Enable, Connected and Poll tags through the flag on
// every pass: it must follow each way the value changes, and only the value.
TEST(SystemTag, ItsFlagFollowsEveryWayItsValueChanges)
{
    TSystemTag tag;
    tag.SetvType(VT_BOOL);
    // A fresh VT_BOOL value is false, so the flag is known and false from the start.
    EXPECT_TRUE(tag.HoldsFlag(false));
    tag.SetValue(Variant(true));
    EXPECT_TRUE(tag.Flag());
    EXPECT_TRUE(tag.HoldsFlag(true));
    tag.SetValue(Variant::Null());
    // Flag answers true or false only, so Null looks like false there. HoldsFlag also asks whether
    // there is a value at all and answers false for both states on Null; code that must tell "off"
    // from "unknown" needs HoldsFlag.
    EXPECT_FALSE(tag.Flag());
    EXPECT_FALSE(tag.HoldsFlag(false)) << "Null is no false";
    tag.SetValue(Variant(true));
    tag.SetvType(VT_BOOL); // back to the type's zero
    EXPECT_TRUE(tag.HoldsFlag(false));
    tag.SetWriteValue(Variant(true));
    EXPECT_FALSE(tag.Flag()) << "a write waiting for the device is no value";
    // The text converts to no boolean. The exception has to come before value or flag is touched,
    // or the two would disagree.
    EXPECT_THROW(tag.SetValue(Variant("не флаг")), std::exception);
    EXPECT_TRUE(tag.HoldsFlag(false)) << "a refused value leaves the flag";
}

// A value of the tag's own type takes a shorter way than one that must be
// converted first: both must leave the same value, flag and report.
TEST(SystemTag, AValueOfItsOwnTypeEndsAsTheSameValueConvertedWould)
{
    const struct {
        const char* What;
        VARTYPE Type;
        Variant Own;
        Variant Other; // the same value in another type
    } cases[] = {
        {"a true flag", VT_BOOL, Variant(true), Variant(1)},
        {"a false flag", VT_BOOL, Variant(false), Variant(0u)},
        {"a zero count", VT_UI4, Variant(0u), Variant(0)},
        {"a count", VT_UI4, Variant(7u), Variant(7.0)},
        {"a negative number", VT_I2, Variant(static_cast<short>(-3)), Variant(-3)},
        {"a real", VT_R8, Variant(2.5), Variant(2.5f)},
        {"a text of a number", VT_BSTR, Variant("1"), Variant(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSystemTag own;
        TSystemTag other;
        for (TSystemTag* tag : {&own, &other}) {
            tag->SetvType(c.Type);
            // Null is set and then reported, so it becomes the old value. Without this the false
            // flag and the zero count would equal the type's zero and cause no report at all.
            tag->SetValue(Variant::Null()); // every case below is a change
            tag->UpdateEventProc();
        }
        RecordingSubscriber ownReports;
        RecordingSubscriber otherReports;
        own.SetUpdateEvent(&ownReports);
        other.SetUpdateEvent(&otherReports);
        own.SetValue(c.Own);
        other.SetValue(c.Other);
        EXPECT_EQ(own.Value(), other.Value());
        // Both ways must end in the tag's type: the int 1 given to a VT_BOOL tag is stored as a
        // boolean.
        EXPECT_EQ(own.Value().VType(), c.Type);
        EXPECT_EQ(own.Flag(), other.Flag());
        EXPECT_EQ(own.HoldsFlag(false), other.HoldsFlag(false));
        EXPECT_EQ(own.HoldsFlag(true), other.HoldsFlag(true));
        own.UpdateEventProc();
        other.UpdateEventProc();
        ASSERT_EQ(ownReports.Changes.size(), 1u);
        ASSERT_EQ(otherReports.Changes.size(), 1u);
        EXPECT_EQ(ownReports.Changes[0].Value, otherReports.Changes[0].Value);
        EXPECT_EQ(own.OldValue(), own.Value());
        EXPECT_TRUE(own.CommandSettled());
        // The same value again is no change, in either form.
        own.SetValue(c.Own);
        // This tag first got the converted form and now gets the direct one. No report may follow,
        // which shows that its old value was left in the tag's own type.
        other.SetValue(c.Own);
        own.UpdateEventProc();
        other.UpdateEventProc();
        EXPECT_EQ(ownReports.Changes.size(), 1u);
        EXPECT_EQ(otherReports.Changes.size(), 1u);
        // The recorders are declared after the tags and so are destroyed first; detaching them
        // keeps the tags from holding dead pointers.
        own.SetUpdateEvent(nullptr);
        other.SetUpdateEvent(nullptr);
    }
}

} // namespace quarn
