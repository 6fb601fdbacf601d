// The brokers as the engine uses them: tags bound by name or identity, the
// topics and the publish list prepared at engine start, and a whole run of
// the polling thread against a local mosquitto.
#include "engine/MQTTPublisher.h"
#include "engine/Configuration.h"
#include "foundation/Crypter.h"
#include "engine/DeviceLock.h"
#include "engine/MQTTBrokersStore.h"
#include "engine/SimulationDevice.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/opc/OpcConstants.h"
#include "tests/mqtt/MQTTBrokerTestSupport.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quarn {

namespace {

using test::TMosquittoBroker;
using test::TMqttTestClient;
using test::WaitUntil;

// An aggregate, so a test can brace-initialise just the leading fields: {"Цех", "t/a"} leaves
// Publish and Subscribe false and SubQos at 0.
struct TBinding {
    std::string Broker;
    std::string Topic;
    bool Publish = false;
    bool Subscribe = false;
    uint8_t SubQos = 0;
};

// Makes a tag with all its settings in place before the device gets it. The device takes the tag
// over, so the pointer returned is for looking at it and must not be deleted by the test.
TSimpleTag* AddTag(TDevice& device, TGroup* group, const std::string& name, const TBinding& binding)
{
    auto* tag = new TSimpleTag;
    tag->SetName(name);
    // A 16-bit unsigned value. The polling thread test relies on this width when it expects a
    // payload of exactly two bytes.
    tag->SetvType(VT_UI2);
    tag->SetGroup(group);
    tag->SetMQTTBroker(binding.Broker);
    tag->SetMQTTTopic(binding.Topic);
    tag->SetMQTTPublish(binding.Publish);
    tag->SetMQTTSubscribe(binding.Subscribe);
    tag->SetMQTTSUBQOS(binding.SubQos);
    // The publish QoS is the same for each tag made here; only the subscribe QoS comes from the
    // binding.
    tag->SetMQTTPUBQOS(1);
    device.AddTag(tag);
    return tag;
}

// A configuration with one simulation device "Sim" whose tags stand in group "G".
class TSimConfiguration {
public:
    // Builds the device first, then the group that Add hands to its tags. Ownership of the device
    // passes to the configuration, and Device and Group stay as plain pointers into it, valid as
    // long as Configuration lives.
    TSimConfiguration()
    {
        auto device = MakeDevice<TSimulationDevice>();
        device->SetName("Sim");
        // Must be read before release(), which leaves the smart pointer null.
        Device = device.get();
        Configuration.Devices().Add(device.release());
        Group = new TGroup;
        Group->SetName("G");
        Device->Groups().Add(Group);
    }
    TSimpleTag* Add(const std::string& name, const TBinding& binding) { return AddTag(*Device, Group, name, binding); }

    TConfiguration Configuration;
    TSimulationDevice* Device = nullptr;
    TGroup* Group = nullptr;
};

// Returns void because ASSERT_TRUE leaves the function with a plain return. A parse failure
// therefore ends this helper, is recorded as fatal, and leaves the list as it was; the calling
// test itself goes on.
void LoadBrokers(TMQTTBrokersList& brokers, const std::string& xml)
{
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, xml));
    brokers.LoadSettings(doc.document_element());
}

} // namespace

// Exercises both modes of AssignMQTT. With true a tag finds its broker by the stored name and
// takes over its GUID; with false it finds it by that GUID and takes over the current name.
TEST(MQTTBrokersBinding, TagsFollowTheirBrokerByNameThenByIdentity)
{
    TSimConfiguration sim;
    TSimpleTag* a = sim.Add("A", {"Цех", "t/a"});
    TSimpleTag* b = sim.Add("B", {"Склад", "t/b"});
    TSimpleTag* gone = sim.Add("Gone", {"Нет такого", "t/c"});
    TSimpleTag* none = sim.Add("None", {"", "t/d"});
    // A system tag gets a broker as well. It is expected ahead of A in the broker's Tags(), so
    // system tags are bound before ordinary ones.
    TTag* poll = sim.Device->SystemTags().GetItem(0);
    poll->SetMQTTBroker("Цех");
    TMQTTBrokersList brokers(true);
    LoadBrokers(brokers, "<mqttbrokers><broker name=\"Цех\"/><broker name=\"Склад\"/></mqttbrokers>");

    AssignMQTT(brokers, sim.Configuration.Devices(), true);
    EXPECT_EQ(a->MQTTBrokerGuid(), brokers.GetItem(0)->UniqueNumber());
    EXPECT_EQ(b->MQTTBrokerGuid(), brokers.GetItem(1)->UniqueNumber());
    EXPECT_EQ(gone->MQTTBroker(), "") << "a broker that is not there is forgotten";
    EXPECT_EQ(none->MQTTBroker(), "");
    ASSERT_EQ(brokers.GetItem(0)->Tags().Count(), 2) << "system tags are bound too";
    EXPECT_EQ(brokers.GetItem(0)->Tags().Items(0), poll);
    EXPECT_EQ(brokers.GetItem(0)->Tags().Items(1), a);
    EXPECT_EQ(brokers.GetItem(1)->Tags().Count(), 1);

    // The brokers editor renames one and removes the other: bindings by
    // identity follow the rename, and nothing is bound twice.
    TMQTTBrokersList edited(true);
    // The clone keeps the GUID of the original, so after the rename the GUID is the one link left
    // between the tags and this broker.
    auto renamed = brokers.GetItem(0)->CloneBroker(false);
    renamed->SetName("Цех 2");
    edited.AddBroker(renamed.release());
    // Run twice to show that binding starts afresh: A and the system tag are bound to the renamed
    // broker, and the count stays 2 instead of growing to 4. B's GUID is in no broker of the
    // edited list, so its broker name is emptied.
    AssignMQTT(edited, sim.Configuration.Devices(), false);
    AssignMQTT(edited, sim.Configuration.Devices(), false);
    EXPECT_EQ(a->MQTTBroker(), "Цех 2");
    EXPECT_EQ(poll->MQTTBroker(), "Цех 2");
    EXPECT_EQ(b->MQTTBroker(), "");
    EXPECT_EQ(edited.GetItem(0)->Tags().Count(), 2);
}

