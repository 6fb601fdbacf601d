/*
 * Tests the item server at two levels. The plain tests make their own queue and
 * TRecordingItemServer and look at the single instance, the option bits, error texts, ID splitting
 * and the base operations. The fixture tests connect clients and follow notices and shutdown
 * requests between client, server and main thread. Many of them compare the texts ItemServer has
 * recorded, and call Clear beforehand so that the notices of connecting do not count. Since only
 * one item server may exist, each must be gone before the next is made.
 */
#include "OpcServerFixture.h"

#include "opc/OpcError.h"
#include "platform/opc/OpcErrors.h"

#include <atomic>

namespace quarn::test {

// GetItemServer follows the life of the object: it raises before the first server is made, finds
// it inside the block, and raises again once the block has ended.
TEST(OpcItemServer, ThereIsOneItemServerAtATime)
{
    TMainThreadQueue queue;
    EXPECT_THROW(GetItemServer(), EOpcServer);
    {
        TRecordingItemServer first(queue);
        try {
            // The second constructor must raise without disturbing the registration of the first,
            // which is checked right after.
            TRecordingItemServer second(queue);
            ADD_FAILURE() << "a second item server was made";
        } catch (const EOpcServer& e) {
            EXPECT_STREQ(e.what(), "OPCSERV: Only one instance of namespace allowed");
        }
        EXPECT_EQ(&GetItemServer(), &first); // the first stays and works
        EXPECT_EQ(GetItemServer().ServerProgID(1), "QuarnServer.1");
    }
    try {
        GetItemServer();
        ADD_FAILURE() << "an item server outlived its object";
    } catch (const EOpcServer& e) {
        EXPECT_STREQ(e.what(), "OPCSERV: No item server");
    }
}

// 0x01 sets only the first property and 0x11 adds the last. 0x0E sets the three in between and
// leaves the outer two off, which shows that neighbouring bits do not leak into each other.
TEST(OpcItemServer, OptionPropertiesReadOneBitEach)
{
    TMainThreadQueue queue;
    const struct {
        uint32_t Options;
        bool Allocate, IncludeNull, Strict, NoBrowsing, Hierarchical;
    } cases[] = {
        {0x01, true, false, false, false, false},
        {0x11, true, false, false, false, true}, // the program's item server
        {0x0E, false, true, true, true, false},
        {0x100 | 0x10, false, false, false, false, true}, // bits above 7 are nobody's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        // Made anew in each pass and destroyed at its end, or the next pass would be refused as a
        // second instance.
        TRecordingItemServer server(queue, c.Options);
        EXPECT_EQ(server.AlwaysAllocateErrorArrays(), c.Allocate);
        EXPECT_EQ(server.IncludeNullInDA1ByteCount(), c.IncludeNull);
        EXPECT_EQ(server.StrictHandleValidation(), c.Strict);
        EXPECT_EQ(server.NoBrowsing(), c.NoBrowsing);
        EXPECT_EQ(server.HierarchicalBrowsing(), c.Hierarchical);
    }
    // Even with every bit set, an index of 8 reads as false.
    EXPECT_FALSE(TRecordingItemServer(queue, 0xFFFFFFFF).OptionBit(8));
}

TEST(OpcItemServer, ErrorStringsComeFromTheTableWhateverTheLocale)
{
    TMainThreadQueue queue;
    TRecordingItemServer server(queue);
    // A locale changes nothing: each of the four LCIDs gives the same English text.
    for (const LCID locale : {0x0409u, 0x0419u, 0x0800u, 0u})
        EXPECT_EQ(server.GetErrorString(MakeHResult(0xC0048000u), locale),
                  "Exceeded the maximum number of write queries.");
    // A code without a text is raised as E_INVALIDARG and is not answered with an empty string.
    try {
        server.GetErrorString(MakeHResult(0x12345678u), 0x0409);
        ADD_FAILURE() << "a code without text gave one";
    } catch (const EOpcError& e) {
        EXPECT_EQ(e.ErrorCode(), E_INVALIDARG);
    }
}

// The codes the bus layer answers a client with have texts too.
TEST(OpcItemServer, TheSystemCodesOfTheBusLayerHaveTexts)
{
    // OpcErrorText knows neither E_NOINTERFACE nor RPC_E_DISCONNECTED, so GetErrorString has to
    // find texts beyond that table.
    TMainThreadQueue queue;
    TRecordingItemServer server(queue);
    for (const HRESULT code : {E_ACCESSDENIED, E_OUTOFMEMORY, E_INVALIDARG, E_NOTIMPL, E_NOINTERFACE, E_POINTER,
                               E_UNEXPECTED, CONNECT_E_NOCONNECTION, CONNECT_E_ADVISELIMIT, CONNECT_E_CANNOTCONNECT,
                               CONNECT_E_OVERRIDDEN, RPC_E_DISCONNECTED, RPC_E_TIMEOUT, RPC_E_SERVERCALL_RETRYLATER,
                               REGDB_E_CLASSNOTREG, CLASS_E_NOAGGREGATION}) {
        SCOPED_TRACE(code);
        std::string text;
        EXPECT_NO_THROW(text = server.GetErrorString(code, 0x0409));
        EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(server.GetErrorString(E_ACCESSDENIED, 0x0419), "Access denied.");
}

// There is always one part more than there are dots, and empty parts are kept: "a..b" gives three
// and "" gives one empty part. Joining the parts with dots therefore restores the ID.
TEST(OpcItemServer, ItemIdsSplitAtThePathDelimiter)
{
    TMainThreadQueue queue;
    TRecordingItemServer server(queue);
    const struct {
        std::string Id;
        std::vector<std::string> Parts;
    } cases[] = {
        {"Dev.Group.Tag", {"Dev", "Group", "Tag"}},
        {"Tag", {"Tag"}},
        {"", {""}},
        {"a..b", {"a", "", "b"}},
        {".a.", {"", "a", ""}},
        {"Счётчик.Энергия", {"Счётчик", "Энергия"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.ParseItemId(c.Id), c.Parts) << c.Id;
}

// The operations refuse in different ways: CheckItemID raises EOpcError with a code, GetItemHandle
// returns -1 without raising, and GetItemVQT ends in EOpcServer because GetItemValue has no base
// implementation.
TEST(OpcItemServer, TheBaseItemOperationsRefuse)
{
    TMainThreadQueue queue;
    TRecordingItemServer server(queue);
    try {
        server.CheckItemID("Dev.Tag");
        ADD_FAILURE();
    } catch (const EOpcError& e) {
        EXPECT_EQ(e.ErrorCode(), OPC_E_UNKNOWNITEMID);
    }
    EXPECT_EQ(server.GetItemHandle("Dev.Tag"), -1);
    Variant value;
    uint16_t quality = 0;
    FILETIME stamp;
    try {
        server.GetItemVQT(0, value, quality, stamp);
        ADD_FAILURE();
    } catch (const EOpcServer& e) {
        EXPECT_STREQ(e.what(), "Called abstract method TOpcItemServer.GetItemValue");
    }
    EXPECT_FALSE(stamp.IsZero()); // the time stamp is taken first
}

// The worker's SetClientName returns only after its hook has run on the main thread, so the worker
// already sees the hook's record when it reads Texts.
TEST_F(OpcServerFixture, NoticesFromAnotherThreadRunOnTheMainThreadBeforeTheSenderGoesOn)
{
    TComPtr<IOPCServer> server = Connect();
    TComPtr<IOPCCommon> common = server.As<IOPCCommon>();
    ItemServer.Clear();
    std::atomic<bool> done{false};
    std::vector<std::string> seenByWorker;
    std::thread worker([&] {
        EXPECT_EQ(common->SetClientName(W("worker").c_str()), S_OK);
        seenByWorker = ItemServer.Texts(); // the hook has run already
        // Set before Wake, so that the main thread finds the condition true when it wakes. Without
        // Wake it could go on waiting although the worker has finished.
        done = true;
        Queue.Wake();
    });
    // The main thread must serve the queue before it joins. Joining first would block it while the
    // worker waits for the hook to run there.
    EXPECT_TRUE(Queue.WaitServing([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(seenByWorker, std::vector<std::string>{"name worker"});
    ASSERT_EQ(ItemServer.Events().size(), 1u);
    EXPECT_TRUE(ItemServer.Events()[0].OnMainThread);
}

// An exception in a hook does not reach the client, whose call still gives S_OK, and one in a
// posted task does not escape ProcessPending. Both are recorded as an "exception:" text.
TEST_F(OpcServerFixture, HooksAndPostedTasksThatRaiseGoToHandleException)
{
    TComPtr<IOPCServer> server = Connect();
    ItemServer.ThrowInHooks = true;
    ItemServer.Clear();
    EXPECT_EQ(server.As<IOPCCommon>()->SetClientName(W("x").c_str()), S_OK);
    EXPECT_EQ(ItemServer.Texts(), (std::vector<std::string>{"name x", "exception: hook failed"}));

    ItemServer.Clear();
    bool ran = false;
    EXPECT_TRUE(ItemServer.PostTask([&] {
        ran = true;
        throw std::runtime_error("task failed");
    }));
    EXPECT_FALSE(ran); // posted, not run inline
    Queue.ProcessPending();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ItemServer.Texts(), std::vector<std::string>{"exception: task failed"});
}

// ShutdownRequest returns how many sinks it asked, not how many clients there are: three are
// connected, but B has no sink, so the result is 2.
TEST_F(OpcServerFixture, ShutdownRequestAsksEveryClientWithASinkInConnectionOrder)
{
    std::vector<std::string> order;
    std::vector<TComPtr<IOPCServer>> clients;
    std::vector<TComPtr<TShutdownSink>> sinks;
    for (const char* name : {"A", "B", "C"}) {
        clients.push_back(Connect());
        EXPECT_EQ(clients.back().As<IOPCCommon>()->SetClientName(W(name).c_str()), S_OK);
        if (std::string(name) == "B")
            continue; // no sink
        sinks.push_back(MakeObject<TShutdownSink>());
        sinks.back()->Name = name;
        sinks.back()->Order = &order;
        AdviseShutdown(clients.back(), *sinks.back());
    }
    EXPECT_EQ(ItemServer.ClientCount(), 3u);
    EXPECT_EQ(ItemServer.ShutdownRequest("User Closed Application"), 2);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(sinks[0]->Reasons, std::vector<std::string>{"User Closed Application"});

    // One client by number; a number past the end asks nobody.
    EXPECT_EQ(ItemServer.ShutdownRequest("one", 2), 1);
    EXPECT_EQ(sinks[1]->Reasons.back(), "one");
    EXPECT_EQ(ItemServer.ShutdownRequest("none", 1), 0);
    EXPECT_EQ(ItemServer.ShutdownRequest("none", 3), 0);
}

// The count says that a sink was asked, not that it agreed, so both cases give 1. A returned
// failure is reported with its own code and an exception as E_FAIL, each with the client's name.
TEST_F(OpcServerFixture, ASinkThatFailsOrThrowsIsReportedAndTheRequestStillCounts)
{
    const struct {
        const char* Name;
        std::function<HRESULT()> OnRequest;
        HRESULT Reported;
    } cases[] = {
        {"fails", [] { return RPC_E_DISCONNECTED; }, RPC_E_DISCONNECTED},
        {"throws", []() -> HRESULT { throw std::runtime_error("sink broke"); }, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TComPtr<IOPCServer> client = Connect();
        EXPECT_EQ(client.As<IOPCCommon>()->SetClientName(W(c.Name).c_str()), S_OK);
        auto sink = MakeObject<TShutdownSink>();
        sink->OnRequest = c.OnRequest;
        AdviseShutdown(client, *sink);
        ItemServer.Clear();
        // Number 0 is this pass's client, which holds only while no client of an earlier pass is
        // still connected.
        EXPECT_EQ(ItemServer.ShutdownRequest("bye", 0), 1);
        EXPECT_EQ(ItemServer.Texts(),
                  std::vector<std::string>{"shutdown failed " + std::to_string(c.Reported) + " " + c.Name});
        client.Reset();
    }
}

TEST_F(OpcServerFixture, ASinkMayCallTheServerBackWhileItIsAskedToShutDown)
{
    // The sink is called without any of the server's locks: a client that
    // leaves from inside the call (Unadvise, GetStatus) does not hang.
    TComPtr<IOPCServer> client = Connect();
    // The connection point is kept here because the sink needs both it and the cookie to unadvise
    // from inside the call.
    TComPtr<IConnectionPoint> point;
    ASSERT_EQ(client.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCShutdown::IID, point.Put()), S_OK);
    auto sink = MakeObject<TShutdownSink>();
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IOPCShutdown*>(sink.Get()), &cookie), S_OK);
    sink->OnRequest = [&] {
        OPCSERVERSTATUS* status = nullptr;
        EXPECT_EQ(client->GetStatus(&status), S_OK);
        FreeServerStatus(status);
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
        return S_OK;
    };
    // The sink still counts although it left during the call; the next request finds nobody.
    EXPECT_EQ(ItemServer.ShutdownRequest("bye"), 1);
    EXPECT_EQ(ItemServer.ShutdownRequest("again"), 0); // the sink has left
}

// Each sink drops the test's reference to its own client in the middle of the request, so the
// server has to keep the client alive by itself until the loop over the clients is done.
TEST_F(OpcServerFixture, AClientThatLetsGoOfTheServerWhileItIsAskedToShutDownEndsAfterTheCall)
{
    TComPtr<IOPCServer> first = Connect();
    TComPtr<IOPCServer> second = Connect();
    std::vector<std::string> order;
    std::vector<TComPtr<TShutdownSink>> sinks;
    for (TComPtr<IOPCServer>* client : {&first, &second}) {
        EXPECT_EQ((*client).As<IOPCCommon>()->SetClientName(W(client == &first ? "1" : "2").c_str()), S_OK);
        sinks.push_back(MakeObject<TShutdownSink>());
        sinks.back()->Name = client == &first ? "1" : "2";
        sinks.back()->Order = &order;
        // The usual answer to a shutdown request: let go of everything.
        sinks.back()->OnRequest = [client] {
            client->Reset();
            return RPC_E_DISCONNECTED; // and the call itself failed on the way back
        };
        AdviseShutdown(*client, *sinks.back());
    }
    ItemServer.Clear();
    EXPECT_EQ(ItemServer.ShutdownRequest("User Closed Application"), 2);
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2"}));
    const std::string failed = "shutdown failed " + std::to_string(RPC_E_DISCONNECTED);
    // Each is held until all were asked.
    EXPECT_EQ(ItemServer.Texts(), (std::vector<std::string>{failed + " 1", failed + " 2", "disconnected 1",
                                                            "disconnected 2"}));
    EXPECT_EQ(ItemServer.ClientCount(), 0u);
}

} // namespace quarn::test
