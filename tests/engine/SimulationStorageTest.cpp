// The simulation device's element in the configuration file and its CSV
// export and import.
#include "engine/SimulationDevice.h"

#include "foundation/CsvText.h"
#include "platform/TextEncoding.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include "engine/Configuration.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TFakeBrokersFactory;

// Builds a device that is hard to store: nested groups, descriptions with the CSV separator,
// quotes and a line break, and a tag whose MQTT fields are set one by one, so that a field lost on
// the way shows up in Summary.
class SimulationStorageTest : public ::testing::Test {
protected:
    SimulationStorageTest()
    {
        Device = MakeDevice<TSimulationDevice>();
        Device->SetName("Sim");
        auto* values = new TGroup;
        values->SetName("Values");
        Device->Groups().Add(values);
        auto* inner = new TGroup;
        inner->SetName("Inner");
        inner->SetParent(values);
        Device->Groups().Add(inner);
        AddTag("Level", VT_R8, values, "уровень; в \"метрах\"");
        TTag* flag = AddTag("Flag", VT_BOOL, inner, "многострочное\r\nописание");
        flag->SetMQTTBroker("Main");
        flag->SetMQTTTopic("a/flag");
        flag->SetMQTTPublish(true);
        flag->SetMQTTRetain(true);
        flag->SetMQTTDataType(VT_I4);
        flag->SetMQTTDataFormat(mqttdfMSB);
        flag->SetMQTTStringType(stUTF8);
        flag->SetMQTTSUBQOS(1);
        flag->SetMQTTPUBQOS(2);
        // Summary prints full names, which depend on the device, the groups and their parents, so
        // they are rebuilt once the tree is complete.
        Device->UpdateTagsNames();
    }

    TTag* AddTag(const std::string& name, VARTYPE type, TGroup* group, const std::string& desc)
    {
        auto* tag = new TSimpleTag;
        tag->SetName(name);
        tag->SetvType(type);
        tag->SetGroup(group);
        tag->SetDescription(desc);
        Device->AddTag(tag);
        return tag;
    }

    // Name, type, group, description and the MQTT binding of every tag.
    static std::vector<std::string> Summary(const TDevice& device)
    {
        // Groups come first, under a prefix that no tag line here has; the import cases use it to
        // filter them out.
        std::vector<std::string> lines;
        for (int i = 0; i < device.Groups().Count(); ++i)
            lines.push_back("group " + device.Groups().GetItem(i)->FullName());
        for (int i = 0; i < device.Tags().Count(); ++i) {
            const TTag* tag = device.Tags().GetItem(i);
            const TTagMQTTSettings& m = tag->MQTTSettings();
            // Example: "Sim.G.A|4|d|||000|2|0000" is type 4, description "d", no broker, no topic,
            // publish, subscribe and retain off, MQTT type 2, then one digit each for format,
            // string type, subscribe QoS and publish QoS.
            lines.push_back(std::string(tag->FullName()) + "|" + std::to_string(tag->vType()) + "|" +
                            std::string(tag->Description()) + "|" + std::string(m.Broker) + "|" + m.Topic + "|" +
                            std::to_string(m.Publish) + std::to_string(m.Subscribe) + std::to_string(m.Retain) + "|" +
                            std::to_string(m.DataType) + "|" + std::to_string(m.DataFormat) +
                            std::to_string(m.StringType) + std::to_string(m.SubQos) + std::to_string(m.PubQos));
        }
        return lines;
    }

