// A field device on a real serial line: the scripted field driver on a
// serial channel whose port is one side of a pty pair, the test playing the
// meter on the other side, the engine's own polling and channel threads.
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/channels/SerialChannel.h"
#include "platform/MainThreadQueue.h"
#include "platform/opc/OpcConstants.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using test::TTestFieldDevice;

TEST(SerialFieldDevice, TagsFollowTheMeterOnThePortAndRecoverWhenItReturns)
{
    test::TempDir dir;
    test::TPtyPeer pty(dir.File("ttyMeter"));
    std::atomic<uint16_t> reading{42};
    test::TScriptedPeer meter(pty, [&reading](test::TPtyPeer& line, const std::vector<uint8_t>& request) {
        if (request == TTestFieldDevice::ReadRequest(3))
            line.Write(TTestFieldDevice::ReadAnswer(3, {reading.load()}));
    });

    TAppState state(CreateMainThreadQueue());
    TConfiguration configuration;
    state.SetEngine(&configuration);
    auto* channel = new TSerialChannel;
    channel->SetName("COM7");
    channel->SetPortName(pty.LinkPath());
    channel->SetTimeout(200);
    channel->SetInterval(10);
    channel->SetDelay(0);
    configuration.Channels().Add(channel);

    auto device = MakeDevice<TTestFieldDevice>();
    device->SetName("Meter");
    device->SetAddress(3);
    device->SetChannel(TDevice::kMainChannel, channel);
    device->ReadBlock().SetPeriod(TDevice::kMainChannel, 50);
    TSimpleTag* value = device->AddValueTag("Energy");
    configuration.Devices().Add(device.release());

    state.StartSequence(true);
    ASSERT_TRUE(test::WaitUntil([&] { return value->Quality() == OPC_QUALITY_GOOD; }, 5000));
    EXPECT_EQ(value->Value(), Variant(static_cast<unsigned short>(42)));
    reading = 43;
    ASSERT_TRUE(test::WaitUntil([&] { return value->Value() == Variant(static_cast<unsigned short>(43)); }, 5000));

    // The meter's port goes away: the line closes and the tags say so.
    pty.GoAway();
    ASSERT_TRUE(test::WaitUntil([&] { return value->Quality() == OPC_QUALITY_NOT_CONNECTED; }, 5000));
    EXPECT_FALSE(channel->Connected());

    // It comes back behind the same name: the channel opens it again and polling goes on.
    reading = 44;
    pty.Return();
    ASSERT_TRUE(test::WaitUntil([&] { return value->Quality() == OPC_QUALITY_GOOD; }, 8000));
    EXPECT_EQ(value->Value(), Variant(static_cast<unsigned short>(44)));
    EXPECT_GT(meter.SeenCount(), 2u);
    state.StopSequence();
}

} // namespace
} // namespace quarn
