/*
 * Checks how an MQTT broker's settings behave from construction through saving, loading and
 * copying, together with the topic lists and the log record used beside them. The settings tests
 * mostly follow one path: a broker is filled with known values, written to or read from an XML
 * element, or copied, and then compared through its getters. One filler and one comparer are
 * shared by these tests, so they must cover the same settings. The cipher key is state shared
 * outside the brokers: stored passwords depend on the key set at that moment, and the test that
 * changes it has to put the default back.
 */
#include "engine/SimpleTag.h"
#include "foundation/Crypter.h"
#include "mqtt/MQTTBroker.h"
#include "mqtt/MQTTLogRecord.h"
#include "platform/Guid.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// The attribute names of a "broker" element, in the order they stand.
std::vector<std::string> AttributeNames(TXmlNode node)
{
    std::vector<std::string> names;
    for (pugi::xml_attribute attribute : node.attributes())
        names.emplace_back(attribute.name());
    return names;
}

// The values differ from the defaults checked in ANewBrokerHasItsDefaults, so a setting lost on
// the way shows up as a mismatch instead of passing by chance. Keep that so when a setting is
// added.
void Fill(TMQTTBroker& broker)
{
    broker.SetHost("mqtt.plant.local");
    broker.SetPort(8883);
    broker.SetUser("оператор");
    // The semicolon, quote and angle brackets are characters that a delimiter or XML markup could
    // swallow, so the round trip must bring them back unchanged.
    broker.SetPassword("s3cret;\"<1>");
    broker.SetName("Цех 1");
    broker.SetID("quarn-1");
    broker.SetDescription("главный");
    broker.SetProtocol(5);
    // This is larger than 4294967295, the most 32 bits can hold. Cut to 32 bits anywhere between
    // setter and attribute, it would come back as 705032704.
    broker.SetReconnectPeriod(5000000000LL);
    broker.SetWillName("plant/status");
    broker.SetWillQos(2);
    broker.SetWillRetain(true);
    broker.SetWillValue("нет связи");
    broker.SetPublishPeriod(15000);
}

// Compares the settings only. Unique number, in-use flag, topics and tags are left out because the
// copying tests expect different results for them. The checks are EXPECT, so one run reports each
// setting that differs. A new setting belongs here, in Fill and in the list of attribute names.
void ExpectSameSettings(const TMQTTBroker& a, const TMQTTBroker& b)
{
    EXPECT_EQ(a.Host(), b.Host());
    EXPECT_EQ(a.Port(), b.Port());
    EXPECT_EQ(a.User(), b.User());
    EXPECT_EQ(a.Password(), b.Password());
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.ID(), b.ID());
    EXPECT_EQ(a.Description(), b.Description());
    EXPECT_EQ(a.Protocol(), b.Protocol());
    EXPECT_EQ(a.ReconnectPeriod(), b.ReconnectPeriod());
    EXPECT_EQ(a.WillName(), b.WillName());
    EXPECT_EQ(a.WillQos(), b.WillQos());
    EXPECT_EQ(a.WillRetain(), b.WillRetain());
    EXPECT_EQ(a.WillValue(), b.WillValue());
    EXPECT_EQ(a.PublishPeriod(), b.PublishPeriod());
}

} // namespace

TEST(MQTTBrokerSettings, ANewBrokerHasItsDefaults)
{
    TMQTTBroker broker;
    EXPECT_EQ(broker.Name(), "Брокер №1");
    EXPECT_EQ(broker.Host(), "localhost");
    EXPECT_EQ(broker.Port(), 1883);
    EXPECT_EQ(broker.User(), "");
    EXPECT_EQ(broker.Password(), "");
    EXPECT_EQ(broker.Protocol(), 4);
    EXPECT_EQ(broker.ReconnectPeriod(), 60000);
    EXPECT_EQ(broker.WillName(), "");
    EXPECT_EQ(broker.WillValue(), "");
    EXPECT_EQ(broker.WillQos(), 0);
    EXPECT_FALSE(broker.WillRetain());
    EXPECT_EQ(broker.PublishPeriod(), 0u);
    EXPECT_EQ(broker.State(), mqttNoneState);
    EXPECT_FALSE(broker.Connected());
    EXPECT_FALSE(broker.InUse());
    EXPECT_EQ(broker.ShortInfo(), "Брокер №1 (localhost)");

    // The client ID is a fresh GUID in braces, another one for every broker.
    TGUID guid;
    // The parse has to succeed before front() is called below, since front() on an empty string is
    // undefined; hence ASSERT rather than EXPECT.
    ASSERT_TRUE(TryStringToGUID(broker.ID(), guid)) << broker.ID();
    EXPECT_EQ(broker.ID().front(), '{');
    EXPECT_NE(TMQTTBroker().ID(), broker.ID());
    // The old ID is held as a separate string because the comparison happens after the broker has
    // replaced it.
    const std::string before = broker.ID();
    broker.MakeNewClientID();
    EXPECT_NE(broker.ID(), before);
}

