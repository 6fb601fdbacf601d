/*
 * Steps an engine by hand around one simulation device and checks how written values reach its
 * tags. The fixture gives the device a group with a floating-point and an integer tag. A test then
 * starts the engine, writes or asks for a poll, and counts passes to say when the outcome must be
 * visible. Subscribers are locals of a test, so they are detached from the tags before they go out
 * of scope.
 */
#include "platform/opc/OpcConstants.h"
#include "engine/SimulationDevice.h"

#include "tests/engine/EngineTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::RecordingSubscriber;

class SimulationTest : public testing::Test {
protected:
    SimulationTest() : Device(Engine.AddDevice<TSimulationDevice>("Sim"))
    {
        Group = new TGroup;
        Group->SetName("Values");
        Device.Groups().Add(Group);
        Level = AddTag("Level", VT_R8);
        Count = AddTag("Count", VT_I4);
    }

    TSimpleTag* AddTag(const std::string& name, VARTYPE type)
    {
        auto* tag = new TSimpleTag;
        tag->SetName(name);
        tag->SetvType(type);
        tag->SetGroup(Group);
        Device.AddTag(tag);
        return tag;
    }
    // Expects a started engine. The first pass handles the value while the task stays open; the
    // second closes the task. The result is read from entry 0 because the write covers a single
    // tag.
    HRESULT WriteAndWait(TTag& tag, const Variant& value)
    {
        auto task = Engine.Write(tag, value);
        Engine.Pass(); // the value
        EXPECT_FALSE(task->Ready());
        Engine.Pass(); // the task
        EXPECT_TRUE(task->Ready());
        return task->GetWriteTask(0)->Error;
    }

    // Must stay above Device: members are initialised in declaration order, and the constructor
    // gets the device from this engine.
    test::TEngineFixture Engine;
    TSimulationDevice& Device;
    TGroup* Group = nullptr;
    TSimpleTag* Level = nullptr;
    TSimpleTag* Count = nullptr;
};

TEST_F(SimulationTest, KeepsOnlyPollAndDescriptionOfTheSystemTags)
{
    std::vector<std::string> names;
    for (int i = 0; i < Device.SystemTags().Count(); ++i)
        names.emplace_back(Device.SystemTags().GetItem(i)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Poll", "Description"}));
    EXPECT_TRUE(Device.Connected());
    EXPECT_TRUE(Device.EnableImport());
    EXPECT_TRUE(Device.EnableEdit());
}

TEST_F(SimulationTest, AWrittenValueIsWhatEveryClientReads)
{
    Engine.Start();
    Engine.Pass();
    EXPECT_TRUE(Level->Value().IsNull()); // "zerovalues" off: nothing until written
    EXPECT_EQ(Level->Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_EQ(WriteAndWait(*Level, Variant(12.5)), S_OK);
    EXPECT_EQ(Level->Value(), Variant(12.5));
    EXPECT_EQ(Level->Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(WriteAndWait(*Level, Variant::Null()), S_OK);
    EXPECT_EQ(Level->Quality(), OPC_QUALITY_UNCERTAIN);
}

TEST_F(SimulationTest, AValueThatCannotBeConvertedIsATypeMismatch)
{
    // Puts fail action 1 in force for this test; with it the failed tag shows 0 beside its bad
    // quality.
    test::ScopedFailAction zero(1);
    Engine.Start();
    Engine.Pass();
    RecordingSubscriber changes;
    Count->SetUpdateEvent(&changes);
    EXPECT_EQ(WriteAndWait(*Count, Variant("двенадцать")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Count->Quality(), OPC_QUALITY_BAD);
    EXPECT_EQ(Count->Value(), Variant(0)); // the fail action, on the same pass
    ASSERT_FALSE(changes.Changes.empty());
    EXPECT_EQ(changes.Changes.back().Quality, OPC_QUALITY_BAD);
    Count->SetUpdateEvent(nullptr);
}

TEST_F(SimulationTest, PollRepublishesEveryTagOnce)
{
    Engine.Start();
    // Lets the start-up passes go by before the subscribers are attached, so that the counts below
    // hold the poll's changes alone.
    Engine.Passes(2);
    RecordingSubscriber level, count, poll;
    Level->SetUpdateEvent(&level);
    Count->SetUpdateEvent(&count);
    Device.PollTag()->SetUpdateEvent(&poll);
    Device.SetPoll(true);
    Engine.Passes(3);
    EXPECT_EQ(level.Changes.size(), 1u);
    EXPECT_EQ(count.Changes.size(), 1u);
    EXPECT_FALSE(Device.Poll());
    EXPECT_EQ(poll.Changes.size(), 2u); // true, then back to false
    for (TTag* tag : {static_cast<TTag*>(Level), static_cast<TTag*>(Count), static_cast<TTag*>(Device.PollTag())})
        tag->SetUpdateEvent(nullptr);
}

TEST_F(SimulationTest, ACopyHasTheTagsInItsOwnGroups)
{
    Level->SetDescription("уровень");
    std::unique_ptr<TDevice> copy = Device.CloneSelf();
    ASSERT_EQ(copy->Tags().Count(), 2);
    TTag* level = copy->Tags().GetItem(0);
    EXPECT_EQ(level->Name(), "Level");
    EXPECT_EQ(level->Description(), "уровень");
    EXPECT_EQ(level->vType(), VT_R8);
    // A clone whose tags still pointed at the source's groups would be left with dangling pointers
    // once the source is destroyed.
    EXPECT_NE(level->Group(), Group);
    EXPECT_EQ(level->Group(), copy->Groups().GetItem(copy->Groups().FindGroupByFullName("Values")));
}

} // namespace

} // namespace quarn
