/*
 * Tests the adaptor that offers the engine's tags to OPC clients. Item IDs resolve to positions in
 * the tags list, values and subscriptions go through those positions, and clients coming and going
 * start and stop polling through the engine host. The TagAdaptorTest cases call TBaseOpcServer
 * directly over a started engine; the TagAdaptorClients cases make clients through the class
 * factory, with a recording host instead of an engine. Lookups work only while the shared app
 * state says running, so the fixture sets that up before each test and withdraws it afterwards.
 * Log lines are compared whole and in order where the sequence of events matters.
 */
#include "DataCallbackSink.h"
#include "OpcServerFixture.h"

#include "engine/AppState.h"
#include "engine/EngineHost.h"
#include "engine/SimpleTag.h"
#include "engine/TagsList.h"
#include "opc/AsyncCallbackThread.h"
#include "opc/BaseOpcServer.h"
#include "platform/opc/OpcConstants.h"
#include "platform/opc/OpcErrors.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quarn::test {

namespace {

// Records what it is told; the text goes to the log too, to show the order.
class TRecordingEngineHost final : public IEngineHost {
public:
    // Registers itself for its own lifetime, so the scope of the object decides whether the
    // program has a host. The destructor must clear the global pointer, or it would dangle.
    TRecordingEngineHost() { SetEngineHost(this); }
    ~TRecordingEngineHost() { SetEngineHost(nullptr); }

    void StartPolling(bool manual) override { Note(manual ? "start manual" : "start on demand"); }
    void StopPolling() override { Note("stop"); }

    std::vector<std::string> Calls;

private:
    void Note(const std::string& text)
    {
        Calls.push_back(text);
        AddAppLog("host: " + text);
    }
};

// Keeps each update as value and quality in one string, so 2.0 with good quality becomes the text
// of 2.0 followed by "/192". The stamp is left out, as it differs from run to run.
class TRecordingEvent final : public TSubscriptionEvent {
public:
    void OnDataChange(const Variant& value, uint16_t quality, const FILETIME&) override
    {
        Values.push_back(value.AsString() + "/" + std::to_string(quality));
    }
    std::vector<std::string> Values;
};

// Turns a thrown EOpcError into its code so that it can be compared. Other exceptions pass through
// and fail the test.
HRESULT Code(const std::function<void()>& call)
{
    try {
        call();
        return S_OK;
    } catch (const EOpcError& e) {
        return e.ErrorCode();
    }
}

class TagAdaptorTest : public ::testing::Test {
protected:
    // The tags differ in the traits the tests rely on: Name is read-only, Command write-only,
    // Counter updates without changes and so takes no subscriber, and Scaled is a boolean offered
    // as a real.
    TagAdaptorTest()
    {
        auto& meter = Engine.AddDevice<TTestFieldDevice>("Meter");
        Flow = meter.AddValueTag("Flow");
        Flow->SetvType(VT_R4);
        Flow->SetDescription("Расход");
        Name = meter.AddValueTag("Name");
        Name->SetvType(VT_BSTR);
        Name->SetReadOnly(true);
        Command = meter.AddValueTag("Command");
        Command->SetvType(VT_I2);
        Command->SetAccessType(atWrite);
        Counter = meter.AddValueTag("Counter");
        Counter->SetUpdateWithoutChanges(true);
        Scaled = meter.AddValueTag("Scaled");
        Scaled->SetvType(VT_BOOL);
        Scaled->SetEnableScale(true);
        Engine.Start(false);
        State.SetRunning(true);
        SetAppState(&State);
        Server.SetConfiguration(&Engine.Configuration());
        // Taken last, so that NewLines leaves out everything logged while the engine was starting.
        FStartLines = Log.Texts().size();
    }
    ~TagAdaptorTest() override
    {
        // The server and the global state pointer refer to objects owned by this fixture, so both
        // are detached before the members are destroyed.
        Server.SetConfiguration(nullptr);
        SetAppState(nullptr);
    }