TEST(MQTTBrokerSettings, AllFourteenAttributesAreWrittenInOrderAndReadBack)
{
    TMQTTBroker broker;
    Fill(broker);
    TXmlDocument doc;
    TXmlNode node = doc.append_child("broker");
    broker.SaveSettings(node);

    // Both the spelling and the order are pinned, "reconect_period" included: LoadSettings finds
    // values by these names, so renaming one would make elements already saved fall back to the
    // current value.
    EXPECT_EQ(AttributeNames(node),
              (std::vector<std::string>{"host", "port", "user", "password", "name", "id", "desc", "protocol",
                                        "reconect_period", "willname", "willqos", "willretain", "willvalue",
                                        "publishperiod"}));
    const std::string stored = node.attribute("password").value();
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << "the password is stored enciphered";
    EXPECT_EQ(DecryptPassword(stored), "s3cret;\"<1>");
    EXPECT_STREQ(node.attribute("reconect_period").value(), "5000000000");
    // A true flag is stored as -1, not as 1 or "true".
    EXPECT_STREQ(node.attribute("willretain").value(), "-1");

    // Starts from defaults, so matching the filled broker is possible only if the values really
    // came from the attributes.
    TMQTTBroker read;
    read.LoadSettings(node);
    ExpectSameSettings(read, broker);
    EXPECT_NE(read.UniqueNumber(), broker.UniqueNumber()) << "the identity is not stored";
}

