// The MQTT device: its tags, its stored forms (XML and CSV) and, against a
// local mosquitto, qualities that follow the broker and writes that publish.
#include "engine/DeviceFactory.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "foundation/AppSettings.h"
#include "foundation/CsvText.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTDeviceTag.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/FileSystem.h"
#include "platform/TextEncoding.h"
#include "tests/mqtt/MQTTEngineRig.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TMosquittoBroker;
using test::TMqttTestClient;
using test::TMQTTEngineRig;

// Sets the tag up completely, in the group the rig provides for the device, and then releases it
// to the device. The pointer returned stays valid as long as the device keeps the tag.
TMQTTDeviceTag* AddTag(TMQTTDevice& device, const std::string& name, const std::string& topic, bool publish,
                       bool subscribe)
{
    auto tag = std::make_unique<TMQTTDeviceTag>();
    tag->SetName(name);
    tag->SetGroup(TMQTTEngineRig::Group(device));
    tag->SetMQTTTopic(topic);
    tag->SetMQTTPublish(publish);
    tag->SetMQTTSubscribe(subscribe);
    // Read before release(), after which the smart pointer is null.
    TMQTTDeviceTag* added = tag.get();
    device.AddTag(tag.release());
    return added;
}

// Full names join device, group and tag, as in "D.G.Old", so comparing them checks the grouping
// along with the names and their order.
std::vector<std::string> TagNames(const TDevice& device)
{
    std::vector<std::string> names;
    for (int i = 0; i < device.Tags().Count(); ++i)
        names.emplace_back(device.Tags().GetItem(i)->FullName());
    return names;
}

// The CSV files are in the ANSI code page, while the literals of the tests are UTF-8, so the bytes
// are converted before they are compared.
std::string ReadText(const std::string& path)
{
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes));
    return AnsiToUtf8(bytes);
}

} // namespace

TEST(MQTTDevice, IsMadeByTheFactoryWithOnlyItsTwoSystemTags)
{
    // Registers the MQTT classes; CreateDevice is asked for the device by its type string only
    // after that.
    InitMQTTLibrary();
    std::unique_ptr<TDevice> device = CreateDevice(std::string("mqtt"));
    ASSERT_NE(dynamic_cast<TMQTTDevice*>(device.get()), nullptr);
    EXPECT_EQ(device->DeviceType(), dtMQTT);
    EXPECT_EQ(device->GetDeviceTypeString(), "MQTT");
    EXPECT_TRUE(device->EnableImport());
    EXPECT_TRUE(device->EnableEdit());
    EXPECT_FALSE(device->EnableAddTagsGroup());
    std::vector<std::string> system;
    for (int i = 0; i < device->SystemTags().Count(); ++i)
        system.emplace_back(device->SystemTags().GetItem(i)->Name());
    // Sorted so that the test does not depend on the order in which the device makes its system
    // tags.
    std::sort(system.begin(), system.end());
    EXPECT_EQ(system, (std::vector<std::string>{"Connected", "Description"}));
    EXPECT_NE(dynamic_cast<TMQTTDeviceTag*>(device->CreateTag().get()), nullptr);
}

