// The stored form of an SPBus device and its tags: defaults, the loader's
// use of the dictionary, and copying.
#include "drivers/spbus/SPT961_1.h"
#include "engine/Group.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {

namespace {

// Adds the name after parsing, so the callers' XML needs no "name" of its own; one given there
// would come first and be the one pugixml finds by name. A parse error is reported together with
// the text, but does not end the test. The document is gone on return, so the callers see only
// what the device took over from it.
std::unique_ptr<TSPT961_1> Load(const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    doc.child("device").append_attribute("name") = "SPT";
    auto device = MakeDevice<TSPT961_1>();
    device->LoadSettings(doc.child("device"));
    return device;
}

// B lies inside A, so a tag refers to it by the path "A.B" and then shows up as "SPT.A.B.T".
const char kGroups[] = "<groups><group name=\"A\" parent=\"\"/><group name=\"B\" parent=\"A\"/></groups>";

// Collects the names in list order, so a comparison with the result also checks the order of the
// tags.
std::vector<std::string> TagNames(const TDevice& device)
{
    std::vector<std::string> names;
    for (int i = 0; i < device.Tags().Count(); ++i)
        names.emplace_back(device.Tags().GetItem(i)->FullName());
    EXPECT_EQ(device.Name(), "SPT");
    return names;
}

} // namespace

TEST(SpBusSettingsTest, DefaultsOfANewAndOfAStoredDevice)
{
    auto fresh = MakeDevice<TSPT961_1>();
    // This default differs from the one used in reading: a new device has 10000, while a file
    // without "trydelay" gives 1000 below.
    EXPECT_EQ(fresh->ErrorDelay(), 10000u);
    EXPECT_EQ(fresh->TryCount(), 3u);
    EXPECT_EQ(fresh->MaxParamsCount(), 100);
    EXPECT_EQ(fresh->SelfID(), 0);
    EXPECT_FALSE(fresh->EnableExport());
    EXPECT_TRUE(fresh->EnableEdit());
    EXPECT_TRUE(fresh->EnableSwitchPoll());
    EXPECT_TRUE(fresh->EnableChangeTagsGroupSettings());
    std::vector<std::string> system;
    for (int i = 0; i < fresh->SystemTags().Count(); ++i)
        system.emplace_back(fresh->SystemTags().GetItem(i)->Name());
    const std::vector<std::string> tail = {"SentPackets", "ReceivedPackets", "BadPackets", "GoodPackets",
                                           "Reset",       "Enable",          "ID",         "SelfID"};
    // Has to be fatal: with fewer than eight tags, end() - 8 would lie before the start of the
    // vector. That 8 must follow the length of the tail list. Tags that stand before the last
    // eight are not checked.
    ASSERT_GE(system.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(system.end() - 8, system.end()), tail);

    auto stored = Load("<device/>");
    EXPECT_EQ(stored->ErrorDelay(), 1000u) << "\"trydelay\" missing in a file";
    EXPECT_EQ(stored->MaxParamsCount(), 100);
    // A readable number is kept as it is: 300 is not cut to a byte (which would give 44), and a
    // stored 0 does not turn into the default 100. Only the unreadable "x" falls back to 3.
    auto odd = Load("<device id=\"16\" selfid=\"300\" maxparams=\"0\" trycount=\"x\"/>");
    EXPECT_EQ(odd->ID(), 16);
    EXPECT_EQ(odd->SelfID(), 300);
    EXPECT_EQ(odd->MaxParamsCount(), 0);
    EXPECT_EQ(odd->TryCount(), 3u);
    EXPECT_EQ(odd->GetIDString(), "16");
}