TEST(MQTTBrokerSettings, MissingOrUnreadableAttributesKeepTheCurrentValue)
{
    struct Case {
        const char* Element;
        std::function<void(const TMQTTBroker&)> Check;
    };
    // The expected values are those of Fill, not the defaults. A port of 8883 proves that the
    // current value was kept, while 1883 would mean that loading had reset it.
    const Case cases[] = {
        {"<broker/>",
         [](const TMQTTBroker& b) {
             EXPECT_EQ(b.Host(), "mqtt.plant.local");
             EXPECT_EQ(b.Port(), 8883);
             EXPECT_EQ(b.Name(), "Цех 1");
             EXPECT_EQ(b.ID(), "quarn-1");
             EXPECT_EQ(b.ReconnectPeriod(), 5000000000LL);
             EXPECT_EQ(b.WillQos(), 2);
             EXPECT_TRUE(b.WillRetain());
             // ...except the password, which only the file gives,
             EXPECT_EQ(b.Password(), "");
             // and the publish period, which a file without it sets to 0.
             EXPECT_EQ(b.PublishPeriod(), 0u);
         }},
        {"<broker port=\"abc\" willqos=\"x\" reconect_period=\"soon\" willretain=\"maybe\"/>",
         [](const TMQTTBroker& b) {
             EXPECT_EQ(b.Port(), 8883);
             EXPECT_EQ(b.WillQos(), 2);
             EXPECT_EQ(b.ReconnectPeriod(), 5000000000LL);
             EXPECT_TRUE(b.WillRetain());
         }},
        // A port beyond 16 bits or a QoS beyond 2 is no value of the setting.
        {"<broker port=\"70000\" willqos=\"3\"/>",
         [](const TMQTTBroker& b) {
             // 70000 is above 65535; simply cut to 16 bits it would become 4464, so the range has
             // to be checked before narrowing.
             EXPECT_EQ(b.Port(), 8883);
             EXPECT_EQ(b.WillQos(), 2);
         }},
        {"<broker port=\"-1\" willqos=\"-1\" publishperiod=\"-5\"/>",
         [](const TMQTTBroker& b) {
             // Converted to an unsigned 16-bit number without a check, -1 would turn into port
             // 65535.
             EXPECT_EQ(b.Port(), 8883);
             EXPECT_EQ(b.WillQos(), 2);
             // Unlike port and QoS, a negative publish period does not keep the current 15000 but
             // becomes 0, the same result as a missing attribute.
             EXPECT_EQ(b.PublishPeriod(), 0u);
         }},
        // A password that is no stored password of this key reads as none.
        {"<broker password=\"s3cret\"/>", [](const TMQTTBroker& b) { EXPECT_EQ(b.Password(), ""); }},
        {"<broker password=\"\" name=\"\" id=\"\"/>",
         [](const TMQTTBroker& b) {
             EXPECT_EQ(b.Password(), "");
             // An attribute that is present but empty counts as a value and replaces "Цех 1",
             // whereas a missing one leaves it alone.
             EXPECT_EQ(b.Name(), "") << "an empty name is named when the broker joins a list";
             EXPECT_EQ(b.ID(), "") << "an empty ID lets the library make one";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Element);
        TXmlDocument doc;
        ASSERT_TRUE(LoadXMLFromString(doc, c.Element));
        TMQTTBroker broker;
        // Filling must come before loading, otherwise there would be no distinct current values
        // for the load to keep or overwrite.
        Fill(broker);
        broker.LoadSettings(doc.document_element());
        c.Check(broker);
    }
}

TEST(MQTTBrokerSettings, AssignAndCloneCopySettingsAndIdentityButNoRunTimeState)
{
    TMQTTBroker source;
    Fill(source);
    // The source gets run-time state on purpose: without an in-use flag, a tag and a topic here,
    // finding none in the clone would prove nothing.
    source.SetInUse(true);
    TSimpleTag tag;
    tag.SetFullName("D.T");
    source.AddTag(&tag);
    source.AddTopicSubscriber("plant/t", &tag, 1);

    // With false the clone stands for the same broker and keeps its unique number; with true,
    // further down, it gets a number of its own. The settings are copied either way.
    const std::unique_ptr<TMQTTBroker> same = source.CloneBroker(false);
    ExpectSameSettings(*same, source);
    EXPECT_EQ(same->UniqueNumber(), source.UniqueNumber());
    EXPECT_FALSE(same->InUse());
    EXPECT_EQ(same->Topics().Count(), 0);
    EXPECT_EQ(same->Tags().Count(), 0);

    const std::unique_ptr<TMQTTBroker> fresh = source.CloneBroker(true);
    ExpectSameSettings(*fresh, source);
    EXPECT_EQ(fresh->ID(), source.ID()) << "a copy keeps the client ID";
    EXPECT_NE(fresh->UniqueNumber(), source.UniqueNumber());

    TMQTTBroker target;
    target.Assign(source);
    ExpectSameSettings(target, source);
    EXPECT_EQ(target.UniqueNumber(), source.UniqueNumber());
}

TEST(MQTTBrokerSettings, TopicSubscribersAreCollectedPerExactTopicWithTheLastQos)
{
    TMQTTBroker broker;
    TSimpleTag first, second, other;
    first.SetFullName("D.A");
    second.SetFullName("D.B");
    other.SetFullName("D.C");
    broker.AddTopicSubscriber("plant/t", &first, 2);
    // The second subscription lowers the topic's QoS from 2 to 1: the last call wins, not the
    // highest value.
    broker.AddTopicSubscriber("plant/t", &second, 1);
    broker.AddTopicSubscriber("Plant/t", &other, 0);

    ASSERT_EQ(broker.Topics().Count(), 2) << "topics differ by case";
    const TMQTTTopic* topic = broker.Topics().GetTopic("plant/t");
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->QOS(), 1);
    ASSERT_EQ(topic->SubscribeTags().Count(), 2);
    EXPECT_EQ(topic->SubscribeTags().GetItem(0), &first);
    EXPECT_EQ(topic->SubscribeTags().GetItem(1), &second);
    EXPECT_EQ(broker.Topics().GetTopic("Plant/t")->SubscribeTags().GetItem(0), &other);
}