TEST(MQTTDeviceTag, IsTextWhateverItIsGivenAndItsAccessFollowsItsFlags)
{
    TMQTTDeviceTag tag;
    EXPECT_EQ(tag.vType(), VT_BSTR);
    EXPECT_EQ(tag.MQTTDataType(), VT_BSTR);
    EXPECT_EQ(tag.MQTTStringType(), stUTF8);

    // Publishing allows writing and subscribing allows reading. A tag with neither flag falls back
    // to read access, the same as one that only subscribes.
    struct {
        bool Publish, Subscribe;
        TTagAccessType Access;
    } const table[] = {{true, true, atFull}, {true, false, atWrite}, {false, true, atRead}, {false, false, atRead}};
    for (const auto& row : table) {
        tag.SetMQTTPublish(row.Publish);
        tag.SetMQTTSubscribe(row.Subscribe);
        EXPECT_EQ(tag.AccessType(), row.Access) << row.Publish << row.Subscribe;
        // What OPC clients are offered follows it: read-only without publishing.
        EXPECT_EQ(tag.OnlyForRead(), row.Access == atRead) << row.Publish << row.Subscribe;
    }

    // A number is turned into its text on the way in, and the tag becomes Good. A null value,
    // tried next, makes it Uncertain.
    tag.SetValue(Variant(12.5));
    EXPECT_EQ(tag.Value(), Variant(std::string("12.5")));
    EXPECT_EQ(tag.Quality(), OPC_QUALITY_GOOD);
    tag.SetValue(Variant::Null());
    EXPECT_EQ(tag.Quality(), OPC_QUALITY_UNCERTAIN);

    // A stored tag of another type, and a copy of one, stay text.
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, "<tag name=\"T\" type=\"2\" mqtt_type=\"4\" mqtt_string_type=\"1\"/>"));
    TMQTTDeviceTag loaded;
    // The type and mqtt_type attributes are ignored, since this tag is always text, but
    // mqtt_string_type is taken: it changes the encoding from the default stUTF8 to stUnicode.
    loaded.LoadSettings(doc.document_element());
    EXPECT_EQ(loaded.vType(), VT_BSTR);
    EXPECT_EQ(loaded.MQTTDataType(), VT_BSTR);
    EXPECT_EQ(loaded.MQTTStringType(), stUnicode);
    TSimpleTag word;
    word.SetvType(VT_UI2);
    word.SetMQTTDataType(VT_R8);
    // Assign copies from a tag of another class with other types, and both the value type and the
    // MQTT type must remain text.
    loaded.Assign(word);
    EXPECT_EQ(loaded.vType(), VT_BSTR);
    EXPECT_EQ(loaded.MQTTDataType(), VT_BSTR);
    EXPECT_NE(dynamic_cast<TMQTTDeviceTag*>(loaded.CloneSelf().get()), nullptr);
}

// Saves a device and loads it back, then clones it, and holds both copies against the original.
// The two tags differ in direction, QoS and retain, so a setting lost or swapped between them
// shows up.
TEST(MQTTDevice, SettingsAndCopiesKeepTheBrokerAndEveryTag)
{
    auto device = MakeDevice<TMQTTDevice>();
    device->SetName("Topics");
    AddTag(*device, "In", "plant/in", false, true)->SetMQTTSUBQOS(2);
    AddTag(*device, "Out", "plant/out", true, false)->SetMQTTRetain(true);
    device->SetMQTTBroker("Цех"); // every tag takes it
    EXPECT_EQ(device->Tags().GetItem(1)->MQTTBroker(), "Цех");
    // Brings the full names up to date, because the loaded copy is compared with them below.
    device->UpdateTagsNames();

    TXmlDocument doc;
    TXmlNode node = doc.append_child("device");
    device->SaveSettings(node);
    EXPECT_STREQ(node.attribute("broker").value(), "Цех");

    auto loaded = MakeDevice<TMQTTDevice>();
    loaded->LoadSettings(node);
    EXPECT_EQ(loaded->MQTTBroker(), "Цех");
    ASSERT_EQ(TagNames(*loaded), TagNames(*device));
    std::unique_ptr<TDevice> clone = device->CloneSelf();
    // The casts give both pointers the common type that the braced list needs; the same checks
    // then run on the loaded device and on the clone.
    for (const TDevice* copy : {static_cast<const TDevice*>(loaded.get()), static_cast<const TDevice*>(clone.get())}) {
        EXPECT_EQ(dynamic_cast<const TMQTTDevice&>(*copy).MQTTBroker(), "Цех");
        for (int i = 0; i < 2; ++i) {
            const TTag* from = device->Tags().GetItem(i);
            const TTag* tag = copy->Tags().GetItem(i);
            EXPECT_NE(dynamic_cast<const TMQTTDeviceTag*>(tag), nullptr);
            EXPECT_EQ(tag->MQTTSettings(), from->MQTTSettings());
            // The path of the owner holds the group alone, without the name of the device.
            EXPECT_EQ(tag->OwnerFullPath(), "G");
        }
    }
}

