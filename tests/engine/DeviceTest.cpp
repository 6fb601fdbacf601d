/*
 * Checks a device by itself, with no channel and no polling thread: the full names of its tags,
 * what leaves with a removed group, the count of OPC references and the failing of read blocks.
 * The driver's polling methods do nothing, so the changes seen come from the calls the tests make.
 * Names are built by an explicit UpdateTagsNames, which has to follow the placing of the tags and
 * come before a lookup by full name.
 */
#include "engine/Device.h"
#include "engine/Group.h"
#include "engine/SimpleTag.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// A driver of its own, as every real device is, that never sends anything.
class TestDevice : public TDevice {
public:
    std::string GetDeviceTypeString() const override { return "test"; }
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TSimpleTag>(); }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TestDevice>(); }

protected:
    bool CheckReady() override { return true; }
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    void ProcessWrite() override {}
    void ProcessRead() override {}
};

} // namespace

TEST(Device, GivesItsTagsFullNamesAndReKeysThem)
{
    // Declared before the device, which points to it as its owner, so it is destroyed after the
    // device.
    TDeviceGroup plant;
    plant.SetName("Котельная");
    TestDevice device;
    EXPECT_EQ(device.Name(), "Устройство");
    EXPECT_EQ(device.FullName(), "Устройство");
    device.SetName("Счётчик");
    device.SetOwner(&plant);
    EXPECT_EQ(device.FullName(), "Котельная.Счётчик");

    auto* group = new TGroup;
    group->SetName("Входы");
    device.Groups().Add(group);
    auto* tag = new TSimpleTag;
    tag->SetName("T1");
    tag->SetGroup(group);
    device.AddTag(tag);
    auto* system = new TSystemTag;
    system->SetName("Connected");
    system->SetGroup(group);
    device.SystemTags().Add(system);

    // One call serves the user tags and the system tags. The name runs from the outermost owner
    // inwards, joined by dots: device group, device, tag group, tag.
    device.UpdateTagsNames();
    EXPECT_EQ(tag->FullName(), "Котельная.Счётчик.Входы.T1");
    EXPECT_EQ(device.Tags().FindTagByFullName("Котельная.Счётчик.Входы.T1"), tag);
    EXPECT_EQ(device.SystemTags().FindTagByFullName("Котельная.Счётчик.Входы.Connected"), system);

    device.RemoveTag(tag);
    EXPECT_EQ(device.Tags().Count(), 0);
}

TEST(Device, RemovingGroupsTakesTheirTagsAndTheirSubgroupsTagsAndKeepsTheOrderOfTheRest)
{
    TestDevice device;
    // The default argument is evaluated at each call, so every call without a third argument makes
    // a new TGroup.
    const auto group = [&device](const char* name, TGroup* parent, TGroup* made = new TGroup) {
        made->SetName(name);
        made->SetParent(parent);
        device.Groups().Add(made);
        return made;
    };
    TGroup* inputs = group("Входы", nullptr);
    TGroup* analog = group("Аналоговые", inputs);
    TGroup* outputs = group("Выходы", nullptr);
    TGroup* history = group("Архив", nullptr, new THistoryGroup);
    // The list is a parameter because history tags are kept in a list of their own.
    const auto tag = [](const char* name, TGroup* owner, TTagsList& list) {
        auto* made = new TSimpleTag;
        made->SetName(name);
        made->SetGroup(owner);
        list.Add(made);
    };
    // Interleaved, as tags moved in the window leave them.
    tag("I1", inputs, device.Tags());
    tag("O1", outputs, device.Tags());
    tag("A1", analog, device.Tags());
    tag("O2", outputs, device.Tags());
    tag("I2", inputs, device.Tags());
    tag("O3", outputs, device.Tags());
    tag("H1", history, device.HistoryTags());
    device.UpdateTagsNames();

    // The tags stand as I1 O1 A1 O2 I2 O3. I1 and I2 go with the group itself and A1 with its
    // subgroup, so inputs and analog must not be used from here on.
    device.RemoveGroup(inputs);
    std::vector<std::string> left;
    for (int i = 0; i < device.Tags().Count(); ++i)
        left.emplace_back(device.Tags().GetItem(i)->Name());
    EXPECT_EQ(left, (std::vector<std::string>{"O1", "O2", "O3"}));
    EXPECT_EQ(device.Groups().Count(), 2); // the subgroup went with its parent
    EXPECT_EQ(device.HistoryTags().Count(), 1);
    // O2 moved from index 3 to index 1, and the lookup by name must still lead to it.
    EXPECT_EQ(device.Tags().FindTagByFullName("Устройство.Выходы.O2"), device.Tags().GetItem(1));

    device.RemoveGroup(history);
    EXPECT_EQ(device.HistoryTags().Count(), 0);
    EXPECT_EQ(device.Tags().Count(), 3);

    // All groups at once: a tag outside every group stays.
    tag("Свободный", nullptr, device.Tags());
    // A subgroup again, so that removing all groups meets a parent together with its child.
    group("Ещё", outputs);
    device.RemoveAllGroups();
    EXPECT_EQ(device.Groups().Count(), 0);
    ASSERT_EQ(device.Tags().Count(), 1);
    EXPECT_EQ(device.Tags().GetItem(0)->Name(), "Свободный");
}

TEST(Device, CountsOPCReferencesWithoutGoingNegative)
{
    TestDevice device;
    TSimpleTag tag;
    // The count goes 1, 2, 1, 0 and then stays at 0. Were it to reach -1, the next client's
    // reference would only bring it back to 0.
    device.AddItemFromOPC(tag);
    device.AddItemFromOPC(tag);
    device.RemoveItemFromOPC(tag);
    device.RemoveItemFromOPC(tag);
    device.RemoveItemFromOPC(tag);
    EXPECT_EQ(tag.References(), 0);
}

TEST(Device, FailingBlocksWaitFromNow)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    TestDevice device;
    auto* first = new TBlock;
    auto* second = new TBlock;
    device.ReadBlocks().Add(first);
    device.ReadBlocks().Add(second);
    // Values other than those expected below, so that the reset by SetBlocksFail shows.
    first->SetTryCounter(2);
    first->SetPolledOnce(true);
    device.SetBlocksFail(first, 24);
    EXPECT_TRUE(first->Fail());
    EXPECT_EQ(first->Quality(), 24);
    EXPECT_EQ(first->TryCounter(), 0u);
    EXPECT_EQ(first->LastPollTime(), clock.TickCount64());
    EXPECT_FALSE(first->PolledOnce());
    EXPECT_FALSE(second->Fail());

    // A null block means all read blocks. The first one, failed already, takes the new quality 8
    // in place of 24.
    device.SetBlocksFail(nullptr, 8);
    EXPECT_EQ(first->Quality(), 8);
    EXPECT_EQ(second->Quality(), 8);
    EXPECT_TRUE(second->Fail());
}

} // namespace quarn