// Five tags cover the cases: publish only, subscribe only, both, no topic, and no broker. "Цех"
// stands at index 1, between two brokers that no tag names, so a result of 0 cannot pass for the
// right index by chance.
TEST(MQTTBrokersBinding, EngineStartPreparesTopicsUseAndThePublishList)
{
    TSimConfiguration sim;
    TSimpleTag* out = sim.Add("Out", {"Цех", "plant/out", true, false});
    TSimpleTag* in1 = sim.Add("In1", {"Цех", "plant/in", false, true, 2});
    TSimpleTag* in2 = sim.Add("In2", {"Цех", "plant/in", true, true, 1});
    TSimpleTag* noTopic = sim.Add("NoTopic", {"Цех", "", true, true});
    TSimpleTag* unbound = sim.Add("Unbound", {"", "plant/x", true, true});
    TMQTTBrokersList brokers(true);
    LoadBrokers(brokers, "<mqttbrokers><broker name=\"Склад\"/><broker name=\"Цех\"/>"
                         "<broker name=\"Пусто\"/></mqttbrokers>");
    // Tags are bound before the global list is built, because PrepareMQTTTopics below goes through
    // TagsList() and resolves each tag's broker from its binding.
    AssignMQTT(brokers, sim.Configuration.Devices(), true);
    sim.Configuration.UpdateTagsNames();
    sim.Configuration.UpdateGlobalTagsList();

    // What a previous run left behind goes.
    brokers.GetItem(0)->SetInUse(true);
    // Each leftover is something the preparation must undo: a topic on a broker no tag names, a
    // publish list entry for a tag without a broker, a stale index, and the publish state of a tag
    // that will publish again.
    brokers.GetItem(0)->AddTopicSubscriber("old", out, 0);
    sim.Configuration.MQTTPublishList().Add(unbound);
    noTopic->SetMQTTBrokerIndex(1);
    TMQTTPublisher::EditState(*out).LastPublishTime = 77;
    TMQTTPublisher::EditState(*out).Published = true;

    PrepareMQTTTopics(brokers, sim.Configuration.TagsList(), sim.Configuration.MQTTPublishList());

    EXPECT_FALSE(brokers.GetItem(0)->InUse());
    EXPECT_EQ(brokers.GetItem(0)->Topics().Count(), 0);
    EXPECT_TRUE(brokers.GetItem(1)->InUse());
    EXPECT_FALSE(brokers.GetItem(2)->InUse());
    const TMQTTTopicList& topics = brokers.GetItem(1)->Topics();
    ASSERT_EQ(topics.Count(), 1);
    const TMQTTTopic* in = topics.GetTopic("plant/in");
    ASSERT_NE(in, nullptr);
    // In1 asks for QoS 2 and In2 for QoS 1 on the same topic. They share one topic entry, and the
    // later tag's QoS replaces the earlier one, so the result is 1 and not the higher 2.
    EXPECT_EQ(in->QOS(), 1) << "the last subscriber's QoS";
    ASSERT_EQ(in->SubscribeTags().Count(), 2);
    EXPECT_EQ(in->SubscribeTags().GetItem(0), in1);
    EXPECT_EQ(in->SubscribeTags().GetItem(1), in2);

    EXPECT_EQ(out->MQTTBrokerIndex(), 1);
    EXPECT_EQ(TMQTTPublisher::State(*out).LastPublishTime, 0u);
    EXPECT_FALSE(TMQTTPublisher::State(*out).Published);
    EXPECT_EQ(noTopic->MQTTBrokerIndex(), -1);
    EXPECT_EQ(unbound->MQTTBrokerIndex(), -1);
    const TTagRefs& publish = sim.Configuration.MQTTPublishList();
    // Out and In2 remain, in tag order. In1 only subscribes, NoTopic has an empty topic and
    // Unbound has no broker, although Unbound was put into the list by hand above.
    ASSERT_EQ(publish.Count(), 2);
    EXPECT_EQ(publish.GetItem(0), out);
    EXPECT_EQ(publish.GetItem(1), in2);

    // A broker removed since the tags were bound: its tags publish nowhere.
    brokers.DeleteBroker(1);
    // Deleting index 1 moves "Пусто" from 2 to 1. If Out kept its old index 1, it would now point
    // at that other broker, so the preparation has to set it to -1.
    PrepareMQTTTopics(brokers, sim.Configuration.TagsList(), sim.Configuration.MQTTPublishList());
    EXPECT_EQ(out->MQTTBrokerIndex(), -1);
    for (int i = 0; i < brokers.Count(); ++i)
        EXPECT_FALSE(brokers.GetItem(i)->InUse());
    // Emptied while the tags it refers to still exist, before sim is destroyed.
    sim.Configuration.ClearGlobalTagsList();
}