TEST(MQTTDeviceCSV, ExportThenImportGivesTheSameGroupsAndTags)
{
    test::TAppLogCapture log;
    test::TempDir dir;
    auto device = MakeDevice<TMQTTDevice>();
    device->SetName("Topics");
    auto* sub = new TGroup;
    // The semicolon is the separator of the CSV, so this name must be quoted on export and taken
    // apart correctly on import. The topic with a semicolon and the description with quotes serve
    // the same purpose.
    sub->SetName("Sub;1");
    sub->SetParent(TMQTTEngineRig::Group(*device));
    device->Groups().Add(sub);
    TMQTTDeviceTag* in = AddTag(*device, "In", "plant/in;x", false, true);
    in->SetDescription("Вход \"первый\"");
    in->SetMQTTSUBQOS(2);
    TMQTTDeviceTag* out = AddTag(*device, "Out", "plant/out", true, false);
    // Moves the tag from G into the nested group, so that the import has to find a group by more
    // than its top level.
    out->SetGroup(sub);
    out->SetMQTTPUBQOS(1);
    out->SetMQTTRetain(true);
    out->SetMQTTStringType(stUnicode);
    device->UpdateTagsNames();
    const std::string path = dir.File("topics.csv");
    device->ExportToCSV(path);
    // G has no parent, so its row ends right after the separator. In the tag row, quotes inside a
    // field are doubled, and the last six columns read: publish False, subscribe True, mqttstring
    // 2 for the default stUTF8, sub 2, pub 0, retain False.
    const std::string head = "groups\r\nname;parent\r\nG;\r\n\"Sub;1\";G\r\n\r\ntags\r\n"
                             "name;group;desc;topic;publish;subscribe;mqttstring;sub;pub;retain\r\n"
                             "In;G;\"Вход \"\"первый\"\"\";\"plant/in;x\";False;True;2;2;0;False\r\n";
    // Only the beginning of the file is compared as text; the row of Out is checked through the
    // import below.
    EXPECT_EQ(ReadText(path).substr(0, head.size()), head);

    auto copy = MakeDevice<TMQTTDevice>();
    // The same device name, because the full names compared below begin with it.
    copy->SetName("Topics");
    copy->ImportFromCSV(path);
    ASSERT_EQ(TagNames(*copy), TagNames(*device));
    for (int i = 0; i < 2; ++i) {
        const TTag* from = device->Tags().GetItem(i);
        const TTag* tag = copy->Tags().GetItem(i);
        EXPECT_EQ(tag->Description(), from->Description());
        EXPECT_EQ(tag->OwnerFullPath(), from->OwnerFullPath());
        EXPECT_EQ(tag->MQTTSettings(), from->MQTTSettings());
    }
}

// One import: the file's text, the tags expected in the device afterwards, and how the import
// reports what it left out. Incomplete and Logged are independent: a duplicate is only logged,
// while a QoS out of range raises the exception.
struct TImportCase {
    const char* Name;
    const char* Text;
    std::vector<std::string> Tags; // full names after the import
    bool Incomplete;               // ECsvImportIncomplete
    const char* Logged;            // a log line the import wrote, or ""
};

// googletest finds this function by the argument's type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const TImportCase& c, std::ostream* out) { *out << c.Name; }

// Needs no members of its own; it only gives TEST_P access to the case through GetParam().
class MQTTDeviceImport : public ::testing::TestWithParam<TImportCase> {};

// Runs one file through ImportFromCSV. The device starts with the tag "Old", which none of the
// expected lists contains: a file that can be read replaces the device's tags, even when it ends
// before any tags section.
TEST_P(MQTTDeviceImport, TakesWhatItCanRead)
{
    const TImportCase& c = GetParam();
    test::TAppLogCapture log;
    test::TempDir dir;
    const std::string path = dir.File("in.csv");
    // Written in the ANSI code page, the encoding in which the import expects its files.
    SaveFileAtomically(path, Utf8ToAnsi(c.Text));
    auto device = MakeDevice<TMQTTDevice>();
    device->SetName("D");
    AddTag(*device, "Old", "old", true, true);
    bool incomplete = false;
    // ECsvImportIncomplete comes after the work is done, so the tags that could be read are in the
    // device and are checked all the same. Any other exception passes through and fails the test.
    try {
        device->ImportFromCSV(path);
    } catch (const ECsvImportIncomplete&) {
        incomplete = true;
    }
    EXPECT_EQ(incomplete, c.Incomplete);
    EXPECT_EQ(TagNames(*device), c.Tags);
    // Cases with an empty text make no statement about the log.
    if (*c.Logged) {
        EXPECT_EQ(log.Count(c.Logged), 1u);
    }
}

const char kHead[] = "groups\r\nname;parent\r\nG;\r\n\r\ntags\r\n";

