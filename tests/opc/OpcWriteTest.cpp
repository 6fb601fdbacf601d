// Client writes through the program's item server: write tasks per run of
// items of one device, the limit of pending tasks per device, system tags,
// the write log line, and the address space built from the tags.
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/SimpleTag.h"
#include "foundation/AppSettings.h"
#include "opc/BaseOpcServer.h"
#include "opc/Namespace.h"
#include "platform/opc/OpcErrors.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quarn::test {
namespace {

class OpcWriteTest : public ::testing::Test {
protected:
    OpcWriteTest()
    {
        A.SetAddress(1);
        B.SetAddress(2);
        A.AddValueTag("T1");
        A.AddValueTag("T2");
        B.AddValueTag("T1");
        // Items are served while the program's polling runs.
        State.SetRunning(true);
        SetAppState(&State);
        Server.SetConfiguration(&Engine.Configuration());
    }
    ~OpcWriteTest() override
    {
        if (Engine.Running())
            Engine.Stop();
        Server.SetConfiguration(nullptr);
        SetAppState(nullptr);
    }

    int32_t Handle(const std::string& name) { return Engine.Configuration().TagsList().GetIndexByTagName(name); }
    TScriptedChannel& Line() { return static_cast<TScriptedChannel&>(*A.GetChannel(TDevice::kMainChannel)); }

    // Starts the write on a thread of its own (as an asynchronous write does) and gives its future.
    std::future<std::vector<HRESULT>> StartWrite(std::vector<int32_t> handles, std::vector<Variant> values,
                                                 std::vector<HRESULT> errors = {})
    {
        errors.resize(handles.size(), S_OK);
        return std::async(std::launch::async, [this, handles, values, errors]() mutable {
            Server.SetItemsValues(static_cast<uint32_t>(handles.size()), handles.data(), values.data(), errors.data(),
                                  &Cancel);
            return errors;
        });
    }

    // Polls until the write ends (the line answers as scripted); past a
    // generous bound the engine stops, which ends any write still waiting.
    std::vector<HRESULT> Finish(std::future<std::vector<HRESULT>>& written)
    {
        for (int i = 0; i < 3000 && written.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
            Engine.Pass();
            Engine.Advance(10);
        }
        if (written.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            ADD_FAILURE() << "the write did not end while polling";
            Engine.Stop();
        }
        return written.get();
    }

