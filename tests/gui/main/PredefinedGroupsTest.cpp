/*
 * Tests how a device's parameter table becomes groups of tags, and how names are chosen when the
 * wanted one is taken. A test makes a device by kind, lets AddFullConfiguration or
 * AddPredefinedGroup fill it, then reads the device's tag list back and compares it with what the
 * driver itself reports. The two calls name meter tags differently: the full configuration starts
 * from descriptions, a single group from internal names. UniqueGroupName and MakeUniqueTagName are
 * also tested on their own, with hand-made groups and tags.
 */
#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Merc200Tag.h"
#include "drivers/electricity/Mercury200Models.h"
#include "drivers/electricity/Mercury20x.h"
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/electricity/SetFamilyModels.h"
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/field/dcon/DCONModules.h"
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "drivers/field/pulsar/PulsarTag.h"
#include "drivers/field/rt2010/RT2010Device.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "drivers/field/vkt7/VKT7Tag.h"
#include "drivers/field/wake/WAKEParam.h"
#include "engine/DeviceFactory.h"
#include "engine/Group.h"
#include "gui/main/CopyPaste.h"
#include "gui/main/PredefinedGroups.h"

#include <gtest/gtest.h>
#include <set>

namespace quarn {
namespace {

class PredefinedGroupsTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so both registrations run again whenever
    // several tests share a process and must bear being repeated. They come before the test body,
    // where CreateDevice looks a driver up by its kind.
    PredefinedGroupsTest()
    {
        RegisterElectricityDrivers();
        RegisterFieldDrivers();
    }

    // The default name matters: the full names expected below begin with "Meter.", so changing it
    // here breaks those checks.
    static std::unique_ptr<TDevice> Make(TDeviceType kind, const std::string& name = "Meter")
    {
        std::unique_ptr<TDevice> device = CreateDevice(kind);
        device->SetName(name);
        return device;
    }

    // A null parent puts the group at the top level. The pointer returned is only for reference:
    // the group has been handed to the device's list, and callers don't delete it.
    static TGroup* AddUserGroup(TDevice& device, const std::string& name, TGroup* parent = nullptr)
    {
        auto* group = new TGroup;
        group->SetParent(parent);
        group->SetName(name);
        device.Groups().Add(group);
        return group;
    }