// The engine's run: a broker that tags name connects when polling starts,
// subscribes, publishes, comes back after its broker restarts and stops with
// the polling thread; a broker no tag names never connects.
TEST(MQTTBrokersEngine, ThePollingThreadRunsTheBrokersInUse)
{
    TMosquittoBroker server;
    TMqttTestClient watcher;
    // The watcher subscribes before the polling thread exists, so it cannot miss the first message
    // on plant/out.
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("plant/out", 1));

    // The process id keeps simultaneous test runs apart. Neither id is part of the other, so
    // counting log lines that contain one never counts lines of the other.
    const std::string usedId = "quarn-used-" + std::to_string(getpid());
    const std::string idleId = "quarn-idle-" + std::to_string(getpid());
    // Comes before the configuration is built, so that the factory for its broker list is already
    // registered.
    InitMQTTLibrary();
    TSimConfiguration sim;
    TSimpleTag* out = sim.Add("Out", {"Цех", "plant/out", true, false});
    sim.Add("In", {"Цех", "plant/in", false, true, 1});
    TConfiguration& cfg = sim.Configuration;
    // The configuration's own list: its preparation files the tags that publish.
    auto& brokers = dynamic_cast<TMQTTBrokersList&>(*cfg.MQTTBrokers());
    const std::string port = std::to_string(server.Port());
    LoadBrokers(brokers, "<mqttbrokers>"
                         "<broker name=\"Цех\" host=\"127.0.0.1\" port=\"" + port + "\" id=\"" + usedId +
                             "\" reconect_period=\"300\"/>"
                         "<broker name=\"Склад\" host=\"127.0.0.1\" port=\"" + port + "\" id=\"" + idleId +
                             "\" reconect_period=\"300\"/>"
                         "</mqttbrokers>");

    // Same order as an engine start: bind by name, refresh the tag names and the global list,
    // prepare the topics from that list, start the devices, and only then create the thread that
    // polls them.
    cfg.AssignMQTT(true);
    cfg.UpdateTagsNames();
    cfg.UpdateGlobalTagsList();
    cfg.PrepareMQTTTopics();
    cfg.StartDevices(true);
    std::unique_ptr<TAuxilThread> thread = cfg.CreateProcessThread();
    thread->Start();

    // The SUBACK shows that connecting and subscribing are both complete. From here on the thread
    // runs on its own, so the test watches the server's log instead of running passes.
    ASSERT_TRUE(WaitUntil([&] { return server.LogCount("Sending SUBACK to " + usedId) == 1; }, 5000))
        << server.LogText();
    EXPECT_EQ(server.LogCount("Received SUBSCRIBE from " + usedId), 1u);
    EXPECT_EQ(server.LogCount("\tplant/in (QoS 1)"), 1u);

    // A value written to the tag goes out once it is good.
    auto task = std::make_unique<TDeviceWriteTask>();
    {
        // The polling thread is running, so the value is set and the task queued under one lock;
        // it cannot come upon the one without the other.
        TDeviceLockGuard lock;
        out->SetWriteValue(Variant(static_cast<unsigned short>(258)));
        task->AddTag(out, 0);
        sim.Device->AddWriteTask(task.get());
    }
    ASSERT_TRUE(watcher.WaitMessages("plant/out", 1));
    // 258 is 0x0102 and goes out low byte first, as 02 01. The length is given explicitly, so the
    // comparison is on raw bytes.
    EXPECT_EQ(watcher.Messages().back().Payload, std::string("\x02\x01", 2));
    // The device was given only a raw pointer to the task, so the write has to be finished before
    // the task may go out of scope.
    ASSERT_TRUE(WaitUntil([&] { return task->Ready(); }, 5000));

    // The broker goes away and comes back: the connection and its
    // subscription come back too.
    server.Kill();
    // Longer than the reconnect period of 300 ms, so a reconnect falls due while the server is
    // still down.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    server.Restart();
    // The log counts run on across the restart: one SUBACK from the first connection and one from
    // the second.
    ASSERT_TRUE(WaitUntil([&] { return server.LogCount("Sending SUBACK to " + usedId) == 2; }, 5000))
        << server.LogText();

    // Destroying the thread object ends the polling. The limit of one second shows that the stop
    // does not hang on the broker connection, and the DISCONNECT checked next shows that the
    // client closed the session itself instead of just dropping the socket.
    const long long elapsed = test::ElapsedMs([&] { thread.reset(); });
    EXPECT_LT(elapsed, 1000);
    EXPECT_TRUE(WaitUntil([&] { return server.LogCount("Received DISCONNECT from " + usedId) == 1; }, 5000))
        << server.LogText();
    EXPECT_EQ(server.LogCount(idleId), 0u) << "a broker no tag names never connects";
    EXPECT_FALSE(brokers.GetItem(0)->Connected());
    // Takes the broker list out of global use before cfg, which owns it, is destroyed at the end
    // of the test.
    SetMQTTBrokers(nullptr);
    cfg.StopDevices();
    cfg.ClearGlobalTagsList();
}