    int32_t IndexOf(const TTag* tag) { return Engine.Configuration().TagsList().IndexOf(tag); }
    // The log lines since the engine has started.
    std::vector<std::string> NewLines()
    {
        std::vector<std::string> texts = Log.Texts();
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(FStartLines));
        return texts;
    }

    // The order of these members matters. Log comes first to catch the engine's start and to
    // outlive the rest, and Queue must exist before State and Server, which are built from it.
    TAppLogCapture Log;
    TEngineFixture Engine;
    TMainThreadQueue Queue;
    TAppState State{Queue};
    TBaseOpcServer Server{Queue};
    TSimpleTag* Flow = nullptr;
    TSimpleTag* Name = nullptr;
    TSimpleTag* Command = nullptr;
    TSimpleTag* Counter = nullptr;
    TSimpleTag* Scaled = nullptr;

private:
    size_t FStartLines = 0;
};

} // namespace

TEST_F(TagAdaptorTest, ItemIDsAreFullNamesAndHandlesIndexesOfTheGlobalList)
{
    const std::string id(Flow->FullName());
    ASSERT_EQ(id, "Meter.Values.Flow");
    EXPECT_EQ(Code([&] { Server.CheckItemID(id); }), S_OK);
    EXPECT_EQ(Server.GetItemHandle(id), IndexOf(Flow));
    EXPECT_EQ(Server.GetItemHandle(std::string(Name->FullName())), IndexOf(Name));
    EXPECT_EQ(NewLines(), std::vector<std::string>{});

    // Unknown, differently cased and empty IDs, each call with its own code and line.
    for (const std::string& unknown : {std::string("Meter.Values.flow"), std::string()}) {
        TItemInfo info;
        EXPECT_EQ(Code([&] { Server.CheckItemID(unknown); }), OPC_E_UNKNOWNITEMID);
        EXPECT_EQ(Code([&] { Server.GetItemHandle(unknown); }), OPC_E_UNKNOWNITEMID);
        EXPECT_EQ(Code([&] { Server.GetExtendedItemInfo(unknown, info); }), OPC_E_INVALIDITEMID);
    }
    EXPECT_EQ(NewLines(), (std::vector<std::string>{
                               "CheckItemID OPC_E_UNKNOWNITEMID - Meter.Values.flow",
                               "GetItemHandle OPC_E_UNKNOWNITEMID - Meter.Values.flow",
                               "GetExtendedItemInfo OPC_E_INVALIDITEMID - Meter.Values.flow",
                               "CheckItemID OPC_E_UNKNOWNITEMID - ",
                               "GetItemHandle OPC_E_UNKNOWNITEMID - ",
                               "GetExtendedItemInfo OPC_E_INVALIDITEMID - ",
                           }));

    // While polling is stopped the list is not the items' list.
    State.SetRunning(false);
    // The ID and the handle that worked above are refused now, each with the code of its kind,
    // although the tag is still in the list.
    EXPECT_EQ(Code([&] { Server.GetItemHandle(id); }), OPC_E_UNKNOWNITEMID);
    Variant value;
    uint16_t quality = 0;
    EXPECT_EQ(Code([&] { Server.GetItemValue(IndexOf(Flow), value, quality); }), OPC_E_INVALIDHANDLE);
}