    // Turns the outcome into text that a case table can compare. An incomplete import is caught on
    // its own, because it keeps its good rows, unlike one that fails outright. The literals are
    // UTF-8, so they are converted to the ANSI code page the importer reads.
    std::string Import(const std::string& text)
    {
        test::WriteFile(Files.File("in.csv"), Utf8ToAnsi(text));
        try {
            Device->ImportFromCSV(Files.File("in.csv"));
        } catch (const ECsvImportIncomplete& e) {
            return std::string("incomplete: ") + e.what();
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
        return "ok";
    }

    test::TAppLogCapture Log;
    test::TempDir Files;
    std::unique_ptr<TSimulationDevice> Device;
};

// Names 14 columns, yet most rows below stop earlier. Fields left out take the tag's defaults,
// which Summary shows as "000|18|1000" at the end of a line.
const std::string kHeader =
    "tags\r\nname;type;group;desc;topic;publich;subscribe;mqtttype;mqttformat;broker;mqttstring;sub;pub;retain\r\n";

TEST_F(SimulationStorageTest, TheStoredElementReadsBackIntoTheSameDevice)
{
    TXmlDocument doc;
    TXmlNode node = doc.append_child("device");
    Device->SaveSettings(node);
    // A tag whose group is gone is left out.
    TXmlNode stray = node.child("tags").append_child("tag");
    SetNodeAttribute(stray, "name", "Stray");
    SetNodeAttribute(stray, "group", "Nowhere");
    auto copy = MakeDevice<TSimulationDevice>();
    copy->LoadSettings(node);
    // Loading places the tags in groups; the full names that Summary compares are refreshed
    // afterwards, as in the fixture.
    copy->UpdateTagsNames();
    EXPECT_EQ(Summary(*copy), Summary(*Device));
}

TEST_F(SimulationStorageTest, ExportThenImportGivesTheSameGroupsAndTags)
{
    // Stands before the configuration so that the broker list made with it is a fake one, which Of
    // can reach into.
    TFakeBrokersFactory factory;
    TConfiguration config; // its broker list binds imported tags by name
    TFakeBrokersFactory::Of(config.MQTTBrokers()).Add("Main");
    const std::vector<std::string> before = Summary(*Device);
    Device->ExportToCSV(Files.File("out.csv"));
    const std::string bytes = test::ReadFile(Files.File("out.csv"));
    // A top-level group has an empty parent field, a nested one names its parent, and a blank line
    // closes the section before "tags".
    EXPECT_TRUE(bytes.starts_with("groups\r\nname;parent\r\nValues;\r\nInner;Values\r\n\r\ntags\r\n")) << bytes;
    EXPECT_NE(bytes.find("Level;5;Values;\"\xF3\xF0\xEE\xE2\xE5\xED\xFC; \xE2 \"\"\xEC\xE5\xF2\xF0\xE0\xF5\"\"\";;False;"),
              std::string::npos); // windows-1251, quoted
    // Read against the header: publish on, subscribe off, MQTT type 3, format by name, broker,
    // string type 2, subscribe QoS 1, publish QoS 2, retain on.
    EXPECT_NE(bytes.find(";a/flag;True;False;3;MSB;Main;2;1;2;True\r\n"), std::string::npos);

    auto empty = MakeDevice<TSimulationDevice>();
    empty->SetName("Sim");
    empty->ImportFromCSV(Files.File("out.csv"));
    EXPECT_EQ(Summary(*empty), before);
    // The CSV holds just the broker's name, so the number must come from looking "Main" up in the
    // configuration's list. Item 1 is "Flag", as the order of rows is kept.
    EXPECT_EQ(empty->Tags().GetItem(1)->MQTTBrokerGuid(),
              TFakeBrokersFactory::Of(config.MQTTBrokers()).Brokers[0]->UniqueNumber());
}

TEST_F(SimulationStorageTest, ImportTakesGoodRowsAndSaysWhatItLeftOut)
{
    struct TCase {
        const char* Name;
        std::string Text;
        std::string Result; // "ok", or the start of the error
        std::vector<std::string> Tags;
    };
    const std::string groups = "groups\r\nname;parent\r\nG;\r\nH;G\r\n\r\n";
    // The cases share one device and run in order. A readable file replaces the tags of the case
    // before, so each list names the complete outcome. The last file is refused as a whole and
    // expects no tags because the case before it left none.
    const std::vector<TCase> cases = {
        {"unquoted, as older files", groups + kHeader + "A;4;G;d;;False;False;2;NONE;;0;0;0;False\r\n", "ok",
         {"Sim.G.A|4|d|||000|2|0000"}},
        {"quoted separator and quotes", groups + kHeader + "B;8;G.H;\"x;\"\"y\"\"\"\r\n", "ok",
         {"Sim.G.H.B|8|x;\"y\"|||000|18|1000"}},
        {"fewer and reordered columns", groups + "tags\r\ngroup;name\r\nG;C\r\n", "ok", {"Sim.G.C|18||||000|18|1000"}},
        {"bad number", groups + kHeader + "D;abc;G\r\nE;3;G\r\n", "incomplete", {"Sim.G.E|3||||000|18|1000"}},
        {"bad flag", groups + kHeader + "F;3;G;;;maybe\r\n", "incomplete", {}},
        {"type no tag can hold", groups + kHeader + "F;9999;G\r\n", "incomplete", {}},
        {"unknown group, silently", groups + kHeader + "F;3;Nowhere\r\n", "ok", {}},
        {"duplicate", groups + kHeader + "A;3;G\r\nA;4;G\r\n", "ok", {"Sim.G.A|3||||000|18|1000"}},
        {"groups without a tags line", groups, "ok", {}},
        {"no headers", "A;3;G\r\n", "failed: Файл ", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string result = Import(c.Text);
        EXPECT_TRUE(result.starts_with(c.Result)) << result;
        std::vector<std::string> tags = Summary(*Device);
        std::erase_if(tags, [](const std::string& line) { return line.starts_with("group "); });
        EXPECT_EQ(tags, c.Tags);
    }
    // A row that cannot be read is logged and makes the import incomplete: "D" is dropped while
    // "E" after it is still taken.
    EXPECT_EQ(Log.Count("Не удалось добавить тег \"D\", ошибка: "), 1u);
    // A duplicate is logged too, but the import counts as complete and the first row wins:
    // "Sim.G.A" keeps type 3, not 4.
    EXPECT_EQ(Log.Count("Тег с именем \"Sim.G.A\" уже существует"), 1u);
}

TEST_F(SimulationStorageTest, AFailedImportOrExportLeavesEverythingAsItWas)
{
    const std::vector<std::string> before = Summary(*Device);
    try {
        Device->ImportFromCSV(Files.File("missing.csv"));
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Невозможно открыть файл - " + Files.File("missing.csv") +
                                                       "!\n\rОшибка - "))
            << e.what();
    }
    EXPECT_EQ(Summary(*Device), before);

    test::WriteFile(Files.File("old.csv"), "old");
    // The path uses an ordinary file as a directory, so creating the target must fail; the
    // existing file has to keep its content.
    EXPECT_ANY_THROW(Device->ExportToCSV(Files.File("old.csv/x.csv")));
    EXPECT_EQ(test::ReadFile(Files.File("old.csv")), "old");
    EXPECT_EQ(Log.Count("Не удалось создать файл: "), 1u);
}

} // namespace
} // namespace quarn