// A user changed "cipherkey": the configuration still loads, and saving it
// keeps the broker's password as it was stored until the user sets a new one.
TEST(MQTTBrokersEngine, SavingKeepsABrokerPasswordOfAnotherKeyUntilItIsChanged)
{
    InitMQTTLibrary();
    TCipherKey other = DefaultCipherKey();
    // Flipping a single bit guarantees a key that differs from the default, whatever the default
    // is.
    other[0] ^= 0x01;
    SetCipherKey(other);
    const std::string foreign = EncryptPassword("secret");
    // The default key must be back before the file is written and loaded: "Spare" is encrypted
    // under it, while "Main" stays encrypted under the other one.
    SetCipherKey(DefaultCipherKey());
    test::TempDir dir;
    test::WriteFile(dir.File("plant.cfx"), R"(<root><channels/><mqttbrokers>
<broker name="Main" host="127.0.0.1" password=")" + foreign + R"("/>
<broker name="Spare" host="127.0.0.1" password=")" + EncryptPassword("spare") + R"("/>
</mqttbrokers><groups/><devices/></root>)");
    // Returns the password attributes exactly as they stand in the file, without decrypting them,
    // so comparing two results compares the stored text.
    auto storedPasswords = [&](const std::string& file) {
        TXmlDocument saved;
        EXPECT_TRUE(LoadXMLFromFile(saved, dir.File(file)));
        std::vector<std::string> passwords;
        for (TXmlNode broker : saved.child("root").child("mqttbrokers").children("broker"))
            passwords.push_back(GetNodeAttribute(broker, "password", std::string()));
        return passwords;
    };
    const std::vector<std::string> original = storedPasswords("plant.cfx");

    TConfiguration config;
    config.LoadConfig(dir.File("plant.cfx"));
    ASSERT_EQ(config.ErrorMessage(), "");
    auto* brokers = dynamic_cast<TMQTTBrokersList*>(config.MQTTBrokers());
    ASSERT_NE(brokers, nullptr);
    ASSERT_EQ(brokers->Count(), 2);
    // A password that the current key cannot decrypt reads as empty, and the load still reports no
    // error.
    EXPECT_EQ(brokers->GetItem(0)->Password(), "");
    EXPECT_EQ(brokers->GetItem(1)->Password(), "spare");
    config.SaveConfig(dir.File("saved.cfx"));
    // If saving simply encrypted Password(), Main's entry would become an encrypted empty text and
    // the original would be lost.
    EXPECT_EQ(storedPasswords("saved.cfx"), original);

    brokers->GetItem(0)->SetPassword("new one");
    config.SaveConfig(dir.File("changed.cfx"));
    const std::vector<std::string> changed = storedPasswords("changed.cfx");
    ASSERT_EQ(changed.size(), 2u);
    // A newly set password replaces the kept text and is encrypted under the current key, while
    // the other broker's entry stays the same to the letter.
    EXPECT_EQ(DecryptPassword(changed[0]), "new one");
    EXPECT_EQ(changed[1], original[1]);
}

} // namespace quarn