TEST_F(TagAdaptorTest, ExtendedItemInfoDescribesTheTag)
{
    // Analog tells whether a range is expected. The numeric types R4 and I2 carry one, here 0 to
    // 0; the string and the scaled boolean carry none.
    struct TCase {
        TTag* Tag;
        uint32_t Rights;
        VARTYPE Type;
        bool Analog;
    };
    const TCase cases[] = {
        {Flow, OPC_READABLE | OPC_WRITEABLE, VT_R4, true},
        {Name, OPC_READABLE, VT_BSTR, false},
        {Command, OPC_READABLE | OPC_WRITEABLE, VT_I2, true}, // write-only is offered for reading too
        {Scaled, OPC_READABLE | OPC_WRITEABLE, VT_R8, false}, // scaled to reals; its own type has no range
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Tag->FullName());
        TItemInfo info;
        // Filled beforehand to prove that the call overwrites what an earlier use left in the
        // structure.
        info.AccessPath = "left over";
        EXPECT_EQ(Server.GetExtendedItemInfo(std::string(c.Tag->FullName()), info), IndexOf(c.Tag));
        EXPECT_EQ(info.AccessRights, c.Rights);
        EXPECT_EQ(info.DataType, c.Type);
        EXPECT_EQ(info.Description, c.Tag->Description());
        EXPECT_EQ(info.AccessPath, "");
        // Has to stop the test on a mismatch, because the range is dereferenced right below.
        ASSERT_EQ(info.EUInfo.has_value(), c.Analog);
        if (c.Analog) {
            EXPECT_EQ(info.EUInfo->Low, 0.0);
            EXPECT_EQ(info.EUInfo->High, 0.0);
        }
    }
}

TEST_F(TagAdaptorTest, ValuesComeFromTheTagAndBadHandlesAreRefused)
{
    Flow->SetValue(Variant(1.5f));
    Flow->SetQuality(OPC_QUALITY_GOOD);
    Variant value;
    uint16_t quality = 0;
    Server.GetItemValue(IndexOf(Flow), value, quality);
    EXPECT_EQ(value.VType(), VT_R4);
    EXPECT_EQ(value.AsString(), Variant(1.5f).AsString());
    EXPECT_EQ(quality, OPC_QUALITY_GOOD);

    const int32_t count = Engine.Configuration().TagsList().Count();
    // Valid handles run from 0 to count - 1, so these are the one just below, the one just above
    // and the largest possible. Unsubscribing with them must not throw, unlike the other two
    // calls.
    for (const int32_t bad : {-1, count, INT32_MAX}) {
        EXPECT_EQ(Code([&] { Server.GetItemValue(bad, value, quality); }), OPC_E_INVALIDHANDLE);
        EXPECT_EQ(Code([&] { Server.SubscribeItem(bad, nullptr); }), OPC_E_INVALIDHANDLE);
        Server.UnsubscribeItem(bad, nullptr); // nothing to do
    }
}

TEST_F(TagAdaptorTest, OneSubscriberPerTagAndTagsThatUpdateAlwaysTakeNone)
{
    TRecordingEvent first, second;
    // False means that no updates will be pushed and no event was stored on the tag; the caller
    // has to read such a tag by itself.
    EXPECT_FALSE(Server.SubscribeItem(IndexOf(Counter), &first));
    EXPECT_EQ(Counter->UpdateEvent(), nullptr);

    EXPECT_TRUE(Server.SubscribeItem(IndexOf(Flow), &first));
    Flow->SetValue(Variant(2.0f));
    Flow->SetQuality(OPC_QUALITY_GOOD);
    // Setting the value and the quality delivers nothing yet. Only this call reaches the
    // subscriber, which is why exactly one entry is expected.
    Flow->CallUpdateEvents();
    EXPECT_EQ(first.Values, std::vector<std::string>{Variant(2.0f).AsString() + "/192"});

    // A tag holds one event, so a second subscription succeeds by replacing the first.
    EXPECT_TRUE(Server.SubscribeItem(IndexOf(Flow), &second));
    Server.UnsubscribeItem(IndexOf(Flow), &first); // replaced already: leaves the second alone
    Flow->CallUpdateEvents();
    EXPECT_EQ(first.Values.size(), 1u);
    EXPECT_EQ(second.Values.size(), 1u);
    Server.UnsubscribeItem(IndexOf(Flow), &second);
    Flow->CallUpdateEvents();
    EXPECT_EQ(second.Values.size(), 1u);
    EXPECT_EQ(Flow->UpdateEvent(), nullptr);
}