TEST(MQTTTopicList, TopicsByQosKeepListOrderAndDoNotOwn)
{
    TMQTTTopicList list(true);
    for (const auto& [name, qos] : std::vector<std::pair<std::string, uint8_t>>{
             {"a", 1}, {"b", 0}, {"c", 1}, {"d", 2}, {"e", 1}}) {
        TMQTTTopic* topic = list.GetTopicIfNotExistsCreate(name);
        topic->SetQOS(qos);
    }
    EXPECT_EQ(list.GetTopicIfNotExistsCreate("c"), list.GetTopic("c")) << "an existing topic is not made again";
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.GetTopic("C"), nullptr);
    // Five topics occupy indexes 0 to 4, so 5 is the first index past the end and yields null.
    EXPECT_EQ(list.GetItem(5), nullptr);

    {
        // Of a=1, b=0, c=1, d=2, e=1, QoS 1 picks a, c and e. The enclosing block destroys this
        // list before the original topics are looked up again.
        const std::unique_ptr<TMQTTTopicList> ones = list.GetTopicsByQos(1);
        ASSERT_EQ(ones->Count(), 3);
        EXPECT_EQ(ones->GetItem(0)->Topic(), "a");
        EXPECT_EQ(ones->GetItem(1)->Topic(), "c");
        EXPECT_EQ(ones->GetItem(2)->Topic(), "e");
        EXPECT_EQ(list.GetTopicsByQos(2)->Count(), 1);
    }
    // The topics outlive the list by QoS.
    EXPECT_EQ(list.GetTopic("a")->Topic(), "a");

    TMQTTTopic copy;
    copy.SetQOS(2);
    copy.Assign(*list.GetTopic("d"));
    EXPECT_EQ(copy.Topic(), "d");
    EXPECT_EQ(copy.QOS(), 2) << "Assign copies the topic text only";
}

TEST(MQTTLogRecord, IsAnMQTTRecordUnderTheBrokerName)
{
    // Only the source name and the text are passed in; the source code and the time are filled in
    // by the record itself.
    const TMQTTLogRecord record("Брокер", "Брокер (localhost) - Подключение к брокеру");
    EXPECT_EQ(record.GetSourceCode(), 4u);
    EXPECT_EQ(record.GetSourceName(), "Брокер");
    EXPECT_EQ(record.GetLogString(), "Брокер (localhost) - Подключение к брокеру");
    EXPECT_GT(record.GetLogTime(), 0.0) << "a time of 0 means now";
}

TEST(MQTTBrokerSettings, AStoredPasswordThatDoesNotDecipherIsWrittenBackUntilChanged)
{
    TCipherKey other = DefaultCipherKey();
    // Flipping a single bit is enough to make a different key, so text enciphered under it cannot
    // be read with the default one.
    other[7] ^= 0x20;
    SetCipherKey(other);
    const std::string foreign = EncryptPassword("secret");
    // The default key must be back before the damaged sample is made, so that this sample fails
    // because of its missing end and not because of the key.
    SetCipherKey(DefaultCipherKey());
    std::string damaged = EncryptPassword("secret");
    damaged.resize(damaged.size() - 16); // the last block lost

    const char* const cases[] = {"foreign key", "damaged", "not a stored form"};
    const std::string stored[] = {foreign, damaged, "s3cret"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i]);
        // A new capture for each pass makes the expected count of one message apply to that pass
        // alone.
        test::TAppLogCapture log;
        TXmlDocument doc;
        TXmlNode element = doc.append_child("broker");
        SetNodeAttribute(element, "name", std::string("Main"));
        SetNodeAttribute(element, "password", stored[i]);
        TMQTTBroker broker;
        broker.LoadSettings(element);
        EXPECT_EQ(broker.Password(), "") << "nothing that did not decipher goes to the broker";
        EXPECT_EQ(log.Count("Пароль брокера MQTT \"Main\" не расшифрован: он сохранён с другим ключом "
                            "(cipherkey) или повреждён"),
                  1u);

        TXmlNode saved = doc.append_child("saved");
        broker.SaveSettings(saved);
        // The broker reports an empty password yet keeps the unread text, and saving writes that
        // text back exactly. Enciphering the empty password instead would destroy a value that the
        // right key could still recover.
        EXPECT_EQ(GetNodeAttribute(saved, "password", std::string()), stored[i]);
        // The brokers editor works on copies.
        TXmlNode copied = doc.append_child("copied");
        // The clone has to carry the unread text too, or saving an edited copy would lose the
        // password.
        broker.CloneBroker(false)->SaveSettings(copied);
        EXPECT_EQ(GetNodeAttribute(copied, "password", std::string()), stored[i]);

        // Setting a password drops the kept text, so from here on saving enciphers the new value
        // under the current key.
        broker.SetPassword("new one");
        TXmlNode changed = doc.append_child("changed");
        broker.SaveSettings(changed);
        EXPECT_EQ(DecryptPassword(GetNodeAttribute(changed, "password", std::string())), "new one");
    }

    // Kept as it was, the password comes back once the old key is set again.
    SetCipherKey(other);
    EXPECT_EQ(DecryptPassword(foreign), "secret");
    // The key outlives this test, so leaving the other one set would affect whatever enciphers or
    // deciphers next in the same process.
    SetCipherKey(DefaultCipherKey());
}

} // namespace quarn
