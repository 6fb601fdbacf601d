/*
 * Checks the list that holds the MQTT brokers: how it names them, finds them, removes them, stores
 * them and frees them. Names and GUIDs are both keys to the same index, so after most changes
 * ExpectAligned looks each broker up both ways and expects its own position. Lists made with true
 * own their brokers and are filled from NewBroker; one made with false must leave a broker on the
 * stack alone. The last test reaches the list through the factory that InitMQTTLibrary registers,
 * as the engine does.
 */
#include "engine/MQTTBrokersStore.h"
#include "engine/SimpleTag.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Returns a plain pointer because AddBroker of an owning list takes the broker over. Don't pass
// the result to a list made with false, which would not free it.
TMQTTBroker* NewBroker(const std::string& name)
{
    auto* broker = new TMQTTBroker;
    broker->SetName(name);
    return broker;
}

// The names in index order, so that one comparison checks both the content and the order of a
// list.
std::vector<std::string> Names(const TMQTTBrokersList& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.GetItem(i)->Name());
    return names;
}

// Every index names the same broker by name and by GUID.
void ExpectAligned(const TMQTTBrokersList& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.FindBrokerByName(list.GetItem(i)->Name()), i);
        EXPECT_EQ(list.FindBrokerByUID(list.GetItem(i)->UniqueNumber()), i);
    }
}

} // namespace

// A name that is free is kept. A taken one is replaced by "Брокер №n" with the lowest free n:
// after "Брокер №2" and "A", a second "A" becomes "Брокер №1". An empty name first becomes
// "Брокер" and is numbered only if that is taken too. Case counts, so "a" and "A" stand side by
// side.
TEST(MQTTBrokersList, AddedBrokersGetNamesNoOtherBrokerHas)
{
    struct Case {
        std::vector<std::string> Added;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {{"Цех", "Цех", "Цех"}, {"Цех", "Брокер №1", "Брокер №2"}},
        {{""}, {"Брокер"}},
        {{"Брокер", ""}, {"Брокер", "Брокер №1"}},
        // New brokers are all named "Брокер №1" at first.
        {{"Брокер №1", "Брокер №1", "Брокер №1"}, {"Брокер №1", "Брокер №2", "Брокер №3"}},
        {{"Брокер №2", "A", "A"}, {"Брокер №2", "A", "Брокер №1"}},
        {{"a", "A"}, {"a", "A"}},
    };
    for (const Case& c : cases) {
        TMQTTBrokersList list(true);
        // AddBroker returns the index of the new broker, which is the end of the list even when
        // the broker was renamed.
        for (size_t i = 0; i < c.Added.size(); ++i)
            EXPECT_EQ(list.AddBroker(NewBroker(c.Added[i])), static_cast<int>(i));
        EXPECT_EQ(Names(list), c.Expected);
        ExpectAligned(list);
    }
}

TEST(MQTTBrokersList, LooksUpByNameAndIdentity)
{
    TMQTTBrokersList list(true);
    list.AddBroker(NewBroker("Первый"));
    list.AddBroker(NewBroker("Второй"));
    const TGUID second = list.GetItem(1)->UniqueNumber();

    EXPECT_EQ(list.FindBrokerByName("Второй"), 1);
    EXPECT_EQ(list.FindBrokerByName("второй"), -1);
    EXPECT_EQ(list.FindBrokerByUID(second), 1);
    EXPECT_EQ(list.FindBrokerByUID(CreateGUID()), -1);
    TGUID found;
    EXPECT_TRUE(list.GetGuidByName("Второй", found));
    EXPECT_EQ(found, second);
    EXPECT_FALSE(list.GetGuidByName("Третий", found));
    // An index outside the list gives null on either side, and no exception.
    EXPECT_EQ(list.GetItem(2), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
    EXPECT_EQ(list.GetBroker(1), list.GetItem(1));
    EXPECT_EQ(list.GetBinding(1)->Name(), "Второй");
    EXPECT_EQ(list.GetBinding(1)->UniqueNumber(), second);
}

TEST(MQTTBrokersList, RemovingKeepsNamesAndIdentitiesTogether)
{
    TMQTTBrokersList list(true);
    for (const char* name : {"A", "B", "C", "D"})
        list.AddBroker(NewBroker(name));

    list.RemoveBroker(list.GetItem(1));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "C", "D"}));
    ExpectAligned(list);

    // A copy that carries the GUID of a listed broker is not that broker:
    // removing it changes nothing.
    const std::unique_ptr<TMQTTBroker> copy = list.GetItem(0)->CloneBroker(false);
    list.RemoveBroker(copy.get());
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "C", "D"}));
    ExpectAligned(list);

    // The list is A, C, D here, so index 2 removes D. The two calls after it are out of range and
    // must change nothing.
    list.DeleteBroker(2);
    list.DeleteBroker(7);
    list.DeleteBroker(-1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "C"}));
    ExpectAligned(list);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FindBrokerByName("A"), -1);
    // A name or GUID left over from before Clear would make the lookup of this broker miss index
    // 0.
    list.AddBroker(NewBroker("A"));
    ExpectAligned(list);
}

