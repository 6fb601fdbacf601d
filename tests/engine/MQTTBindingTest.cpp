// Binding tags and broker devices to the brokers of the configuration, and
// the topics and publish list made at engine start.
#include "engine/Configuration.h"

#include "engine/SimulationDevice.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TFakeBroker;
using test::TFakeBrokersFactory;
using test::TFakeBrokersStore;

// A device bound to a broker as a whole.
class TBrokerDevice : public TSimulationDevice, public IMQTTBrokerDevice {
public:
    const std::string& MQTTBroker() const override { return FBroker; }
    void SetMQTTBroker(const std::string& name) override { FBroker = name; }
    const TGUID& MQTTBrokerGuid() const override { return FGuid; }
    void SetMQTTBrokerGuid(const TGUID& guid) override { FGuid = guid; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TBrokerDevice>(); }

private:
    // The name and the GUID are stored apart, and neither setter touches the other; AssignMQTT
    // brings them into line.
    std::string FBroker;
    TGUID FGuid;
};

class MQTTBindingTest : public ::testing::Test {
protected:
    MQTTBindingTest() : Brokers(TFakeBrokersFactory::Of(Config.MQTTBrokers()))
    {
        Main = &Brokers.Add("Main");
        Spare = &Brokers.Add("Spare");
        auto device = MakeDevice<TBrokerDevice>();
        device->SetName("Sim");
        // The raw pointer is taken before release() hands the device over to Config below, and the
        // tests use it afterwards.
        Device = device.get();
        Group = new TGroup;
        Group->SetName("V");
        Device->Groups().Add(Group);
        Config.Devices().Add(device.release());
    }

    // Sets the broker by name only; the matching GUID is filled in later by AssignMQTT(true).
    TTag* AddTag(const std::string& name, const std::string& broker, const std::string& topic, bool publish,
                 bool subscribe, uint8_t subQos = 0)
    {
        auto* tag = new TSimpleTag;
        tag->SetName(name);
        tag->SetGroup(Group);
        tag->SetMQTTBroker(broker);
        tag->SetMQTTTopic(topic);
        tag->SetMQTTPublish(publish);
        tag->SetMQTTSubscribe(subscribe);
        tag->SetMQTTSUBQOS(subQos);
        Device->AddTag(tag);
        return tag;
    }
    // The order matters: the tags get their names first, then the global list is built, and the
    // topics are made from that list.
    void StartStages()
    {
        Config.UpdateTagsNames();
        Config.UpdateGlobalTagsList();
        Config.PrepareMQTTTopics();
    }

    // Declaration order is construction order: Factory stands before Config, and Config before
    // Brokers, whose initialiser reads the store out of Config.
    TFakeBrokersFactory Factory;
    TConfiguration Config;
    TFakeBrokersStore& Brokers;
    TFakeBroker* Main = nullptr;
    TFakeBroker* Spare = nullptr;
    TBrokerDevice* Device = nullptr;
    TGroup* Group = nullptr;
};

TEST_F(MQTTBindingTest, ByNameForFilesByGuidAfterTheEditorRenamedABroker)
{
    TTag* a = AddTag("A", "Main", "t/a", true, false);
    TTag* gone = AddTag("Gone", "Deleted", "t/g", true, false);
    TTag* wrongCase = AddTag("Case", "main", "t/c", true, false);
    TTag* poll = Device->PollTag();
    poll->SetMQTTBroker("Spare");
    Device->SetMQTTBroker("Spare");

    test::TAppLogCapture log;
    // Binding by name fills in the GUID of the broker found. A name with no exact match is
    // cleared, and for a tag this happens without a log entry.
    Config.AssignMQTT(true);
    EXPECT_EQ(log.Texts().size(), 0u);
    EXPECT_EQ(a->MQTTBrokerGuid(), Main->UniqueNumber());
    EXPECT_EQ(gone->MQTTBroker(), "");
    EXPECT_EQ(wrongCase->MQTTBroker(), ""); // names match exactly
    EXPECT_EQ(Main->Tags, std::vector<TTag*>{a});
    EXPECT_EQ(Spare->Tags, std::vector<TTag*>{poll}); // system tags are bound too
    EXPECT_EQ(Device->MQTTBrokerGuid(), Spare->UniqueNumber());

    // The editor renames "Main": by GUID the tag follows, by name it would not.
    Main->SetName("Primary");
    Config.AssignMQTT(false);
    EXPECT_EQ(a->MQTTBroker(), "Primary");
    EXPECT_EQ(Main->Tags, std::vector<TTag*>{a}); // emptied and bound again, not doubled
    Main->SetName("Renamed again");
    // The tag still carries the name Primary, so a search by name now finds nothing: its name is
    // cleared and the broker's tag list is left empty.
    Config.AssignMQTT(true);
    EXPECT_EQ(a->MQTTBroker(), "");
    EXPECT_TRUE(Main->Tags.empty());

    // A device whose broker is gone says so once, when it is bound by name.
    Device->SetMQTTBroker("Deleted");
    // The device still holds Spare's GUID, so this pass finds its broker despite the wrong name
    // and logs nothing.
    Config.AssignMQTT(false);
    EXPECT_EQ(log.Texts().size(), 0u);
    Device->SetMQTTBroker("Deleted");
    Config.AssignMQTT(true);
    EXPECT_EQ(Device->MQTTBroker(), "");
    EXPECT_EQ(log.Count("Устройство \"" + Device->FullName() + "\": MQTT брокер \"Deleted\" не найден"), 1u);
    EXPECT_EQ(log.Texts().size(), 1u);
}

TEST_F(MQTTBindingTest, TopicsAndThePublishListAreMadeFromTheGlobalTagList)
{
    TTag* first = AddTag("First", "Main", "plant/level", false, true, 0);
    TTag* second = AddTag("Second", "Main", "plant/level", true, true, 2);
    TTag* noTopic = AddTag("NoTopic", "Main", "", true, true);
    TTag* unbound = AddTag("Unbound", "", "plant/x", true, false);
    Config.AssignMQTT(true);
    StartStages();

    // First and Second share one topic, so they make a single entry with both tags in list order.
    // NoTopic adds none, and Unbound has no broker to add one to.
    ASSERT_EQ(Main->Topics.size(), 1u);
    EXPECT_EQ(Main->Topics["plant/level"].first, 2); // the later tag's QoS
    EXPECT_EQ(Main->Topics["plant/level"].second, (std::vector<TTag*>{first, second}));
    EXPECT_TRUE(Main->InUse());
    EXPECT_FALSE(Spare->InUse());
    // Being bound to Main is not enough: without a topic the tag gets no broker index.
    EXPECT_EQ(noTopic->MQTTBrokerIndex(), -1);
    EXPECT_EQ(unbound->MQTTBrokerIndex(), -1);
    EXPECT_EQ(second->MQTTBrokerIndex(), 0);
    // First only subscribes, and the other two have no broker index, so Second alone is left to
    // publish.
    ASSERT_EQ(Config.MQTTPublishList().Count(), 1);
    EXPECT_EQ(Config.MQTTPublishList().GetItem(0), second);

    // A new start begins from empty topics.
    StartStages();
    // Topics kept from the first start would show four tags here, and a publish list kept from it
    // would hold two.
    EXPECT_EQ(Main->Topics["plant/level"].second.size(), 2u);
    EXPECT_EQ(Config.MQTTPublishList().Count(), 1);
}

} // namespace
} // namespace quarn