TEST_F(TagAdaptorTest, UnsubscribingWaitsForAnUpdateUnderWay)
{
    // The subscriber holds the polling thread inside its call.
    class TBlockingEvent final : public TSubscriptionEvent {
    public:
        void OnDataChange(const Variant&, uint16_t, const FILETIME&) override
        {
            // Entered tells the test that the update is inside the subscriber, and Release lets it
            // leave. A promise can be set only once, so this event is good for a single update.
            Entered.set_value();
            Release.get_future().wait();
        }
        std::promise<void> Entered, Release;
    } event;
    ASSERT_TRUE(Server.SubscribeItem(IndexOf(Flow), &event));
    std::thread polling([&] { Flow->CallUpdateEvents(); });
    // Waiting here makes sure the update is under way before the unsubscribing thread starts;
    // otherwise it might find nothing to wait for.
    event.Entered.get_future().wait();

    std::atomic<bool> returned{false};
    std::thread unsubscribing([&] {
        Server.UnsubscribeItem(IndexOf(Flow), &event);
        returned = true;
    });
    // The tag's value stays readable meanwhile: no value lock is held.
    Variant value;
    uint16_t quality = 0;
    Server.GetItemValue(IndexOf(Flow), value, quality);
    // Gives the other thread time to return too early if it is going to. A slow machine can only
    // hide such a return, not cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned) << "the subscriber could be freed while it runs";
    // Must come before both joins: the polling thread waits for this promise, and the
    // unsubscribing thread waits for the polling thread.
    event.Release.set_value();
    polling.join();
    unsubscribing.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(Flow->UpdateEvent(), nullptr);
}

TEST_F(TagAdaptorTest, AddedAndRemovedItemsMoveTheTagsReferenceCount)
{
    // Counted from the present value, so the test does not depend on references the tag may
    // already have.
    const int32_t before = Flow->References();
    Server.ItemAdded(std::string(Flow->FullName()));
    Server.ItemAdded(std::string(Flow->FullName()));
    EXPECT_EQ(Flow->References(), before + 2);
    Server.ItemRemoved(std::string(Flow->FullName()));
    EXPECT_EQ(Flow->References(), before + 1);
    // An unknown ID is logged in the same way and raises no error; there is simply no tag whose
    // count could move.
    Server.ItemAdded("Meter.Values.Nothing");
    Server.ItemRemoved("Meter.Values.Nothing");
    EXPECT_EQ(NewLines(), (std::vector<std::string>{
                               "Добавление OPC тега: Meter.Values.Flow",
                               "Добавление OPC тега: Meter.Values.Flow",
                               "Удаление OPC тега: Meter.Values.Flow",
                               "Добавление OPC тега: Meter.Values.Nothing",
                               "Удаление OPC тега: Meter.Values.Nothing",
                           }));
}

TEST(TagAdaptorClients, TheWindowedProgramStartsForTheFirstClientAndStopsAfterTheLast)
{
    TAppLogCapture log;
    TMainThreadQueue queue;
    TBaseOpcServer itemServer(queue);
    TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), itemServer);
    // Every call makes a new server object, which counts as one client until its last reference is
    // released.
    const auto connect = [&] {
        TComPtr<IOPCServer> server;
        EXPECT_EQ(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put())), S_OK);
        return server;
    };
    {
        // The host lives only in this block. It outlives both clients, so it sees the stop, and it
        // is gone before the third client connects.
        TRecordingEngineHost host;
        TComPtr<IOPCServer> first = connect();
        TComPtr<IOPCServer> second = connect();
        EXPECT_EQ(host.Calls, std::vector<std::string>{"start on demand"});
        first.Reset();
        EXPECT_EQ(host.Calls, std::vector<std::string>{"start on demand"}); // the second is still there
        second.Reset();
        EXPECT_EQ(host.Calls, (std::vector<std::string>{"start on demand", "stop"}));
        EXPECT_EQ(ConnectedClientsCount(), 0);
    }
    // The service has no host: clients are logged and counted only.
    TComPtr<IOPCServer> client = connect();
    EXPECT_EQ(ConnectedClientsCount(), 1);
    client.Reset();
    // The client's own line comes first in both directions: connecting is logged before the start,
    // and the last disconnection before the stop.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Подключение OPC клиента",
                               "host: start on demand",
                               "Подключение OPC клиента",
                               "Отключение OPC клиента",
                               "Отключение OPC клиента",
                               "host: stop",
                               "Подключение OPC клиента",
                               "Отключение OPC клиента",
                           }));
}

