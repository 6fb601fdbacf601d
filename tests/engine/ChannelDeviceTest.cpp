// The channel-settings devices: which channels get one, their tags, and
// writes that change the running channel.
#include "engine/ChannelDevice.h"

#include "engine/Configuration.h"
#include "engine/DeviceLock.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "platform/com/HResult.h"
#include "platform/opc/OpcConstants.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Keeps the order of the tag list, so the comparisons below pin the order of a device's tags as
// well as their names.
std::vector<std::string> TagNames(const TDevice& device)
{
    std::vector<std::string> names;
    for (int i = 0; i < device.Tags().Count(); ++i)
        names.emplace_back(device.Tags().GetItem(i)->FullName());
    return names;
}

// One channel of each of four kinds, put into the engine's configuration before anything starts.
// No settings device exists after construction: a test adds them itself, so it can still change a
// channel first. The channels are handed over as bare pointers and the fixture never deletes them.
class ChannelDeviceTest : public ::testing::Test {
protected:
    ChannelDeviceTest()
    {
        Serial = new TSerialChannel;
        Serial->SetName("COM1");
        // A path that names no port, so the tests need no hardware. They look at settings and not
        // at traffic on the line.
        Serial->SetPortName("/nonexistent/ttyQ7");
        Engine.Configuration().Channels().Add(Serial);
        Client = new TEthernetChannel;
        Client->SetName("PLC");
        Engine.Configuration().Channels().Add(Client);
        Server = new TEthernetServerChannel;
        Server->SetName("Modems");
        Server->SetPort(4001);
        Server->SetInactivityPeriod(60);
        Engine.Configuration().Channels().Add(Server);
        Snmp = new TSNMPChannel;
        Snmp->SetName("Switch.Room 2");
        Engine.Configuration().Channels().Add(Snmp);
    }

    // The cast leaves out the system device and field devices such as "Meter", which may sit on
    // the same channel. A channel without a settings device gives null, as the first test expects
    // for Client.
    TChannelDevice* DeviceOf(const TChannel* channel)
    {
        for (TDevice* device : Engine.Devices())
            if (auto* settings = dynamic_cast<TChannelDevice*>(device); settings && settings->Channel() == channel)
                return settings;
        return nullptr;
    }
    // Builds the full name from the device's own name, so "Timeout" on COM1 becomes
    // "_System.Channels.COM1.Settings.Timeout". A missing device gives null, and most callers
    // dereference the result at once, so the devices must have been added before.
    TTag* Tag(const TChannel* channel, const std::string& name)
    {
        TChannelDevice* device = DeviceOf(channel);
        return device ? device->Tags().FindTagByFullName(device->Name() + ".Settings." + name) : nullptr;
    }
    // Sends one value through the engine, drives the engine until the task is ready and returns
    // the result of entry 0, the task's only tag. EXPECT is used for the wait because gtest's
    // ASSERT macros cannot stand in a function that returns a value.
    HRESULT WriteAndWait(TTag& tag, const Variant& value)
    {
        auto task = Engine.Write(tag, value);
        EXPECT_TRUE(Engine.PassUntil([&] { return task->Ready(); }, 5));
        return task->GetWriteTask(0)->Error;
    }
    // The devices are added before the start, so they go through the device start with the others.
    void StartWithChannelsDevices()
    {
        Engine.Configuration().AddChannelsDevices();
        Engine.Start();
    }

    // Declared before Engine, so it is built first and destroyed last: the log of the engine's
    // start and of its teardown is captured too.
    test::TAppLogCapture Log;
    test::TEngineFixture Engine;
    // Borrowed pointers, valid as long as the channels stay in the engine's configuration.
    TSerialChannel* Serial = nullptr;
    TEthernetChannel* Client = nullptr;
    TEthernetServerChannel* Server = nullptr;
    TSNMPChannel* Snmp = nullptr;
};