    // Matches by group pointer, not by name, so groups with equal names stay apart and tags of
    // nested groups are left out. The result keeps the order of the device's tag list, which lets
    // callers compare it with the parameter list index by index.
    static std::vector<TTag*> TagsOf(const TDevice& device, const TGroup* group)
    {
        std::vector<TTag*> tags;
        for (int i = 0; i < device.Tags().Count(); ++i)
            if (device.Tags().GetItem(i)->Group() == group)
                tags.push_back(device.Tags().GetItem(i));
        return tags;
    }
};

// (user groups, system groups, the name) -> the name the new group takes.
TEST_F(PredefinedGroupsTest, GroupNamesTakeTheCopyPrefixAgainstUserThenSystemGroups)
{
    struct TCase {
        std::vector<std::string> User;
        std::vector<std::string> System;
        const char* Name;
        const char* Expected;
    };
    // Prefixes pile up until neither list holds the name. In the row with "A", the user list holds
    // "A", the system list "Копия A" and the user list again "Копия Копия A", so the third prefix
    // gives the first free name.
    const TCase cases[] = {
        {{}, {}, "Энергия", "Энергия"},
        {{"Энергия"}, {}, "Энергия", "Копия Энергия"},
        {{"Энергия", "Копия Энергия"}, {}, "Энергия", "Копия Копия Энергия"},
        {{}, {"Энергия"}, "Энергия", "Копия Энергия"},
        {{"Энергия"}, {"Копия Энергия"}, "Энергия", "Копия Копия Энергия"},
        // Never a name a user group already holds, whichever list forced the last prefix.
        {{"A", "Копия Копия A"}, {"Копия A"}, "A", "Копия Копия Копия A"},
        {{"Другая"}, {"Ещё"}, "Энергия", "Энергия"},
    };
    for (const TCase& item : cases) {
        // The loop runs many cases through the same checks, so the trace tells which row failed.
        SCOPED_TRACE(item.Expected);
        auto device = Make(dtMercury230);
        for (const std::string& name : item.User)
            AddUserGroup(*device, name);
        for (const std::string& name : item.System) {
            auto* group = new TGroup;
            group->SetName(name);
            device->SystemGroups().Add(group);
        }
        EXPECT_EQ(UniqueGroupName(*device, nullptr, item.Name), item.Expected);
    }

    // Only names under the same parent count.
    auto device = Make(dtMercury230);
    TGroup* parent = AddUserGroup(*device, "Щит");
    // This "Энергия" is at the top level, so it doesn't block the same name under "Щит". Only the
    // one added under "Щит" below forces the prefix.
    AddUserGroup(*device, "Энергия");
    EXPECT_EQ(UniqueGroupName(*device, parent, "Энергия"), "Энергия");
    AddUserGroup(*device, "Энергия", parent);
    EXPECT_EQ(UniqueGroupName(*device, parent, "Энергия"), "Копия Энергия");
}

// (tags in the group, the name) -> the first free name.
TEST_F(PredefinedGroupsTest, UniqueTagNamesCountOnOrTakeTheCopyPrefix)
{
    struct TCase {
        std::vector<std::string> Held;
        const char* Name;
        const char* Expected;
    };
    // A name ending in digits counts on, and any other takes the prefix. With T1 to T3 held, T1
    // gives T4; T09 gives T10, the carry using up the leading zero. A free name comes back as it
    // is, even if a lower number is held. The twenty nines exceed the range of a 64-bit integer,
    // so the number can't be counted in one.
    const TCase cases[] = {
        {{}, "Level", "Level"},
        {{"Level"}, "Level", "Копия Level"},
        {{"Level", "Копия Level"}, "Level", "Копия Копия Level"},
        {{"T1"}, "T1", "T2"},
        {{"T1", "T2", "T3"}, "T1", "T4"},
        {{"T09"}, "T09", "T10"},
        {{"T1"}, "T2", "T2"},
        {{"99999999999999999999"}, "99999999999999999999", "100000000000000000000"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        auto device = Make(dtMercury230);
        TGroup* group = AddUserGroup(*device, "G");
        TGroup* other = AddUserGroup(*device, "Other");
        for (const std::string& name : item.Held) {
            // The same names go into a second group too, so each is held twice in the device under
            // different full names, and the answer for the first group must not change.
            for (TGroup* owner : {group, other}) {
                std::unique_ptr<TTag> tag = device->CreateTag();
                tag->SetName(name);
                tag->SetGroup(owner);
                // These tags are put together by hand, so the full name is set here too, in the
                // form device.group.tag, before the tag enters the list.
                tag->SetFullName(device->FullName() + "." + owner->FullName() + "." + name);
                device->Tags().Add(tag.release());
            }
        }
        EXPECT_EQ(TCopyPaste::MakeUniqueTagName(*device, group, item.Name), item.Expected);
    }
}

TEST_F(PredefinedGroupsTest, Mercury230FullConfigurationNamesTagsAfterDescriptionsValidAndUnique)
{
    auto device = Make(dtMercury230);
    // A cast to a reference throws std::bad_cast on a wrong type, so no null check is needed,
    // unlike the pointer casts on the tags below.
    auto& meter = dynamic_cast<TElectricCounter&>(*device);
    const std::vector<TGroup*> groups = AddFullConfiguration(*device, nullptr);
    // Stops the test on a mismatch, because the loop uses the same index for the returned groups
    // and for ParamsGroups(). The counts are tied to the meter's table and change with it.
    ASSERT_EQ(groups.size(), 40u);
    EXPECT_EQ(device->Tags().Count(), 1593);
    std::set<std::string> fullNames;
    bool renamed = false;
    for (size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g]->Name(), meter.ParamsGroups()[g]);
        const auto params = meter.GetParamsList(meter.ParamsGroups()[g]);
        const auto tags = TagsOf(*device, groups[g]);
        // Fatal for the same reason: params[i] below is read with the index of a tag.
        ASSERT_EQ(tags.size(), params.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            auto* tag = dynamic_cast<TMercuryTag*>(tags[i]);
            ASSERT_NE(tag, nullptr);
            // The tag's internal name is the parameter's FullName, not its IntName; the
            // single-group test below compares IntName with the tag's visible name instead.
            EXPECT_EQ(tag->IntName(), params[i]->FullName);
            EXPECT_EQ(tag->Description(), params[i]->Description);
            EXPECT_EQ(tag->vType(), params[i]->vType);
            EXPECT_EQ(tag->AccessType(), params[i]->ReadOnly ? atRead : atFull);
            // The dot separates the parts of a full name, so one inside a tag name would blur
            // where the group ends and the tag begins.
            EXPECT_EQ(tag->Name().find('.'), std::string::npos) << tag->Name();
            EXPECT_FALSE(tag->Name().empty());
            renamed = renamed || tag->Name() != params[i]->Description;
            // emplace reports false in second when the name is already in the set, so a duplicate
            // anywhere in the device fails here, not just one within a group.
            EXPECT_TRUE(fullNames.emplace(tag->FullName()).second) << tag->FullName();
            EXPECT_EQ(tag->FullName(), "Meter." + groups[g]->Name() + "." + std::string(tag->Name()));
        }
    }
    // The meter's own descriptions are valid names already.
    EXPECT_FALSE(renamed);
}

