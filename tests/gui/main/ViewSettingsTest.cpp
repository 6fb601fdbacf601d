/*
 * Checks how column layouts are read from XML, merged with the built-in defaults, saved and
 * copied. Most tests build a small document for the modbus section, load it into a fresh settings
 * object and compare the column order with the default list. The last one goes through a file
 * instead, using a data folder supplied by the log capture.
 */
#include "gui/main/ViewSettings.h"

#include "foundation/DataFolders.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quarn {

namespace {

// Returns the property names in list order, so comparing two results compares the column order as
// well as the set.
std::vector<std::string> Properties(const TDeviceColumnsList& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.GetItem(i)->PropertyName);
    return names;
}

std::string ViewXml(const std::string& section, const std::string& body)
{
    return "<root><columns><" + section + ">" + body + "</" + section + "></columns></root>";
}

// Sixteen names in default order, with BitsString last at index 15; the tests below rely on both
// its place and the count.
const std::vector<std::string> kModbusDefault = {
    "Name",        "vTypeString", "ValueAsString",  "QualityAsString", "UpdateTimeAsString", "AccessTypeString",
    "MQTTBroker",  "MQTTTopic",   "PollOnce",       "Description",     "FullName",           "AddressString",
    "RegsCountString", "CommandString", "DataFormatString", "BitsString"};

} // namespace

TEST(ViewSettingsTest, LayoutsHaveTheirDefaultColumns)
{
    TAppViewSettings settings;
    ASSERT_EQ(settings.Count(), 17);
    EXPECT_EQ(Properties(*settings.FindSection("modbus")), kModbusDefault);
    EXPECT_EQ(Properties(*settings.FindSection("snmp")).back(), "ResPeriodString");
}

TEST(ViewSettingsTest, NamedColumnsComeFirstAndBadInputKeepsDefaults)
{
    struct TCase {
        const char* Name;
        std::string Body;
        std::vector<std::string> FirstColumns;
        uint16_t NameWidth;
        bool BitsVisible;
    };
    // Name starts at width 200 and BitsString starts hidden, so those values in a row mean the
    // attribute was refused or absent. A refused attribute does not cost the column its place:
    // with visible="maybe" BitsString still moves to the front. Of two Name elements the first
    // counts, giving 7 and not 999. The width 70000 is over 65535, the most a uint16_t holds.
    const std::vector<TCase> cases = {
        {"reordered", R"(<BitsString width="90" visible="true"/><Name width="120"/>)", {"BitsString", "Name", "vTypeString"}, 120, true},
        {"unknown and repeated", R"(<Nonsense/><Name width="7"/><Name width="999"/>)", {"Name", "vTypeString"}, 7, false},
        {"bad width", R"(<Name width="abc" visible="0"/><BitsString visible="1"/>)", {"Name", "BitsString", "vTypeString"}, 200, true},
        {"width too large", R"(<Name width="70000"/>)", {"Name", "vTypeString"}, 200, false},
        {"bad visible", R"(<BitsString visible="maybe"/>)", {"BitsString", "Name"}, 200, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAppViewSettings settings;
        // Taken before loading, so the later comparison shows that loading moves the existing
        // column object instead of replacing it.
        TDeviceColumn* nameColumn = settings.FindSection("modbus")->FindByPropertyName("Name");
        settings.LoadFromText(ViewXml("modbus", c.Body));
        const TDeviceColumnsList& list = *settings.FindSection("modbus");
        EXPECT_EQ(list.Count(), static_cast<int>(kModbusDefault.size())) << "no column is dropped";
        const std::vector<std::string> names = Properties(list);
        // Only the leading names are compared, which needs a list at least as long as the expected
        // prefix.
        EXPECT_TRUE(std::equal(c.FirstColumns.begin(), c.FirstColumns.end(), names.begin()));
        EXPECT_EQ(list.FindByPropertyName("Name"), nameColumn) << "columns keep their identity";
        EXPECT_EQ(nameColumn->Width, c.NameWidth);
        EXPECT_EQ(list.FindByPropertyName("BitsString")->Visible, c.BitsVisible);
    }
}

TEST(ViewSettingsTest, BadAttributesAreLoggedAndBrokenFilesKeepEverything)
{
    test::TAppLogCapture log;
    TAppViewSettings settings;
    settings.LoadFromText(ViewXml("modbus", R"(<Name width="abc"/>)"));
    EXPECT_EQ(log.Count("Ошибка загрузки настроек отображения устройства типа \"modbus\""), 1u);
    // Two of these are well-formed XML that simply lacks a modbus section, which must leave the
    // defaults just as unreadable text does.
    for (const char* text : {"", "<root", "not xml at all", "<root><columns/></root>", "<other/>"}) {
        TAppViewSettings fresh;
        fresh.LoadFromText(text);
        EXPECT_EQ(Properties(*fresh.FindSection("modbus")), kModbusDefault) << text;
    }
    // A lower bound, as the test does not fix which of the five texts are reported.
    EXPECT_GE(log.Count("Ошибка при чтении настроек внешнего вида: "), 2u);
}

TEST(ViewSettingsTest, SavedLayoutsComeBackAfterARestart)
{
    test::TAppLogCapture log; // also gives a data folder of its own
    const std::string file = GetViewFileName();
    {
        TAppViewSettings settings;
        TDeviceColumnsList& modbus = *settings.FindSection("modbus");
        for (int i = 0; i < modbus.Count(); ++i)
            modbus.GetItem(i)->Visible = false;
        modbus.Exchange(0, 15); // BitsString first
        modbus.FindByPropertyName("Name")->Width = 333;
        settings.SaveSettings(file);
    }
    TAppViewSettings restored;
    restored.LoadSettings(file);
    const TDeviceColumnsList& modbus = *restored.FindSection("modbus");
    EXPECT_EQ(modbus.GetItem(0)->PropertyName, "BitsString");
    EXPECT_EQ(modbus.FindByPropertyName("Name")->Width, 333);
    for (int i = 0; i < modbus.Count(); ++i)
        EXPECT_FALSE(modbus.GetItem(i)->Visible) << modbus.GetItem(i)->PropertyName;
    EXPECT_TRUE(restored.FindSection("omni")->GetItem(0)->Visible) << "other layouts untouched";

    TAppViewSettings copy;
    // The source has BitsString in front, so a copy that kept its own default order would fail.
    copy.Assign(restored);
    EXPECT_EQ(Properties(*copy.FindSection("modbus")), Properties(modbus));
}

} // namespace quarn
