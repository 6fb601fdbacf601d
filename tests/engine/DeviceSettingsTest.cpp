// The device element of the configuration file and copies of devices.
#include "engine/channels/ChannelsList.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/Xml.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TTestFieldDevice;

// Copies its user tags the way the drivers' Assign does.
class TCopyingDevice : public TTestFieldDevice {
public:
    // The clone is made as this same type, so it has the Assign below, and with it the user tags.
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TCopyingDevice>(); }
    void Assign(const TDevice& source) override
    {
        // The base part goes first: it brings over the groups, and a copied tag has to end up in
        // the copy's own group, not the source's.
        TTestFieldDevice::Assign(source);
        CopyUserTags(source);
    }
};

// Supplies two channels that the tests address by position: 0 is "com3" at 4800 baud, 1 is
// "Backup" with its baud rate left alone. Devices are locals of the test bodies, so they are gone
// before the list they point to.
class DeviceSettingsTest : public testing::Test {
protected:
    DeviceSettingsTest()
    {
        auto* com3 = new TSerialChannel;
        com3->SetName("com3");
        com3->SetBaudRate(4800);
        Channels.Add(com3);
        auto* backup = new TSerialChannel;
        backup->SetName("Backup");
        Channels.Add(backup);
    }

    // The list has to be set before LoadSettings, because the file holds channel names and they
    // are looked up in this list.
    std::unique_ptr<TTestFieldDevice> NewDevice()
    {
        auto device = MakeDevice<TTestFieldDevice>();
        device->SetChannelsList(&Channels);
        return device;
    }
    // The returned node points into Doc, so it is good only until the next call loads another text
    // there. A text that does not parse fails the test but does not stop it.
    TXmlNode Element(const std::string& xml)
    {
        EXPECT_TRUE(LoadXMLFromString(Doc, xml));
        return Doc.document_element();
    }

    TChannelsList Channels{true};
    TXmlDocument Doc;
};

TEST_F(DeviceSettingsTest, AMissingAttributeReadsItsFileDefault)
{
    auto device = NewDevice();
    EXPECT_FALSE(device->PollAfterWrite()); // in memory
    EXPECT_FALSE(device->AllTagsBad());
    // An element without attributes does not leave the fields as they were: both flags checked
    // above turn from false to true.
    device->LoadSettings(Element("<device/>"));
    EXPECT_EQ(device->Name(), "Устройство");
    EXPECT_TRUE(device->PollAfterWrite());
    EXPECT_TRUE(device->AllTagsBad());
    EXPECT_TRUE(device->EnablePoll());
    EXPECT_EQ(device->ChanelSwitch(), csManual);
    EXPECT_EQ(device->GetChannel(TDevice::kMainChannel), nullptr);
}

TEST_F(DeviceSettingsTest, ChannelsAreFoundByNameIgnoringCase)
{
    auto device = NewDevice();
    // "COM3" finds "com3"; a name that is not in the list gives a null channel, not an error.
    device->LoadSettings(Element(R"(<device channel="COM3" rchannel="nothing"/>)"));
    EXPECT_EQ(device->GetChannel(TDevice::kMainChannel), Channels.GetChannel(0));
    EXPECT_EQ(device->GetChannel(TDevice::kReserveChannel), nullptr);
}

TEST_F(DeviceSettingsTest, SavedSettingsLoadBackTheSame)
{
    auto device = NewDevice();
    device->SetName("Счётчик; №1");
    device->SetDescription("котельная \"А\"");
    device->SetEnablePoll(false);
    device->SetChanelSwitch(csAutoBack);
    device->SetChannel(TDevice::kMainChannel, Channels.GetChannel(0));
    device->SetChannel(TDevice::kReserveChannel, Channels.GetChannel(1));
    // Only the main channel stops using the channel's settings, so its own baud rate and timeout
    // are the ones to save. The reserve is left as it is, hence no "rbaudrate" below.
    device->SetChannelUse(TDevice::kMainChannel, false);
    device->ConnSett(TDevice::kMainChannel).SetBaudRate(1200);
    device->ConnSett(TDevice::kMainChannel).SetTimeout(750);
    device->ConnectedTag()->SetMQTTTopic("plant/meter/connected");
    TXmlNode saved = Doc.append_child("device");
    device->SaveSettings(saved);
    EXPECT_EQ(GetNodeAttribute(saved, "type", std::string()), "modbus");
    EXPECT_FALSE(saved.attribute("rbaudrate")) << "the reserve uses its channel's settings";

    auto loaded = NewDevice();
    // The node is read straight from Doc, without being written out as text in between.
    loaded->LoadSettings(saved);
    EXPECT_EQ(loaded->Name(), device->Name());
    EXPECT_EQ(loaded->Description(), device->Description());
    EXPECT_FALSE(loaded->EnablePoll());
    // False here proves that the flag was saved: a missing attribute would have loaded as true.
    // The same holds for AllTagsBad.
    EXPECT_FALSE(loaded->PollAfterWrite());
    EXPECT_FALSE(loaded->AllTagsBad());
    EXPECT_EQ(loaded->ChanelSwitch(), csAutoBack);
    EXPECT_EQ(loaded->Channel1Name(), "com3");
    EXPECT_EQ(loaded->Channel2Name(), "Backup");
    EXPECT_FALSE(loaded->GetChannelUse(TDevice::kMainChannel));
    EXPECT_EQ(loaded->ConnSett(TDevice::kMainChannel).BaudRate(), 1200u);
    EXPECT_EQ(loaded->ConnSett(TDevice::kMainChannel).Timeout(), 750u);
    EXPECT_EQ(loaded->ConnectedTag()->MQTTTopic(), "plant/meter/connected");
}