    TAppLogCapture Log;
    TEngineFixture Engine;
    TTestFieldDevice& A = Engine.AddDevice<TTestFieldDevice>("A", &Engine.AddChannel("LINE"));
    TTestFieldDevice& B = Engine.AddDevice<TTestFieldDevice>("B", A.GetChannel(TDevice::kMainChannel));
    TMainThreadQueue Queue;
    TAppState State{Queue};
    TBaseOpcServer Server{Queue};
    std::atomic<bool> Cancel{false};
};

TEST_F(OpcWriteTest, EachRunOfItemsOfOneDeviceIsOneTaskAndARepeatedTagStartsANewOne)
{
    Engine.Start();
    struct {
        std::vector<std::string> Items;
        int TasksOfA, TasksOfB;
    } const cases[] = {
        {{"A.Values.T1", "A.Values.T2", "B.Values.T1"}, 1, 1},
        {{"A.Values.T1", "B.Values.T1", "A.Values.T2"}, 2, 1},
        {{"A.Values.T1", "A.Values.T1"}, 2, 0},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> handles;
        for (const std::string& item : c.Items)
            handles.push_back(Handle(item));
        auto written = StartWrite(handles, std::vector<Variant>(handles.size(), Variant(5)));
        EXPECT_TRUE(WaitUntil([&] { return A.WriteTasksCount() + B.WriteTasksCount() == c.TasksOfA + c.TasksOfB; },
                              10000));
        EXPECT_EQ(A.WriteTasksCount(), c.TasksOfA);
        EXPECT_EQ(B.WriteTasksCount(), c.TasksOfB);
        // Nobody answers on the line; the engine's stop finishes every pending task with E_FAIL.
        Engine.Stop();
        EXPECT_EQ(written.get(), std::vector<HRESULT>(handles.size(), E_FAIL));
        Engine.Start();
    }
}

TEST_F(OpcWriteTest, AnsweredWritesSucceedPerItemAndAreLoggedUnlessDisabled)
{
    Line().SetReply(TTestFieldDevice::WriteRequest(1, 1, 7), TTestFieldDevice::WriteAnswer(1, 1));
    Line().SetReply(TTestFieldDevice::WriteRequest(2, 0, 8), TTestFieldDevice::WriteAnswer(2, 0));
    Engine.Start();
    auto written = StartWrite({-1, Handle("A.Values.T2"), Handle("B.Values.T1"), 12345},
                              {Variant(1), Variant(7), Variant(8), Variant(1)}, {OPC_E_BADRIGHTS, S_OK, S_OK, S_OK});
    // A refused item keeps its error; a handle of no tag is OPC_E_INVALIDHANDLE.
    EXPECT_EQ(Finish(written), (std::vector<HRESULT>{OPC_E_BADRIGHTS, S_OK, S_OK, OPC_E_INVALIDHANDLE}));
    EXPECT_EQ(Log.Count("Запись значения 7 в тег A.Values.T2, источник OPC"), 1u);
    EXPECT_EQ(Log.Count("Запись значения 8 в тег B.Values.T1, источник OPC"), 1u);

    AppSettings().disablewriteinfo = true;
    Line().SetReply(TTestFieldDevice::WriteRequest(1, 0, 3), TTestFieldDevice::WriteAnswer(1, 0));
    written = StartWrite({Handle("A.Values.T1")}, {Variant(3)});
    const std::vector<HRESULT> quiet = Finish(written);
    AppSettings().disablewriteinfo = false;
    EXPECT_EQ(quiet, std::vector<HRESULT>{S_OK});
    EXPECT_EQ(Log.Count("Запись значения 3"), 0u);
}

TEST_F(OpcWriteTest, ADeviceWith32PendingTasksRefusesMoreWhileOthersAreWritten)
{
    Engine.Start();
    // 33 writes of one tag: 32 tasks, the last refused; B's item goes on.
    std::vector<int32_t> handles(33, Handle("A.Values.T1"));
    handles.push_back(Handle("B.Values.T1"));
    auto written = StartWrite(handles, std::vector<Variant>(handles.size(), Variant(1)));
    EXPECT_TRUE(WaitUntil([&] { return A.WriteTasksCount() == 32 && B.WriteTasksCount() == 1; }, 10000));
    Engine.Stop();
    const std::vector<HRESULT> errors = written.get();
    EXPECT_EQ(errors[31], E_FAIL);
    EXPECT_EQ(errors[32], QUARN_E_WRITEQUEUEFULL);
    EXPECT_EQ(errors[33], E_FAIL);
    EXPECT_EQ(Log.Count("Превышено максимальное количество запросов на присвоение в устройстве \"A\""), 1u);
}

TEST_F(OpcWriteTest, SystemTagsAreWrittenWithoutATaskAndBadValuesFailAlone)
{
    Engine.Start();
    const TTagsList& tags = Engine.Configuration().TagsList();
    int32_t resetHandle = -1;
    for (int i = 0; i < tags.Count(); ++i)
        if (tags.GetItem(i)->Owner() == &A && tags.GetItem(i)->Name() == "Reset")
            resetHandle = i;
    ASSERT_GE(resetHandle, 0);
    TTag* reset = tags.GetItem(resetHandle);
    ASSERT_NE(dynamic_cast<TSystemTag*>(reset), nullptr);
    // A text that is no number cannot go into a Word tag.
    auto written = StartWrite({resetHandle, Handle("A.Values.T1")}, {Variant(true), Variant("не число")});
    EXPECT_TRUE(WaitUntil([&] { return written.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                          10000));
    EXPECT_EQ(A.WriteTasksCount(), 0);
    EXPECT_EQ(Finish(written), (std::vector<HRESULT>{S_OK, OPC_E_BADTYPE}));
    EXPECT_TRUE(reset->WriteValue().AsBoolean());
}

TEST_F(OpcWriteTest, TheAddressSpaceListsEveryTagAndABuildErrorIsLogged)
{
    Engine.Start();
    TItemIdList& root = Server.RootNode();
    const TNamespaceNode* t1 = root.Find("A.Values.T1");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(static_cast<const TNamespaceItem*>(t1)->VarType(), VT_UI2);
    EXPECT_NE(root.Find("B.Values.T1"), nullptr);
    // A device named like a tag: its tags would need that tag as a branch.
    Engine.Stop();
    B.SetName("A.Values.T1");
    Engine.Start(); // drops the tree
    EXPECT_THROW(Server.RootNode(), EOpcServer);
    const std::vector<std::string> texts = Log.Texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.starts_with("Ошибка формирования OPC пространства: T1 is an invalid branch name (A.Values.T1.");
    })) << ::testing::PrintToString(texts);
}

} // namespace
} // namespace quarn::test