// A meter whose table holds descriptions that are no valid, unique tag names.
class TOddNamesMeter : public TMercury230 {
public:
    // The table is built once, on the first call, and shared by all objects of this class, so the
    // reference returned stays valid after a meter is gone.
    const TMercuryCatalogue& Catalogue() const override
    {
        static const TMercuryCatalogue catalogue = [] {
            TMercuryCatalogue table;
            table.AddParamsGroup("Энергия");
            const int row = table.AddBlock(5, 0, 0, true);
            // Gives the seven parameters the distinct numbers 0 to 6, while they share one block
            // row and one group.
            int index = 0;
            for (const auto& [intName, description] : std::vector<std::pair<std::string, std::string>>{
                     {"A", "Энергия A+. Сумма"}, {"B", "Повтор"}, {"C", "Повтор"}, {"D", ""},
                     {"E", "T1"}, {"F", "T1"}, {"G", "..."}})
                table.AddParam(static_cast<uint8_t>(index++), 0, intName, "Энергия", row, VT_R8, description);
            return table;
        }();
        return catalogue;
    }
};

TEST_F(PredefinedGroupsTest, TagNamesFromDescriptionsAreMadeValidAndUnique)
{
    // Made directly from the class, since this meter has no kind of its own to pass to Make; the
    // name therefore has to be set by hand.
    auto device = MakeDevice<TOddNamesMeter>();
    device->SetName("Meter");
    const std::vector<TGroup*> groups = AddFullConfiguration(*device, nullptr);
    ASSERT_EQ(groups.size(), 1u);
    std::vector<std::string> names;
    for (TTag* tag : TagsOf(*device, groups[0]))
        names.emplace_back(tag->Name());
    // Dots turn into underscores, so "..." becomes "___". The second "Повтор" takes the prefix and
    // the second "T1" counts on to "T2". The empty description falls back to the internal name
    // "D".
    EXPECT_EQ(names, (std::vector<std::string>{"Энергия A+_ Сумма", "Повтор", "Копия Повтор", "D", "T1", "T2", "___"}));
}

TEST_F(PredefinedGroupsTest, OneGroupNamesMeterTagsAfterInternalNamesAndNestsUnderTheSelectedGroup)
{
    auto device = Make(dtMercury230);
    auto& meter = dynamic_cast<TElectricCounter&>(*device);
    const std::string name = meter.ParamsGroups().front();
    TGroup* first = AddPredefinedGroup(*device, nullptr, name);
    ASSERT_NE(first, nullptr);
    const auto params = meter.GetParamsList(name);
    const auto tags = TagsOf(*device, first);
    ASSERT_EQ(tags.size(), params.size());
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i]->Name(), params[i]->IntName);
    // Adding the same group again makes a second, separate one: the name takes the prefix and the
    // tags are created anew, with the first group left in place.
    TGroup* second = AddPredefinedGroup(*device, nullptr, name);
    EXPECT_EQ(second->Name(), "Копия " + name);
    EXPECT_EQ(TagsOf(*device, second).size(), params.size());
    // A name the meter doesn't offer yields null.
    EXPECT_EQ(AddPredefinedGroup(*device, nullptr, "Нет такой"), nullptr);

    // The whole configuration under a tag group nests every group under it.
    for (TGroup* group : AddFullConfiguration(*device, first))
        EXPECT_EQ(group->Parent(), first);
}