TEST(MQTTBrokersList, AListThatDoesNotOwnLeavesItsBrokers)
{
    // On the stack on purpose: a list that deleted it, on removal or in its destructor, would free
    // memory that never came from the heap.
    TMQTTBroker broker;
    {
        TMQTTBrokersList list(false);
        list.AddBroker(&broker);
        list.RemoveBroker(&broker);
        list.AddBroker(&broker);
    }
    // The default name survives both additions. Had RemoveBroker left the name registered, the
    // second AddBroker would have found it taken and renamed the broker to "Брокер №2".
    EXPECT_EQ(broker.Name(), "Брокер №1");
}

TEST(MQTTBrokersList, TheBrokersElementIsWrittenAndReadBack)
{
    TMQTTBrokersList list(true);
    TMQTTBroker* first = NewBroker("Цех");
    first->SetHost("10.0.0.1");
    first->SetPassword("pw");
    list.AddBroker(first);
    list.AddBroker(NewBroker("Склад"));

    TXmlDocument doc;
    TXmlNode node = doc.append_child("mqttbrokers");
    list.SaveSettings(node);
    int elements = 0;
    for (TXmlNode child : node.children()) {
        EXPECT_STREQ(child.name(), "broker");
        ++elements;
    }
    EXPECT_EQ(elements, 2);

    // Every element child is a broker whatever its name; text and comments are not.
    node.append_child(pugi::node_comment).set_value("a comment");
    // This element repeats the name of the first broker, so reading it back also shows that loaded
    // names are made unique: it arrives as "Брокер №1".
    node.append_child("other").append_attribute("name").set_value("Цех");

    TMQTTBrokersList read(true);
    read.LoadSettings(node);
    EXPECT_EQ(Names(read), (std::vector<std::string>{"Цех", "Склад", "Брокер №1"}));
    EXPECT_EQ(read.GetItem(0)->Host(), "10.0.0.1");
    EXPECT_EQ(read.GetItem(0)->Password(), "pw");
    ExpectAligned(read);
}

TEST(MQTTBrokersList, ClearTopicsEmptiesTopicsAndUse)
{
    TMQTTBrokersList list(true);
    list.AddBroker(NewBroker("A"));
    list.AddBroker(NewBroker("B"));
    TSimpleTag tag;
    tag.SetFullName("D.T");
    for (int i = 0; i < 2; ++i) {
        list.GetBinding(i)->SetInUse(true);
        // Two separate links to the tag: the topic subscription belongs to a run and is dropped by
        // ClearTopics, while the entry made by AddTag is the binding and stays.
        list.GetBinding(i)->AddTopicSubscriber("t", &tag, 1);
        list.GetBinding(i)->AddTag(&tag);
    }
    list.ClearTopics();
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(list.GetItem(i)->InUse());
        EXPECT_EQ(list.GetItem(i)->Topics().Count(), 0);
        EXPECT_EQ(list.GetItem(i)->Tags().Count(), 1) << "the tag bindings are the configuration's";
    }
}

TEST(MQTTBrokersList, TheEngineMakesTheListThroughTheRegisteredFactory)
{
    InitMQTTLibrary();
    // A second call does no harm and is not counted: the single DoneMQTTLibrary below is enough to
    // make CreateMQTTBrokers return null.
    InitMQTTLibrary();
    std::unique_ptr<IMQTTBrokersStore> made = CreateMQTTBrokers();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<TMQTTBrokersList*>(made.get()), nullptr);

    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, "<mqttbrokers><broker name=\"A\" port=\"1884\"/></mqttbrokers>"));
    made->LoadSettings(doc.document_element());
    ASSERT_EQ(made->Count(), 1);
    EXPECT_EQ(made->GetBinding(0)->Name(), "A");
    // The element has no publish period, so the broker keeps 0.
    EXPECT_EQ(made->GetBroker(0)->PublishPeriod(), 0u);

    DoneMQTTLibrary();
    EXPECT_EQ(CreateMQTTBrokers(), nullptr);
    // Registers the factory again, so that later tests in the same process find it.
    InitMQTTLibrary();
    EXPECT_NE(CreateMQTTBrokers(), nullptr);
}

} // namespace quarn