TEST(TagAdaptorClients, AClientWhoseCallbackFailsIsForcedOffOnceWhileOthersKeepReceiving)
{
    TAppLogCapture log;
    TMainThreadQueue queue;
    TBaseOpcServer itemServer(queue);
    TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), itemServer);
    TRecordingEngineHost host;
    const auto connect = [&] {
        TComPtr<IOPCServer> server;
        EXPECT_EQ(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put())), S_OK);
        return server;
    };
    TComPtr<IOPCServer> failing = connect();
    TComPtr<IOPCServer> healthy = connect();
    // The indexes follow the order of connecting, so 0 is the client that will fail and 1 the
    // healthy one.
    TClientInfo* failingInfo = itemServer.ClientInfo(0);
    TClientInfo* healthyInfo = itemServer.ClientInfo(1);
    auto badSink = MakeObject<TDataCallbackSink>();
    auto goodSink = MakeObject<TDataCallbackSink>();
    badSink->SetAnswer(TDataCallbackSink::TAnswer::Fail);
    const uint32_t bad = badSink->Register();
    const uint32_t good = goodSink->Register();
    // The value also makes the item distinct: 2 is added as 2, 102 and the value 2, so it cannot
    // be taken for the item of notice 0 or 1. The sink is named by its cookie, not by a pointer.
    const auto change = [](uint32_t cookie, int value) {
        auto operation = std::make_unique<TAsyncCallbackOnDataChange>(cookie, 1, 0);
        // One item per notice: none replaces another.
        operation->Add(value, value + 100, Variant(value), OPC_QUALITY_GOOD, FileTimeNow());
        return operation;
    };
    // The failing client gets three notices, although the first failure already costs it the
    // connection. The log counts below check that this happens only once.
    for (int i = 0; i < 3; ++i) {
        failingInfo->CallbackThread()->Invoke(change(bad, i));
        healthyInfo->CallbackThread()->Invoke(change(good, i));
    }

    // The forced disconnection is taken apart on the main thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This thread has to work off the queue itself, since the disconnection is finished there;
    // merely waiting would leave the count at 2. The deadline keeps a failure from hanging the
    // test.
    while (ConnectedClientsCount() != 1) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        queue.ProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The client still holds its pointer, but the object behind it answers every such call as
    // disconnected, here even with a null argument.
    EXPECT_EQ(failing->GetStatus(nullptr), RPC_E_DISCONNECTED);
    failing.Reset(); // its end counts nothing more
    EXPECT_EQ(ConnectedClientsCount(), 1);
    EXPECT_EQ(host.Calls, std::vector<std::string>{"start on demand"}); // polling goes on for the other

    healthyInfo->CallbackThread()->Invoke(change(good, 3));
    // Three notices went out in the loop and one just now, so the fourth call proves the healthy
    // client lost nothing.
    ASSERT_TRUE(goodSink->WaitCalls(4));
    EXPECT_EQ(log.Count("Сбой при callback вызове, отключение от OPC клиента"), 1u);
    EXPECT_EQ(log.Count("Отключение OPC клиента"), 1u);
    // Comes after the log counts, because this ordinary end writes the disconnection line a second
    // time.
    healthy.Reset();
    EXPECT_EQ(ConnectedClientsCount(), 0);
    // The failing client's last reference is let go on the main thread.
    while (itemServer.ClientCount() != 0) {
        // The client's entry outlasts its connection: ConnectedClientsCount is already 0, but the
        // entry goes only once the queued release has run, so the queue is worked off again.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline + std::chrono::seconds(20));
        queue.ProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Lets the callback threads finish, for up to 20 seconds, before the queue and the item server
    // go out of scope.
    EXPECT_TRUE(WaitForCallbackThreads(20000));
}

} // namespace quarn::test
