// A device's main and reserve channel: binding, the switch between them,
// and a line that is unusable.
#include "platform/opc/OpcConstants.h"
#include "engine/channels/SerialChannel.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarn {

namespace {

using test::TEngineFixture;
using test::TScriptedChannel;
using test::TTestFieldDevice;

// Gives a device a main and a reserve line that answer its read alike, so a test tells the lines
// apart by their request lists and not by the value that arrives.
class TwoChannelsTest : public testing::Test {
protected:
    TwoChannelsTest()
        : Main(Engine.AddChannel("Main")), Reserve(Engine.AddChannel("Reserve")),
          Device(Engine.AddDevice<TTestFieldDevice>("Meter", &Main, &Reserve)), T1(Device.AddValueTag("T1"))
    {
        for (TScriptedChannel* line : {&Main, &Reserve})
            line->SetReply(TTestFieldDevice::ReadRequest(1), TTestFieldDevice::ReadAnswer(1, {10}));
    }

    // The tag counts from one: the tests expect 1 on the main channel and 2 on the reserve,
    // whatever values the channel constants have.
    unsigned CurrChannelTag() const { return static_cast<unsigned>(Device.ChannNumTag()->Value().AsInteger()); }

    // Members are built from the top down: the log capture exists before the engine and outlives
    // it, and Engine has to come before the references, which the constructor takes from its
    // AddChannel and AddDevice.
    test::TAppLogCapture Log;
    TEngineFixture Engine;
    TScriptedChannel& Main;
    TScriptedChannel& Reserve;
    TTestFieldDevice& Device;
    TSimpleTag* T1;
};

TEST_F(TwoChannelsTest, TheChangeChannelCommandSwitchesToTheReserveAndBack)
{
    Engine.Start();
    // The passes send the first read and take its answer; with a request still in flight the
    // command below would have to wait.
    Engine.Passes(2);
    Device.SystemTags().FindTagByFullName("Meter.System.ChangeChannel")->SetWriteValue(Variant(true));
    Engine.Pass();
    EXPECT_EQ(Device.CurrChannel(), TDevice::kReserveChannel);
    EXPECT_EQ(CurrChannelTag(), 2u);
    Main.ClearRequests();
    Reserve.ClearRequests();
    Engine.Advance(1000);
    Engine.Pass();
    EXPECT_EQ(Reserve.Requests().size(), 1u); // reads go over the reserve now
    Device.SetChangeChannel(true);            // the main window's command
    Engine.Passes(2);
    EXPECT_EQ(Device.CurrChannel(), TDevice::kMainChannel);
    EXPECT_EQ(CurrChannelTag(), 1u);
    EXPECT_EQ(Log.Count("Устройство Meter - смена канала связи"), 2u);
}

TEST_F(TwoChannelsTest, ASwitchWaitsWhileARequestCarriesABlock)
{
    // Without an answer the read stays in flight until it times out, which holds the block for as
    // long as the test needs.
    Main.SetSilent(TTestFieldDevice::ReadRequest(1));
    Engine.Start();
    Engine.Pass(); // the read is in flight, unanswered
    Device.SetChangeChannel(true);
    Engine.Passes(3);
    EXPECT_EQ(Device.CurrChannel(), TDevice::kMainChannel);
    // The command stays pending, so the switch follows by itself once the request is over.
    EXPECT_TRUE(Device.ChangeChannel());
    Engine.Advance(1000); // the read times out
    Engine.Passes(2);
    EXPECT_EQ(Device.CurrChannel(), TDevice::kReserveChannel);
    EXPECT_FALSE(Device.ChangeChannel());
}

TEST_F(TwoChannelsTest, AutoBackReturnsToTheMainChannelOnceItsProbeAnswers)
{
    Device.SetChanelSwitch(csAutoBack);
    Engine.Start();
    Engine.Passes(2); // main read and reserve probe answered
    EXPECT_TRUE(Device.ChannelConnected(TDevice::kReserveChannel));

    // The main line drops during a read: the device moves to the reserve.
    Main.LoseLineOn(TTestFieldDevice::ReadRequest(1));
    Engine.Advance(1000);
    Engine.Passes(2);
    EXPECT_EQ(Device.CurrChannel(), TDevice::kReserveChannel);
    EXPECT_FALSE(Device.ChannelConnected(TDevice::kMainChannel));
    EXPECT_EQ(T1->Quality(), OPC_QUALITY_GOOD) << "no block failed: the device switched instead";

    // The main line is back; the next probe of it brings the device home.
    Main.SetLineUp(true);
    Engine.Advance(1000);
    // Taken before the passes, so that the difference of one is the probe alone: ordinary reads go
    // over the reserve until the device is back.
    const size_t readsBefore = Main.Requests().size();
    Engine.Passes(2);
    EXPECT_EQ(Main.Requests().size(), readsBefore + 1); // the probe
    EXPECT_EQ(Device.CurrChannel(), TDevice::kMainChannel);
}

TEST_F(TwoChannelsTest, ASwitchTowardsAnUnboundIndexIsDroppedSilently)
{
    Device.SetChannel(TDevice::kReserveChannel, nullptr);
    Engine.Start();
    Engine.Passes(2);
    Device.SetChangeChannel(true);
    Engine.Pass();
    EXPECT_EQ(Device.CurrChannel(), TDevice::kMainChannel);
    // The command is used up here, unlike the one that waits behind a request and keeps its flag.
    EXPECT_FALSE(Device.ChangeChannel());
    EXPECT_EQ(Log.Count("смена канала связи"), 0u);
}

TEST_F(TwoChannelsTest, WithoutItsMainChannelADeviceIsNeverReady)
{
    // The main channel leaves the configuration; the reserve is fine.
    Engine.Configuration().Channels().Remove(&Main);
    Engine.Start();
    EXPECT_EQ(Device.GetChannel(TDevice::kMainChannel), nullptr);
    auto task = Engine.Write(*T1, Variant(3));
    Engine.Passes(3);
    // The bound and working reserve does not stand in for a missing main channel: no read or probe
    // goes out on it.
    EXPECT_TRUE(Reserve.Requests().empty());
    EXPECT_EQ(T1->Quality(), OPC_QUALITY_NOT_CONNECTED);
    ASSERT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
}

TEST_F(TwoChannelsTest, ALostLineMakesTheTagsBadOnce)
{
    Engine.Start();
    Engine.Passes(2);
    // Both lines go down, since a device left with a working reserve could move there instead of
    // losing its connection.
    Main.SetLineUp(false);
    Reserve.SetLineUp(false);
    test::RecordingSubscriber changes;
    // Subscribed only after the good value has settled, so the one change counted over four passes
    // is the loss itself; a report on each pass would give more.
    T1->SetUpdateEvent(&changes);
    Engine.Passes(4);
    ASSERT_EQ(changes.Changes.size(), 1u);
    EXPECT_EQ(changes.Changes[0].Quality, OPC_QUALITY_NOT_CONNECTED);
    EXPECT_FALSE(Device.Connected());
    // The tag belongs to the fixture's engine and outlives this local subscriber, so the pointer
    // must not stay behind.
    T1->SetUpdateEvent(nullptr);
}

TEST(DeviceChannels, BindingsFollowTheChannelsGuid)
{
    TChannelsList channels(true);
    auto* line = new TSerialChannel;
    line->SetName("COM1");
    channels.Add(line);
    auto device = MakeDevice<TTestFieldDevice>();
    device->SetChannelsList(&channels);

    device->SetChannel(TDevice::kMainChannel, line);
    EXPECT_EQ(device->GetChannelsGuid(TDevice::kMainChannel), line->UniqueNumber());
    device->SetChannel(TDevice::kMainChannel, nullptr);
    // Looks the bindings up in the list again. Had the unbinding left the channel's number in
    // place, the line, still in the list, would come back here.
    device->AssignChannels();
    EXPECT_EQ(device->GetChannel(TDevice::kMainChannel), nullptr); // unbound stays unbound

    device->SetChannel(TDevice::kMainChannel, line);
    device->SetChannel(TDevice::kMainChannel, nullptr);
    device->SetChannel(TDevice::kReserveChannel, line);
    line->SetName("COM7"); // a rename keeps the binding
    device->AssignChannels();
    EXPECT_EQ(device->GetChannel(TDevice::kReserveChannel), line);
    EXPECT_EQ(device->Channel2Name(), "COM7");

    // A channel that left the list is dropped when asked for its settings.
    channels.Remove(line);
    EXPECT_EQ(device->GetConnSettings(TDevice::kReserveChannel), nullptr);
    EXPECT_EQ(device->GetChannel(TDevice::kReserveChannel), nullptr);
}

// A device asks for its channel with every request and keeps the answer
// while the list stays the same; whatever change could make its channel
// stale is still seen at the next request, also after a request found it.
TEST(DeviceChannels, AChannelThatLeftAfterARequestIsDroppedAtTheNext)
{
    // Each row makes the binding stale in another way: the line leaves the list, its slot gets a
    // new channel while the count stays the same, or the list is untouched and the device looks at
    // another one. A check of the list's size alone would miss the replacement.
    const struct {
        const char* Name;
        std::function<void(TChannelsList& list, TChannel* line, TDevice& device)> Change;
    } cases[] = {
        {"removed", [](TChannelsList& list, TChannel* line, TDevice&) { list.Remove(line); }},
        {"replaced at its index",
         [](TChannelsList& list, TChannel* line, TDevice&) { list.SetChannel(list.IndexOf(line), new TSerialChannel); }},
        {"the device moved to another list",
         [](TChannelsList&, TChannel*, TDevice& device) {
             // Static because the device keeps the pointer after the lambda has returned.
             static TChannelsList other(true);
             device.SetChannelsList(&other);
         }},
    };
    for (const auto& c : cases) {
        TChannelsList channels(true);
        auto* line = new TSerialChannel;
        channels.Add(line);
        auto device = MakeDevice<TTestFieldDevice>();
        device->SetChannelsList(&channels);
        device->SetChannel(TDevice::kMainChannel, line);
        ASSERT_NE(device->GetConnSettings(TDevice::kMainChannel), nullptr) << c.Name;
        ASSERT_NE(device->GetConnSettings(TDevice::kMainChannel), nullptr) << c.Name << ": asked again, unchanged";

        c.Change(channels, line, *device);
        EXPECT_EQ(device->GetConnSettings(TDevice::kMainChannel), nullptr) << c.Name;
        EXPECT_EQ(device->GetChannel(TDevice::kMainChannel), nullptr) << c.Name;
        device->SetChannelsList(nullptr);
    }
}

TEST(DeviceChannels, RequestsGoOutWithTheDevicesOrTheChannelsSerialSettings)
{
    TChannelsList channels(true);
    auto* line = new TSerialChannel;
    line->SetBaudRate(19200);
    line->SetRTSMode(2);
    line->SetDSREnable(true);
    channels.Add(line);
    auto* scripted = new test::TScriptedChannel;
    channels.Add(scripted);
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    auto device = MakeDevice<TTestFieldDevice>();
    device->SetChannelsList(&channels);
    device->SetChannel(TDevice::kMainChannel, line);
    device->SetChannel(TDevice::kReserveChannel, scripted);

    const TComPortSettings* settings = device->GetConnSettings(TDevice::kMainChannel);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->BaudRate(), 19200u); // the channel's own
    // False makes the device use its own settings for this channel; until here the request got the
    // channel's 19200.
    device->SetChannelUse(TDevice::kMainChannel, false);
    device->ConnSett(TDevice::kMainChannel).SetBaudRate(2400);
    // Start merges the two sources, so both must be set before it: 2400 stays from the device, RTS
    // mode 2 and the DSR flag come from the line.
    device->Start(false); // takes the channel's handshake, keeps its own speed
    settings = device->GetConnSettings(TDevice::kMainChannel);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->BaudRate(), 2400u);
    EXPECT_EQ(settings->RTSMode(), 2);
    EXPECT_TRUE(settings->DSREnable());
    // A bound channel can have no serial settings, so a null result does not by itself mean that
    // the channel is missing.
    EXPECT_EQ(device->GetConnSettings(TDevice::kReserveChannel), nullptr) << "not a serial channel";
    device->Stop();
}

} // namespace

} // namespace quarn