// Rows that cannot be placed are dropped quietly: "B" without a group, A in the unknown group H,
// rows lacking a name or a group. A group whose parent X is unknown is still made, so "G;B" gives
// D.G.B. Values that cannot be read cost the tag and make the import incomplete: "ja" is no
// boolean, while "TRUE", 0 and 7 are accepted, and 3 lies above the highest MQTT QoS of 2. Of two
// rows with the same name, the first one stays.
INSTANTIATE_TEST_SUITE_P(
    Table, MQTTDeviceImport,
    ::testing::Values(
        TImportCase{"MissingColumns", "groups\r\nname\r\nG\r\ntags\r\nname;group;topic\r\nA;G;a\r\nB\r\n", {"D.G.A"},
                    false, ""},
        TImportCase{"UnknownGroup", "groups\r\nname;parent\r\nG;\r\ntags\r\nname;group\r\nA;H\r\nB;G\r\n", {"D.G.B"},
                    false, ""},
        TImportCase{"BadBoolean",
                    "groups\r\nname;parent\r\nG;\r\ntags\r\nname;group;publish;retain\r\nA;G;ja;0\r\nB;G;TRUE;7\r\n",
                    {"D.G.B"}, true, "Не удалось добавить тег \"A\", ошибка: \"ja\" не является логическим значением"},
        TImportCase{"Duplicate", "groups\r\nname;parent\r\nG;\r\ntags\r\nname;group\r\nA;G\r\nA;G\r\n", {"D.G.A"},
                    false, "Тег с именем \"D.G.A\" уже существует"},
        TImportCase{"EndsInsideTheGroups", "groups\r\nname;parent\r\nG;\r\n", {}, false, ""},
        TImportCase{"BlocksSectionIsSkipped",
                    "groups\r\nname;parent\r\nG;\r\nblocks\r\nname\r\nA;G\r\ntags\r\nname;group\r\nT;G\r\n",
                    {"D.G.T"}, false, ""},
        TImportCase{"RowsWithoutAName",
                    "groups\r\nparent;name\r\nG;\r\nX;G\r\ntags\r\ngroup;name\r\n;A\r\nG;\r\nG;B\r\n", {"D.G.B"},
                    false, ""},
        TImportCase{"QosOutOfRange", "groups\r\nname;parent\r\nG;\r\ntags\r\nname;group;sub\r\nA;G;3\r\n", {}, true,
                    ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(MQTTDeviceCSV, AFileThatCannotBeReadLeavesTheDeviceAsItWas)
{
    test::TAppLogCapture log;
    test::TempDir dir;
    auto device = MakeDevice<TMQTTDevice>();
    device->SetName("D");
    AddTag(*device, "Old", "old", true, true);
    device->UpdateTagsNames();
    // A missing file must fail before the existing tags are removed, unlike a readable file, which
    // replaces them.
    EXPECT_THROW(device->ImportFromCSV(dir.File("missing.csv")), Exception);
    EXPECT_EQ(TagNames(*device), std::vector<std::string>{"D.G.Old"});
    // The export does not create missing folders; it throws.
    EXPECT_THROW(device->ExportToCSV(dir.File("no/such/folder/x.csv")), Exception);
}

// Against a broker: Not connected, Uncertain once connected, Good with a
// text; an OPC write publishes once; a lost broker makes every tag Not
// connected with the fail action, and writes fail.
TEST(MQTTDevice, QualityFollowsTheBrokerAndWritesArePublished)
{
    test::TAppLogCapture log;
    TMosquittoBroker server;
    TMqttTestClient other;
    ASSERT_TRUE(other.Connect(server.Port()));
    // The wildcard delivers everything below dev/ to this client, its own messages included. The
    // message counts further down depend on that.
    ASSERT_TRUE(other.Subscribe("dev/#", 1));

    TMQTTEngineRig rig(server.Port());
    auto& device = rig.AddDevice<TMQTTDevice>("Topics");
    device.SetMQTTBroker(TMQTTEngineRig::kBrokerName);
    TMQTTDeviceTag* in = AddTag(device, "In", "dev/in", false, true);
    TMQTTDeviceTag* out = AddTag(device, "Out", "dev/out", true, false);
    TMQTTDeviceTag* both = AddTag(device, "Both", "dev/both", true, true);
    out->SetMQTTPUBQOS(1);
    both->SetMQTTPUBQOS(1);
    // A process-wide setting, put back to 0 at the end of the test. With 1, losing the broker also
    // replaces a tag's value, which for these text tags means an empty text.
    AppSettings().failaction = 1;
    // The rig already has the port, so the server can go down before the first pass and later
    // return at the same address.
    server.Kill(); // the broker is down at start
    rig.Start();
    // Some passes with no server there: each tag must show Not connected, and the "Connected"
    // system tag must be false.
    rig.PassFor(50);
    for (const TTag* tag : {static_cast<TTag*>(in), static_cast<TTag*>(out), static_cast<TTag*>(both)})
        EXPECT_EQ(tag->Quality(), OPC_QUALITY_NOT_CONNECTED);
    EXPECT_EQ(device.ConnectedTag()->Value(), Variant(false));

    server.Restart();
    // The kill ended this client's session as well, so it connects and subscribes anew.
    ASSERT_TRUE(other.Connect(server.Port()));
    ASSERT_TRUE(other.Subscribe("dev/#", 1));
    ASSERT_TRUE(rig.WaitReady(server));
    // One more pass after the connection is ready, so that the device carries the new state over
    // to its tags.
    rig.Pass();
    EXPECT_EQ(in->Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_EQ(device.ConnectedTag()->Value(), Variant(true));

    // A text from another client, and one for a publish-only tag.
    ASSERT_TRUE(other.Publish("dev/in", "привет", 1));
    ASSERT_TRUE(other.Publish("dev/out", "ignored", 1));
    ASSERT_TRUE(rig.PassUntil([&] { return in->Quality() == OPC_QUALITY_GOOD; }));
    EXPECT_EQ(in->Value(), Variant(std::string("привет")));
    // Out does not subscribe, so the message on its topic never reaches it and it stays Uncertain,
    // although it is connected.
    EXPECT_EQ(out->Quality(), OPC_QUALITY_UNCERTAIN);

    // A text for a tag that publishes and subscribes is published once more
    // by it; the broker's echo of that is not taken.
    ASSERT_TRUE(other.Publish("dev/both", "x", 1));
    // Four messages: the one on dev/in, the one on dev/out, "x" on dev/both, and the same "x"
    // published again by the tag Both.
    ASSERT_TRUE(rig.PassUntil([&] { return other.Messages().size() >= 4; }));
    // Time for a loop to show itself. If the tag took the echo of its own message as a new text,
    // it would publish again and a third "x" would be seen.
    rig.PassFor(200);
    std::vector<std::string> seen;
    for (const auto& message : other.Messages())
        if (message.Topic == "dev/both")
            seen.push_back(message.Payload);
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(both->Value(), Variant(std::string("x")));

    // An OPC write publishes once and succeeds.
    auto task = std::make_unique<TDeviceWriteTask>();
    {
        // The value and the task are handed over under one device lock, so that no pass can see
        // only half of the write.
        TDeviceLockGuard lock;
        out->SetWriteValue(Variant(42));
        task->AddTag(out, 0);
        device.AddWriteTask(task.get());
    }
    // The write is carried out by the passes, so they have to run while the test waits for the
    // task.
    ASSERT_TRUE(rig.PassUntil([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    // The number 42 is written to a text tag, so the value kept, like the payload sent, is the
    // text "42".
    EXPECT_EQ(out->Value(), Variant(std::string("42")));
    EXPECT_EQ(out->Quality(), OPC_QUALITY_GOOD);
    // Two messages on dev/out: "ignored", which this client sent itself, and then "42".
    ASSERT_TRUE(other.WaitMessages("dev/out", 2));
    rig.PassFor(200);
    // Counted after another 200 ms of passes, so a repeated publication would be noticed.
    // Comparing the payload as well leaves out "ignored".
    size_t published = 0;
    for (const auto& message : other.Messages())
        published += message.Topic == "dev/out" && message.Payload == "42";
    EXPECT_EQ(published, 1u);

    // The broker goes away: Not connected, the fail action (an empty
    // text) applied, and writes fail.
    server.Kill();
    ASSERT_TRUE(rig.PassUntil([&] { return in->Quality() == OPC_QUALITY_NOT_CONNECTED; }));
    EXPECT_EQ(in->Value(), Variant(std::string()));
    EXPECT_EQ(out->Quality(), OPC_QUALITY_NOT_CONNECTED);
    auto failed = std::make_unique<TDeviceWriteTask>();
    {
        TDeviceLockGuard lock;
        out->SetWriteValue(Variant(std::string("43")));
        failed->AddTag(out, 0);
        device.AddWriteTask(failed.get());
    }
    // The task still completes when there is no broker: it ends with E_FAIL instead of waiting for
    // the connection to return.
    ASSERT_TRUE(rig.PassUntil([&] { return failed->Ready(); }));
    EXPECT_EQ(failed->GetWriteTask(0)->Error, E_FAIL);

    // Back again: Uncertain until a text arrives.
    server.Restart();
    // The other client is not connected again this time, so it sends no new text that could turn
    // the tag Good.
    ASSERT_TRUE(rig.PassUntil([&] { return in->Quality() == OPC_QUALITY_UNCERTAIN; }));
    rig.Stop();
    AppSettings().failaction = 0;
}

} // namespace quarn
