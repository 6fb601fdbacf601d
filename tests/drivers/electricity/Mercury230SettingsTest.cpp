// The Mercury 230 device element: what is stored, what older files hold,
// and what a hand-edited file may bring.
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "engine/DeviceFactory.h"
#include "foundation/Crypter.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {
namespace {

// Parses the XML text and feeds its first element to LoadSettings. A parse failure is only
// recorded by EXPECT_TRUE, so loading still runs on whatever was parsed. The document is destroyed
// on return, so the device must hold copies of what it read, not nodes.
std::unique_ptr<TMercury230> Load(const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    auto device = MakeDevice<TMercury230>();
    device->LoadSettings(doc.first_child());
    return device;
}

// The one group that tags in these tests may name. A tag naming any other group is dropped on
// load.
const char kGroups[] = "<groups><group name=\"G\" parent=\"\"/></groups>";

TEST(Mercury230Settings, MadeByTheFactoryWithItsDefaultsAndSystemTags)
{
    RegisterElectricityDrivers();
    // Registration comes before this call because the factory makes the device from its type code
    // alone. The two assertions below stop the test before a null pointer is used.
    std::unique_ptr<TDevice> made = CreateDevice(dtMercury230);
    ASSERT_NE(made, nullptr);
    auto* device = dynamic_cast<TMercury230*>(made.get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDeviceTypeString(), "Меркурий 230");
    EXPECT_EQ(device->ID(), 1);
    EXPECT_EQ(device->UserPassword(), "647395");
    EXPECT_EQ(device->MaxInSize(), 16);
    EXPECT_TRUE(device->AllTagsBad());
    EXPECT_FALSE(device->EnableExport());
    std::vector<std::string> names;
    for (int i = 0; i < device->SystemTags().Count(); ++i)
        names.emplace_back(device->SystemTags().GetItem(i)->Name());
    const std::vector<std::string> own = {"SentPackets", "ReceivedPackets", "BadPackets", "GoodPackets", "Reset",
                                          "Enable", "SessionOpened", "Fix", "FixTime", "ID", "Second", "Minute",
                                          "Hour", "Correct", "Status", "Auto", "UseKoef", "PowerMode"};
    // The device's own 18 tags are compared as the tail of the list, so tags placed before them do
    // not matter but the order of these does. Without this size check, stepping back 18 places
    // from the end could leave the vector.
    ASSERT_GE(names.size(), own.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<long>(own.size()), names.end()), own);
    std::vector<std::string> history;
    for (int i = 0; i < device->HistoryTags().Count(); ++i)
        history.emplace_back(device->HistoryTags().GetItem(i)->Name());
    EXPECT_EQ(history, (std::vector<std::string>{"P+", "P-", "Q+", "Q-", "EP+", "EP-", "EQ+", "EQ-", "Valid", "Duration"}));
}

TEST(Mercury230Settings, SavedDeviceLoadsBackTheSame)
{
    auto device = Load(std::string("<device name=\"M\">") + kGroups +
                       "<tags><tag name=\"T\" group=\"G\" type=\"5\" intname=\"Дата, время.Зима\" accesslevel=\"1\"/>"
                       "</tags></device>");
    // The values differ from the defaults seen in the other tests (ID 1, input size 16,
    // coefficient 1.0, no coefficient mode), so a setting lost on saving or loading shows up as
    // its default.
    device->SetID(17);
    device->SetUserLevel(1);
    device->SetUserPassword("123456");
    device->SetHexPassword(false);
    device->SetTryCount(5);
    device->SetTryDelay(250);
    device->SetTestPeriod(9000);
    device->SetAutoCorrectTime(true);
    device->SetCorrectionTime(3, 4, 5);
    device->SetMaxInSize(255);
    device->SetUseKoef(ktManual);
    device->SetKi(40);
    device->SetKu(100);
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("device");
    device->SaveSettings(node);
    // The plain password must not appear in the saved attribute, yet the load below has to get it
    // back, so the stored form must be reversible.
    EXPECT_EQ(std::string(node.attribute("userpassw").value()).find("123456"), std::string::npos)
        << "stored enciphered";
    auto copy = MakeDevice<TMercury230>();
    copy->LoadSettings(node);
    EXPECT_EQ(copy->ID(), 17);
    EXPECT_EQ(copy->UserLevel(), 1);
    EXPECT_EQ(copy->UserPassword(), "123456");
    EXPECT_FALSE(copy->HexPassword());
    EXPECT_EQ(copy->TryCount(), 5u);
    EXPECT_EQ(copy->TryDelay(), 250u);
    EXPECT_EQ(copy->TestPeriod(), 9000u);
    EXPECT_TRUE(copy->AutoCorrectTime());
    EXPECT_EQ(copy->HourCorr(), 3);
    EXPECT_EQ(copy->MinCorr(), 4);
    EXPECT_EQ(copy->SecondCorr(), 5);
    EXPECT_EQ(copy->MaxInSize(), 255);
    EXPECT_EQ(copy->UseKoef(), ktManual);
    EXPECT_DOUBLE_EQ(copy->Ki(), 40);
    EXPECT_DOUBLE_EQ(copy->Ku(), 100);
    // Asserted, not just expected, because the next line takes item 0.
    ASSERT_EQ(copy->Tags().Count(), 1);
    const auto* tag = static_cast<const TMercuryTag*>(copy->Tags().GetItem(0));
    EXPECT_EQ(tag->IntName(), "Дата, время.Зима");
    // The accesslevel="1" of the source XML has gone through a load, a save and a second load by
    // now.
    EXPECT_EQ(tag->AccessLevel(), maAdmin);

    // The clone is taken from the loaded copy, not from the first device, so it also shows that a
    // device restored from a file can be copied whole.
    std::unique_ptr<TDevice> clone = copy->CloneSelf();
    auto* cloned = static_cast<TMercury230*>(clone.get());
    EXPECT_EQ(cloned->ID(), 17);
    EXPECT_EQ(cloned->UseKoef(), ktManual);
    EXPECT_EQ(cloned->Tags().Count(), 1);
    EXPECT_EQ(cloned->HistoryTags().Count(), 10) << "the profile group is made again after the group copy";
}

