// The base's probe of the channel that is not current, over the choices a
// driver makes: how an answer counts, whether "Enable" is tested before the
// judgement or only before sending, whether a line that is down is probed.
#include "platform/opc/OpcConstants.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TBytes;
using test::TEngineFixture;
using test::TScriptedChannel;
using test::TTestFieldDevice;

constexpr uint32_t kReservePeriod = 5000;
constexpr uint32_t kTryDelay = 8000;

const TBytes kRead = TTestFieldDevice::ReadRequest(1);
const TBytes kAnswer = TTestFieldDevice::ReadAnswer(1, {10});
const TBytes kForeignAnswer = TTestFieldDevice::ReadAnswer(2, {10});

struct TProbeRig {
    TProbeRig()
        : Main(Engine.AddChannel("Main")), Reserve(Engine.AddChannel("Reserve")),
          Device(Engine.AddDevice<TTestFieldDevice>("Meter", &Main, &Reserve))
    {
        Device.AddValueTag("T1");
        Device.ReadBlock().SetPeriod(TDevice::kReserveChannel, kReservePeriod);
        Device.ReadBlock().SetTryDelay(kTryDelay);
        Main.SetReply(kRead, kAnswer);
        Reserve.SetReply(kRead, kAnswer);
    }

    // While the main channel is current the reserve sees nothing but probes.
    size_t Probes() const { return Reserve.Requests().size(); }
    bool ReserveConnected() const { return Device.ChannelConnected(TDevice::kReserveChannel); }
    void WriteEnable(bool value) { Device.EnableTag()->SetWriteValue(Variant(value)); }

    TEngineFixture Engine;
    TScriptedChannel& Main;
    TScriptedChannel& Reserve;
    TTestFieldDevice& Device;
};

class ProbeTest : public testing::Test, protected TProbeRig {};

// After an answered probe the next one waits the period; after a failed one
// also the try delay; an answer that decides nothing leaves the line as it
// was and counts as no failure.
TEST(Probe, AnAnswerMarksTheLineAndTimesTheNextProbe)
{
    struct Case {
        const char* Name;
        TBytes SecondAnswer;
        bool Undecided;
        bool Connected;
        uint64_t NextAfter;
    } cases[] = {
        {"answered", kAnswer, false, true, kReservePeriod},
        {"failed", kForeignAnswer, false, false, kTryDelay},
        {"undecided", kForeignAnswer, true, true, kReservePeriod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TProbeRig rig;
        rig.Device.FailedProbeUndecided = c.Undecided;
        rig.Engine.Start();
        rig.Engine.Passes(2); // the first probe goes out at once and is judged
        ASSERT_EQ(rig.Probes(), 1u);
        ASSERT_TRUE(rig.ReserveConnected());

        rig.Reserve.SetReply(kRead, c.SecondAnswer);
        rig.Engine.Advance(kReservePeriod - 1);
        rig.Engine.Passes(2);
        EXPECT_EQ(rig.Probes(), 1u) << "not before its period";
        rig.Engine.Advance(1);
        rig.Engine.Passes(2);
        ASSERT_EQ(rig.Probes(), 2u);
        EXPECT_EQ(rig.ReserveConnected(), c.Connected);

        rig.Engine.Advance(c.NextAfter - 1);
        rig.Engine.Passes(2);
        EXPECT_EQ(rig.Probes(), 2u);
        rig.Engine.Advance(1);
        rig.Engine.Pass();
        EXPECT_EQ(rig.Probes(), 3u);
    }
}

// "Enable" switched off: no new probe either way; an answer already in hand
// is forgotten unjudged, or judged by the drivers that test "Enable" only
// before sending.
TEST(Probe, EnableOffSendsNoProbeAndTheDriverChoosesWhetherAnAnswerInHandCounts)
{
    for (const bool judged : {false, true}) {
        SCOPED_TRACE(judged ? "judged while disabled" : "dropped while disabled");
        TProbeRig rig;
        rig.Device.JudgesProbeWhileDisabled = judged;
        rig.Engine.Start();
        rig.Engine.Pass(); // the probe goes out and is answered
        ASSERT_EQ(rig.Probes(), 1u);
        rig.WriteEnable(false);
        rig.Engine.Pass();
        EXPECT_EQ(rig.ReserveConnected(), judged);

        rig.Engine.Advance(10 * kTryDelay);
        rig.Engine.Passes(3);
        EXPECT_EQ(rig.Probes(), 1u);
        EXPECT_EQ(rig.Device.ProbesSent, 1);
    }
}

// A bound reserve line that is down is marked so; only a driver that
// chooses to still sends it a probe.
TEST(Probe, ALineThatIsDownIsProbedOnlyByTheDriversThatChooseIt)
{
    for (const bool probed : {false, true}) {
        SCOPED_TRACE(probed ? "probes a line that is down" : "leaves a line that is down alone");
        TProbeRig rig;
        rig.Device.ProbesDownLine = probed;
        rig.Reserve.SetLineUp(false);
        rig.Engine.Start();
        rig.Engine.Passes(3);
        EXPECT_EQ(rig.Device.ProbesSent, probed ? 1 : 0);
        EXPECT_FALSE(rig.ReserveConnected());
        EXPECT_TRUE(rig.Reserve.Requests().empty()) << "a line that is down sends nothing";
    }
}

// A device without a reserve channel marks it not connected and never probes.
TEST_F(ProbeTest, WithoutAReserveChannelNothingIsProbed)
{
    Device.SetChannel(TDevice::kReserveChannel, nullptr);
    Engine.Start();
    Engine.Passes(3);
    EXPECT_EQ(Device.ProbesSent, 0);
    EXPECT_FALSE(ReserveConnected());
}

} // namespace

} // namespace quarn