TEST_F(ChannelDeviceTest, EveryVisibleChannelGetsAHiddenDeviceWithTheTagsOfItsKind)
{
    // Has to come before AddChannelsDevices, which passes over a channel whose EnableOPC is false.
    Client->SetEnableOPC(false);
    Engine.Configuration().AddChannelsDevices();
    EXPECT_EQ(DeviceOf(Client), nullptr);
    ASSERT_NE(DeviceOf(Serial), nullptr);
    const std::string com = "_System.Channels.COM1.Settings.";
    // The first four tags are common to the kinds tested here and the rest belong to the kind: a
    // serial channel has 4 + 8, the server 4 + 2 and the SNMP channel just the 4.
    EXPECT_EQ(TagNames(*DeviceOf(Serial)),
              (std::vector<std::string>{com + "Timeout", com + "Delay", com + "Interval", com + "Enable", com + "COM",
                                        com + "BaudRate", com + "Parity", com + "StopBits", com + "RTSMode",
                                        com + "DTRMode", com + "CTSEnable", com + "DSREnable"}));
    const std::string modems = "_System.Channels.Modems.Settings.";
    EXPECT_EQ(TagNames(*DeviceOf(Server)),
              (std::vector<std::string>{modems + "Timeout", modems + "Delay", modems + "Interval", modems + "Enable",
                                        modems + "Port", modems + "InactivePeriod"}));
    // A "." in the channel's name is part of the names.
    EXPECT_EQ(TagNames(*DeviceOf(Snmp)).size(), 4u);
    EXPECT_EQ(TagNames(*DeviceOf(Snmp))[0], "_System.Channels.Switch.Room 2.Settings.Timeout");

    TChannelDevice& serial = *DeviceOf(Serial);
    EXPECT_TRUE(serial.Hidden());
    EXPECT_TRUE(serial.DisableSaveSettings());
    EXPECT_EQ(serial.SystemTags().Count(), 0);
    TTag* com1 = Tag(Serial, "COM");
    EXPECT_EQ(com1->Value(), Variant("/nonexistent/ttyQ7"));
    EXPECT_EQ(com1->vType(), VT_BSTR);
    EXPECT_EQ(com1->Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(Tag(Server, "InactivePeriod")->Value(), Variant(60u));
    // An unsigned 16-bit tag, which is why 70000 does not fit it in a later test.
    EXPECT_EQ(Tag(Server, "Port")->vType(), VT_UI2);

    // Removal keeps the configured devices in their order.
    Engine.AddDevice<test::TTestFieldDevice>("Meter", Serial);
    // Before this call the list holds the system device, three settings devices and then "Meter".
    // Afterwards "Meter" has moved up to index 1, right behind the system device.
    Engine.Configuration().RemoveChannelsDevices();
    ASSERT_EQ(Engine.Devices().Count(), 2);
    EXPECT_EQ(Engine.Devices().GetDevice(1)->Name(), "Meter");
}

TEST_F(ChannelDeviceTest, AWrittenValueChangesTheRunningChannelUntilTheEngineStops)
{
    StartWithChannelsDevices();
    // The values shown at start survive the device start.
    EXPECT_EQ(Tag(Serial, "Timeout")->Value(), Variant(1000u));
    EXPECT_EQ(Tag(Serial, "Timeout")->Quality(), OPC_QUALITY_GOOD);

    // The write carries a signed 2000, yet the tag shows an unsigned 2000 afterwards: the value is
    // converted to the tag's type on the way.
    EXPECT_EQ(WriteAndWait(*Tag(Serial, "Timeout"), Variant(2000)), S_OK);
    EXPECT_EQ(Serial->Timeout(), 2000u);
    EXPECT_EQ(Tag(Serial, "Timeout")->Value(), Variant(2000u));
    EXPECT_EQ(WriteAndWait(*Tag(Serial, "COM"), Variant("ttyUSB3")), S_OK);
    EXPECT_EQ(Serial->PortName(), "ttyUSB3");
    EXPECT_EQ(WriteAndWait(*Tag(Client, "Host"), Variant("10.0.0.5")), S_OK);
    EXPECT_EQ(Client->Host(), "10.0.0.5");
    EXPECT_EQ(WriteAndWait(*Tag(Server, "InactivePeriod"), Variant(5)), S_OK);
    EXPECT_EQ(Server->InactivityPeriod(), 5u);

    // The engine is stopped before its devices are taken out of the list. The written 2000 changed
    // the running setting and not the configured one, so 1000 shows again.
    Engine.Stop();
    Engine.Configuration().RemoveChannelsDevices();
    EXPECT_EQ(Serial->Timeout(), 1000u); // the configured value again
    Engine.Configuration().AddChannelsDevices();
    // A newly made device shows the channel's present setting and keeps nothing of the values
    // written to the earlier device.
    EXPECT_EQ(Tag(Serial, "Timeout")->Value(), Variant(1000u));
}

TEST_F(ChannelDeviceTest, AValueThatDoesNotFitFailsItsOwnEntryOnly)
{
    // A field device on the serial channel, needed by the last part of the test to see how
    // "Enable" reaches the devices.
    auto& meter = Engine.AddDevice<test::TTestFieldDevice>("Meter", Serial);
    StartWithChannelsDevices();
    // Port 0 and a text that is no number are refused; the other entries of
    // the same task apply.
    auto task = std::make_unique<TDeviceWriteTask>();
    {
        // The lock spans the three values and the queueing, so code that takes the same lock sees
        // either nothing or the complete task.
        TDeviceLockGuard lock;
        Tag(Server, "Port")->SetWriteValue(Variant(0));
        Tag(Server, "Delay")->SetWriteValue(Variant(25));
        Tag(Server, "Timeout")->SetWriteValue(Variant(300));
        // The second argument is the caller's own number for the entry. Here it equals the
        // position, so GetWriteTask(0) below is the port.
        task->AddTag(Tag(Server, "Port"), 0);
        task->AddTag(Tag(Server, "Delay"), 1);
        task->AddTag(Tag(Server, "Timeout"), 2);
        // The device gets a bare pointer while the test keeps ownership, so the task must stay
        // alive until it is ready.
        DeviceOf(Server)->AddWriteTask(task.get());
    }
    ASSERT_TRUE(Engine.PassUntil([&] { return task->Ready(); }, 5));
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(task->GetWriteTask(1)->Error, S_OK);
    EXPECT_EQ(task->GetWriteTask(2)->Error, S_OK);
    EXPECT_EQ(Tag(Server, "Port")->Value(), Variant(static_cast<unsigned short>(4001)));
    EXPECT_EQ(Server->Delay(), 25u);
    // One line for the one refused entry, naming the setting.
    EXPECT_EQ(Log.Count("не удалось изменить настройку канала \"Port\""), 1u);

    // Each of these fails alone; the channel keeps its setting and the tag its value.
    struct TCase {
        TChannel* Channel;
        const char* Tag;
        Variant Value;
    };
    // 70000 is above the 65535 of a 16-bit port, -5 is below zero for an unsigned timeout, and
    // "fast" and "maybe" do not convert at all. Baud rate 0 is a proper number and is still
    // refused.
    for (const TCase& c : {TCase{Server, "Port", Variant(70000)}, TCase{Serial, "BaudRate", Variant("fast")},
                           TCase{Serial, "BaudRate", Variant(0)}, TCase{Serial, "Parity", Variant(300)},
                           TCase{Serial, "Timeout", Variant(-5)}, TCase{Serial, "Enable", Variant("maybe")}}) {
        SCOPED_TRACE(std::string(c.Tag) + " " + c.Value.AsString());
        // Read anew for each case, so the check holds whatever the setting is at that moment.
        const Variant before = Tag(c.Channel, c.Tag)->Value();
        EXPECT_EQ(WriteAndWait(*Tag(c.Channel, c.Tag), c.Value), E_FAIL);
        EXPECT_EQ(Tag(c.Channel, c.Tag)->Value(), before);
    }
    // The fixture sets none of these, so they are the values a new serial channel starts with.
    EXPECT_EQ(Serial->BaudRate(), 9600u);
    EXPECT_EQ(Serial->Parity(), 0);
    EXPECT_EQ(Serial->Timeout(), 1000u);
    EXPECT_TRUE(Serial->EnableDevices());

    // Polling went on: "Enable" false reaches the devices of the channel.
    EXPECT_EQ(WriteAndWait(*Tag(Serial, "Enable"), Variant(false)), S_OK);
    EXPECT_FALSE(Serial->EnableDevices());
    EXPECT_EQ(Log.Count("Запрещен опрос всех устройств на канале"), 1u);
    // WriteValue is the value asked for and not the one read back: the channel passes its new
    // state on as a write to the device's own "Enable" tag.
    EXPECT_EQ(meter.EnableTag()->WriteValue(), Variant(false));
}

} // namespace
} // namespace quarn