TEST(Mercury230Settings, OlderAndHandEditedFiles)
{
    // Each row gives extra attributes and the state they must lead to. With usekoef="-1" the
    // device mode wins and koefki="40" is ignored, leaving Ki at 1.0; with "0" the type 2 is read
    // and Ki becomes 40. User level 5 falls back to 0 silently, while input sizes are clamped to
    // 15..255 with a log entry: 300 gives 255 and 3 gives 15.
    const struct {
        const char* Name;
        std::string Attributes;
        TMerc230KoeffType Koef;
        double Ki;
        uint8_t Level;
        uint16_t InSize;
        bool Logged;
    } cases[] = {
        {"older layout: usekoef", "usekoef=\"-1\" usekoeftype=\"2\" koefki=\"40\"", ktDevice, 1.0, 0, 16, false},
        {"usekoef false reads the type", "usekoef=\"0\" usekoeftype=\"2\" koefki=\"40\"", ktManual, 40.0, 0, 16, false},
        {"userlevel 5", "userlevel=\"5\"", ktNone, 1.0, 0, 16, false},
        {"maxinsize too large", "maxinsize=\"300\"", ktNone, 1.0, 0, 255, true},
        {"maxinsize too small", "maxinsize=\"3\"", ktNone, 1.0, 0, 15, true},
        {"maxinsize in range", "maxinsize=\"100\"", ktNone, 1.0, 0, 100, false},
    };
    for (const auto& c : cases) {
        // Made before the load, which is when the clamping is logged, and made anew for each row
        // so that counts start from zero.
        test::TAppLogCapture log;
        auto device = Load("<device name=\"M\" " + c.Attributes + "><tags/></device>");
        EXPECT_EQ(device->UseKoef(), c.Koef) << c.Name;
        EXPECT_DOUBLE_EQ(device->Ki(), c.Ki) << c.Name;
        EXPECT_EQ(device->UserLevel(), c.Level) << c.Name;
        EXPECT_EQ(device->MaxInSize(), c.InSize) << c.Name;
        EXPECT_EQ(log.Count("\"maxinsize\""), c.Logged ? 1u : 0u) << c.Name;
    }
    // A password that cannot be deciphered leaves an empty one; the load itself goes on.
    EXPECT_EQ(Load("<device userpassw=\"не шифр\"><tags/></device>")->UserPassword(), "");
}

TEST(Mercury230Settings, TagsOfUnknownGroupsAreSkippedAndAMissingTagsElementFails)
{
    // Tag B names a group that is not declared and is lost; A and C are in group G and stay, which
    // makes the count 2.
    auto device = Load(std::string("<device name=\"M\">") + kGroups +
                       "<tags><tag name=\"A\" group=\"G\" intname=\"Дата, время.Зима\"/>"
                       "<tag name=\"B\" group=\"Нет\" intname=\"Дата, время.Зима\"/>"
                       "<tag name=\"C\" group=\"G\" intname=\"Нет.Такого\"/></tags></device>");
    EXPECT_EQ(device->Tags().Count(), 2);
    pugi::xml_document doc;
    // With no tags element the load throws, which is why the other cases carry an empty one even
    // when they need no tags.
    doc.load_string("<device name=\"M\"/>");
    auto bare = MakeDevice<TMercury230>();
    EXPECT_THROW(bare->LoadSettings(doc.first_child()), std::exception);
}

} // namespace
} // namespace quarn