// Every kind with predefined groups: a group per name in order, every tag of
// the family's class, named validly and uniquely.
TEST_F(PredefinedGroupsTest, EveryFamilyMakesItsOwnTags)
{
    struct TCase {
        TDeviceType Kind;
        // Tags are seen through the base class, so each family is told by a dynamic_cast to its
        // own tag class. Kinds of one family share a predicate.
        std::function<bool(const TTag&)> OfFamily;
    };
    const auto mercury = [](const TTag& tag) { return dynamic_cast<const TMercuryTag*>(&tag) != nullptr; };
    const auto pulsar = [](const TTag& tag) { return dynamic_cast<const TPulsarTag*>(&tag) != nullptr; };
    const TCase cases[] = {
        {dtMercury230, mercury},
        {dtPSCh405, mercury},
        {dtSeb1TM03, mercury},
        {dtMercury200, [](const TTag& tag) { return dynamic_cast<const TMerc200Tag*>(&tag) != nullptr; }},
        {dtMercury206, [](const TTag& tag) { return dynamic_cast<const TMerc200Tag*>(&tag) != nullptr; }},
        {dtPulsarPulseCounter, pulsar},
        {dtPulsarV4, pulsar},
        {dtSANEXT, pulsar},
        {dtPulsarModbusCounter, [](const TTag& tag) { return dynamic_cast<const TPulsarModbusTag*>(&tag) != nullptr; }},
        {dtVKT7, [](const TTag& tag) { return dynamic_cast<const TVKT7Tag*>(&tag) != nullptr; }},
        {dtRT2010, [](const TTag& tag) { return dynamic_cast<const TWAKETag*>(&tag) != nullptr; }},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(static_cast<int>(item.Kind));
        auto device = Make(item.Kind);
        const std::vector<std::string> names = PredefinedGroupNames(*device);
        // Without names the loop over groups would have nothing to check and the case would pass
        // unnoticed.
        ASSERT_FALSE(names.empty());
        const std::vector<TGroup*> groups = AddFullConfiguration(*device, nullptr);
        ASSERT_EQ(groups.size(), names.size());
        std::set<std::string> fullNames;
        int tags = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g]->Name(), names[g]);
            for (TTag* tag : TagsOf(*device, groups[g])) {
                ++tags;
                EXPECT_TRUE(item.OfFamily(*tag)) << tag->Name();
                EXPECT_EQ(tag->Name().find('.'), std::string::npos) << tag->Name();
                EXPECT_TRUE(fullNames.emplace(tag->FullName()).second) << tag->FullName();
            }
        }
        // The tags counted group by group add up to the device's whole list, so none was left
        // outside the returned groups.
        EXPECT_EQ(tags, device->Tags().Count());
        EXPECT_GT(tags, 0);
    }

    // Devices without predefined groups get none.
    for (TDeviceType kind : {dtI7017, dtSNMP}) {
        // These two kinds show the other side: the offer is refused and the full configuration
        // returns an empty list instead of failing.
        auto device = Make(kind);
        EXPECT_FALSE(OffersPredefinedGroups(*device));
        EXPECT_TRUE(AddFullConfiguration(*device, nullptr).empty());
    }
}

TEST_F(PredefinedGroupsTest, Mercury200TagsTakeAccessFromTheParameter)
{
    auto device = Make(dtMercury203);
    auto& meter = dynamic_cast<TMercury20x&>(*device);
    AddFullConfiguration(*device, nullptr);
    // Collects the access types met, so that the test can't pass on a table where all parameters
    // have the same one.
    std::set<TTagAccessType> seen;
    for (int i = 0; i < device->Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TMerc200Tag*>(device->Tags().GetItem(i));
        ASSERT_NE(tag, nullptr);
        // The parameter is looked up by the tag's internal name, not by position, so this check
        // doesn't depend on the order of the tags.
        const TMerc200Param* param = meter.FindParam(tag->IntName());
        ASSERT_NE(param, nullptr) << tag->IntName();
        EXPECT_EQ(tag->AccessType(), param->Access());
        // ReadOnly() must agree with the access type both ways: true for atRead and false for
        // anything else.
        EXPECT_EQ(tag->ReadOnly(), param->Access() == atRead);
        EXPECT_EQ(tag->Description(), param->Description());
        seen.insert(param->Access());
    }
    EXPECT_GE(seen.size(), 2u); // the table mixes read-only and writable rows
}

} // namespace
} // namespace quarn