TEST(SpBusSettingsTest, TheLoaderDropsTagsWithoutGroupOrRowAndTakesReadOnlyFromTheDictionary)
{
    // Three of the six tags stay. NoIndex and NoIndexNoRow both read index 0, which fits a row for
    // parameter 32 but none for 60. NoGroup names the group Z, which kGroups does not define.
    const auto device = Load(std::string("<device id=\"2\">") + kGroups +
                             "<tags>"
                             "<tag name=\"T\" group=\"A.B\" type=\"5\" channel=\"3\" param=\"156\" pindex=\"-1\" access=\"0\"/>"
                             "<tag name=\"NoIndex\" group=\"A\" type=\"8\" param=\"32\"/>"
                             "<tag name=\"NoIndexNoRow\" group=\"A\" type=\"8\" param=\"60\"/>"
                             "<tag name=\"NoRow\" group=\"A\" type=\"8\" param=\"999\" pindex=\"-1\"/>"
                             "<tag name=\"NoGroup\" group=\"Z\" type=\"8\" param=\"60\" pindex=\"-1\"/>"
                             "<tag name=\"Writable\" group=\"A\" type=\"8\" param=\"20\" pindex=\"-1\"/>"
                             "</tags></device>");
    EXPECT_EQ(TagNames(*device), (std::vector<std::string>{"SPT.A.B.T", "SPT.A.NoIndex", "SPT.A.Writable"}));
    // Positions count the tags that were kept, so Writable is item 2 although it stands sixth in
    // the XML.
    const auto* t = static_cast<const TSpBusParamTag*>(device->Tags().GetItem(0));
    EXPECT_EQ(t->Channel(), 3);
    EXPECT_TRUE(t->OnlyForRead()) << "156 is read-only whatever was stored";
    EXPECT_EQ(t->AccessType(), atRead);
    EXPECT_EQ(t->ChannelType(), spPipe);
    const auto* noIndex = static_cast<const TSpBusParamTag*>(device->Tags().GetItem(1));
    EXPECT_EQ(noIndex->ParamIndex(), 0) << "a missing \"pindex\" reads 0";
    // The XML gives this tag no "access", so full access comes from the row of parameter 20.
    EXPECT_EQ(device->Tags().GetItem(2)->AccessType(), atFull);
}

TEST(SpBusSettingsTest, SavedAndLoadedAgainAndCopied)
{
    // The values differ from both sets of defaults (12 against 100, 2 against 3, 4321 against
    // 10000 and 1000), so a setting lost on the way would come back as a default and be noticed.
    const auto device = Load(std::string("<device id=\"7\" selfid=\"-1\" maxparams=\"12\" trycount=\"2\" trydelay=\"4321\">") +
                             kGroups +
                             "<tags><tag name=\"T\" group=\"A.B\" type=\"5\" channel=\"3\" param=\"156\" pindex=\"-1\"/>"
                             "<tag name=\"E\" group=\"A\" type=\"5\" channel=\"1\" param=\"32\" pindex=\"4\"/></tags></device>");
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("device");
    device->SaveSettings(node);
    // Looks at the stored text itself, because a mistake made alike in saving and in loading would
    // cancel out in the round trip.
    EXPECT_STREQ(node.attribute("trydelay").value(), "4321");
    EXPECT_STREQ(node.child("tags").last_child().attribute("pindex").value(), "4");
    auto again = MakeDevice<TSPT961_1>();
    again->SetName("SPT");
    again->LoadSettings(node);

    auto copy = MakeDevice<TSPT961_1>();
    copy->SetName("SPT");
    // The target already holds a group and a tag before Assign. The names expected below do not
    // include them, so Assign has to replace the old content, not add to it.
    auto* old = new TGroup;
    old->SetName("Old");
    copy->Groups().Add(old);
    std::unique_ptr<TTag> former = copy->CreateTag(); // goes with its group
    former->SetGroup(old);
    copy->Tags().Add(former.release());
    copy->Assign(*again);
    // The first device went through the XML and the second was assigned from the first, so a value
    // lost in loading fails for both and one lost in copying only for the second.
    for (const TSpBusDevice* d : {static_cast<const TSpBusDevice*>(again.get()), static_cast<const TSpBusDevice*>(copy.get())}) {
        EXPECT_EQ(d->ID(), 7);
        EXPECT_EQ(d->SelfID(), -1);
        EXPECT_EQ(d->MaxParamsCount(), 12);
        EXPECT_EQ(d->TryCount(), 2u);
        EXPECT_EQ(d->ErrorDelay(), 4321u);
        EXPECT_EQ(TagNames(*d), (std::vector<std::string>{"SPT.A.B.T", "SPT.A.E"}));
        const auto* e = static_cast<const TSpBusParamTag*>(d->Tags().GetItem(1));
        EXPECT_EQ(e->Channel(), 1);
        EXPECT_EQ(e->Param(), 32);
        EXPECT_EQ(e->ParamIndex(), 4);
        EXPECT_EQ(d->Tags().GetItem(0)->Group()->ParentFullName(), "A");
        EXPECT_TRUE(d->Tags().GetItem(0)->OnlyForRead());
    }
    const auto clone = copy->CloneSelf();
    EXPECT_EQ(clone->DeviceType(), dtSPT961_1);
    EXPECT_EQ(clone->Tags().Count(), 2);
}

} // namespace quarn
