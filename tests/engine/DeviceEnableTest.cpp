// The base's "Enable" switch over the rules drivers choose: when turning it
// off stops the device, and whether writes fail while it stays off.
#include "platform/opc/OpcConstants.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TBytes;
using test::TEngineFixture;
using test::TScriptedChannel;
using test::TTestFieldDevice;

const TBytes kRead = TTestFieldDevice::ReadRequest(1);

struct TEnableRig {
    explicit TEnableRig(TEnableOff rule, uint64_t answerDelay = 0)
        : Line(Engine.AddChannel("COM1")), Device(Engine.AddDevice<TTestFieldDevice>("Meter", &Line)),
          T1(*Device.AddValueTag("T1"))
    {
        Device.EnableOff = rule;
        Line.SetReply(kRead, TTestFieldDevice::ReadAnswer(1, {10}), answerDelay);
    }

    void WriteEnable(bool value) { Device.EnableTag()->SetWriteValue(Variant(value)); }
    // A client's write of T1; the task outlives the engine.
    TDeviceWriteTask& WriteT1(const Variant& value) { return *Tasks.emplace_back(Engine.Write(T1, value)); }
    bool Stopped() const
    {
        return T1.Quality() == OPC_QUALITY_UNCERTAIN && !Device.Connected() &&
               !Device.ChannelConnected(TDevice::kMainChannel);
    }
    static bool Failed(const TDeviceWriteTask& task) { return task.Ready() && task.GetWriteTask(0)->Error == E_FAIL; }

    std::vector<std::unique_ptr<TDeviceWriteTask>> Tasks;
    TEngineFixture Engine;
    TScriptedChannel& Line;
    TTestFieldDevice& Device;
    TTag& T1;
};

// The pass that takes a written false: a write handed over in the same pass
// fails where the rule fails writes, else it waits; a write that comes
// later fails only where the tag is looked at on every pass while off.
TEST(EnableSwitch, TurningItOffStopsTheDeviceByItsRule)
{
    struct Case {
        TEnableOff Rule;
        bool Connected;
        bool Stops;
        bool WritesFail;
        bool LaterWriteFails;
    } cases[] = {
        {eoNever, true, false, false, false},
        {eoWrittenWhileConnected, true, true, false, false},
        {eoWrittenWhileConnected, false, false, false, false},
        {eoWhileConnected, true, true, false, false},
        {eoWhileConnected, false, false, false, false},
        {eoEveryPassWhileConnected, true, true, true, false}, // not connected any more
        {eoEveryPassWhileConnected, false, false, false, false},
        {eoOncePerSpell, true, true, true, true},
        {eoOncePerSpell, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << int(c.Rule) << (c.Connected ? ", connected" : ", silent"));
        TEnableRig rig(c.Rule);
        if (!c.Connected)
            rig.Line.SetSilent(kRead);
        rig.Engine.Start();
        rig.Engine.Pass();
        rig.Engine.Advance(1000); // a silent read times out
        rig.Engine.Passes(2);
        ASSERT_EQ(rig.Device.Connected(), c.Connected);
        const uint16_t before = rig.T1.Quality();

        const TDeviceWriteTask& write = rig.WriteT1(Variant(3));
        rig.WriteEnable(false);
        rig.Engine.Pass();
        EXPECT_FALSE(rig.Device.EnableTag()->Value().AsBoolean());
        EXPECT_EQ(rig.Stopped(), c.Stops);
        if (!c.Stops)
            EXPECT_EQ(rig.T1.Quality(), before);
        EXPECT_EQ(TEnableRig::Failed(write), c.WritesFail);
        if (!c.WritesFail)
            EXPECT_FALSE(write.Ready()) << "it waits while nothing may go out";

        rig.Engine.Passes(2); // the tag has settled
        const TDeviceWriteTask& later = rig.WriteT1(Variant(4));
        rig.Engine.Pass();
        EXPECT_EQ(TEnableRig::Failed(later), c.LaterWriteFails);
    }
}

// Later passes while it stays off: an answer that was under way makes the
// device connected again, the step looks at the system tags once more, and
// a client writes.
TEST(EnableSwitch, WhileItStaysOffTheRuleDecidesWhatALaterLookDoes)
{
    struct Case {
        TEnableOff Rule;
        bool StopsAgain;
        bool WriteFails;
    } cases[] = {
        {eoNever, false, false},
        {eoWrittenWhileConnected, false, false},
        {eoWhileConnected, true, false},
        {eoEveryPassWhileConnected, true, true},
        {eoOncePerSpell, false, true},
    };
    constexpr uint64_t kDelay = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << int(c.Rule));
        TEnableRig rig(c.Rule, kDelay);
        rig.Engine.Start();
        rig.Engine.Pass(); // the first read goes out
        rig.Engine.Advance(kDelay);
        rig.Engine.Passes(2);
        ASSERT_TRUE(rig.Device.Connected());
        rig.Engine.Advance(1000 - kDelay);
        rig.Engine.Pass(); // the next read is under way when "Enable" turns off
        rig.WriteEnable(false);
        rig.Engine.Pass();
        rig.Engine.Advance(kDelay);
        rig.Engine.Passes(2); // the late answer is taken
        ASSERT_EQ(rig.T1.Quality(), OPC_QUALITY_GOOD);
        ASSERT_TRUE(rig.Device.Connected());

        rig.Device.SystemTagTouched();
        const TDeviceWriteTask& write = rig.WriteT1(Variant(3));
        rig.Engine.Pass();
        EXPECT_EQ(rig.Stopped(), c.StopsAgain);
        EXPECT_EQ(TEnableRig::Failed(write), c.WriteFails);
    }
}

// Turned on again, polling goes on at the next pass whatever the rule.
TEST(EnableSwitch, TurningItOnAgainResumesPolling)
{
    for (const auto rule : {eoWrittenWhileConnected, eoOncePerSpell}) {
        SCOPED_TRACE(int(rule));
        TEnableRig rig(rule);
        rig.Engine.Start();
        rig.Engine.Passes(2);
        rig.WriteEnable(false);
        rig.Engine.Pass();
        ASSERT_TRUE(rig.Stopped());
        const size_t sent = rig.Line.Requests().size();
        rig.Engine.Advance(5000);
        rig.Engine.Passes(2);
        EXPECT_EQ(rig.Line.Requests().size(), sent);

        rig.WriteEnable(true);
        rig.Engine.Passes(2);
        EXPECT_EQ(rig.Line.Requests().size(), sent + 1);
        EXPECT_EQ(rig.T1.Quality(), OPC_QUALITY_GOOD);
        EXPECT_TRUE(rig.Device.Connected());
    }
}

} // namespace

} // namespace quarn