TEST_F(DeviceSettingsTest, OwnSerialSettingsMissingFromTheFileTakeTheChannels)
{
    auto device = NewDevice();
    // Each setting is resolved separately: parity comes from the element, while the absent baud
    // rate falls back to the 4800 of com3.
    device->LoadSettings(Element(R"(<device channel="com3" usechannel="0" parity="2"/>)"));
    EXPECT_EQ(device->ConnSett(TDevice::kMainChannel).BaudRate(), 4800u);
    EXPECT_EQ(device->ConnSett(TDevice::kMainChannel).Parity(), 2);
}

TEST_F(DeviceSettingsTest, EachDeviceReadsTheSystemTagsOfItsOwnElement)
{
    Element(R"(<devices>
        <device name="A"><systemtags><tag name="Connected" topic="a/connected"/></systemtags></device>
        <device name="B"><systemtags><tag name="Connected" topic="b/connected"/>
                                     <tag name="Poll" topic="b/poll"/></systemtags></device>
        <device name="C"><systemtags><tag name="Poll" topic="c/poll"/><tag topic="c/unnamed"/>
                                     <tag name="Connected" topic="c/connected"/>
                                     <tag name="Connected" topic="c/again"/></systemtags></device>
    </devices>)");
    auto a = NewDevice();
    auto b = NewDevice();
    auto c = NewDevice();
    // All three devices read from one document. The steps by child and sibling count on the white
    // space between elements making no nodes.
    a->LoadSettings(Doc.document_element().first_child());
    b->LoadSettings(Doc.document_element().first_child().next_sibling());
    c->LoadSettings(Doc.document_element().last_child());
    EXPECT_EQ(a->ConnectedTag()->MQTTTopic(), "a/connected");
    // A has no "Poll" element; a search that ran past its own element would find "b/poll" here.
    EXPECT_EQ(a->PollTag()->MQTTTopic(), "");
    EXPECT_EQ(b->ConnectedTag()->MQTTTopic(), "b/connected");
    EXPECT_EQ(b->PollTag()->MQTTTopic(), "b/poll");
    // In any order; of two elements of one name the first counts.
    EXPECT_EQ(c->ConnectedTag()->MQTTTopic(), "c/connected");
    EXPECT_EQ(c->PollTag()->MQTTTopic(), "c/poll");
}

TEST_F(DeviceSettingsTest, ACopyHasTheSettingsGroupsAndBinding)
{
    auto device = NewDevice();
    device->SetName("Source");
    device->SetAddress(7);
    auto* outer = new TGroup;
    outer->SetName("Outer");
    device->Groups().Add(outer);
    auto* inner = new TGroup;
    inner->SetName("Inner");
    // The parent gives the group its full name, "Outer.Inner", by which the copy is searched
    // below.
    inner->SetParent(outer);
    device->Groups().Add(inner);
    device->Groups().UpdateKeys();
    auto* history = new THistoryGroup;
    history->SetName("Archive");
    device->Groups().Add(history);
    device->SetChannel(TDevice::kReserveChannel, Channels.GetChannel(1));
    device->PollTag()->SetMQTTTopic("poll");

    std::unique_ptr<TDevice> copy = device->CloneSelf();
    auto* field = dynamic_cast<TTestFieldDevice*>(copy.get());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->Name(), "Source");
    EXPECT_EQ(field->Address(), 7);
    EXPECT_EQ(field->Channel2Name(), "Backup");
    EXPECT_EQ(field->PollTag()->MQTTTopic(), "poll");
    EXPECT_EQ(field->Groups().FindGroupByFullName("Archive"), -1) << "history groups are not copied";
    const int copiedInner = field->Groups().FindGroupByFullName("Outer.Inner");
    // The search gives -1 when nothing is found, so the test must stop here before the index is
    // used.
    ASSERT_GE(copiedInner, 0);
    EXPECT_NE(field->Groups().GetItem(copiedInner), inner);
    EXPECT_EQ(field->Groups().GetItem(copiedInner)->Parent()->Name(), "Outer");
}

TEST_F(DeviceSettingsTest, CopiedUserTagsBelongToTheCopy)
{
    auto device = MakeDevice<TCopyingDevice>();
    device->SetName("Source");
    // One tag names the source as its owner and "Level" is left as AddValueTag made it; both must
    // end up owned by the copy.
    device->AddValueTag("Flow")->SetOwner(device.get());
    device->AddValueTag("Level");
    auto* hidden = new THistoryGroup;
    hidden->SetName("Archive");
    device->Groups().Add(hidden);
    auto* archived = new TSimpleTag;
    archived->SetName("Old");
    archived->SetGroup(hidden);
    device->AddTag(archived);

    std::unique_ptr<TDevice> copy = device->CloneSelf();
    // The source has three tags, Flow, Level and Old; Old is in the history group, which is not
    // copied, so two remain.
    ASSERT_EQ(copy->Tags().Count(), 2) << "a tag of a hidden group is not copied";
    for (int i = 0; i < copy->Tags().Count(); ++i) {
        const TTag* tag = copy->Tags().GetItem(i);
        EXPECT_EQ(tag->Owner(), copy.get()) << tag->Name();
        // Old was added last, so index i means the same tag in both devices and the pointers can
        // be compared pairwise.
        EXPECT_NE(tag, device->Tags().GetItem(i));
        EXPECT_EQ(tag->Group(), copy->Groups().GetItem(copy->Groups().FindGroupByFullName("Values")));
        // The full name is device, group and tag, for example "Source.Values.Flow"; the copy has
        // the source's name, so the prefix is the same.
        EXPECT_EQ(tag->FullName(), "Source.Values." + std::string(tag->Name()));
    }
}

} // namespace

} // namespace quarn
