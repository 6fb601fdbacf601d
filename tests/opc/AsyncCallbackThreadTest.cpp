/*
 * Checks how a client's callback thread orders, merges, drops and reports the operations handed to
 * it. The usual pattern is to close a sink, invoke one operation and wait until the thread is held
 * inside that call. Whatever is invoked next stays in the queue, where it can be counted before
 * the sink opens. The sink's recorded calls are then turned into text and compared with the
 * expected lines, while failure reports are read from the item server's texts. Since delivery runs
 * on another thread, results are polled for, not read at once.
 */
#include "DataCallbackSink.h"
#include "OpcServerFixture.h"

#include "opc/AsyncCallbackThread.h"
#include "platform/opc/OpcConstants.h"

#include <chrono>
#include <thread>

namespace quarn::test {

namespace {

struct TEntry {
    OPCHANDLE Server;
    int Value;
    uint16_t Quality = OPC_QUALITY_GOOD;
};

// The client handle is the server handle plus 100, so an entry with server handle 1 shows up as
// "101=..." in a summary. The different numbers would expose a call that passed server handles to
// the client.
template <class TOperation>
std::unique_ptr<TAsyncCallbackOperation> Make(uint32_t cookie, OPCHANDLE group, uint32_t transaction,
                                              const std::vector<TEntry>& entries)
{
    auto operation = std::make_unique<TOperation>(cookie, group, transaction);
    for (const TEntry& e : entries)
        operation->Add(e.Server, e.Server + 100, Variant(e.Value), e.Quality, FileTimeNow());
    return operation;
}

// These are pointers to instantiations of Make with a fixed parameter list, which is what lets the
// tests pass entries as nested braces such as {{1, 10}, {2, 20}}.
auto Change = Make<TAsyncCallbackOnDataChange>;
auto Read = Make<TAsyncCallbackOnReadComplete>;

// What a sink got, one text per call: kind, group, transaction and the
// client handles with their values.
std::vector<std::string> Summary(const TDataCallbackSink& sink)
{
    std::vector<std::string> lines;
    for (const auto& call : sink.Calls()) {
        // The word "bad" appears when the master quality is not S_OK: a read for group 2,
        // transaction 5, with one bad item gives "read g2 t5 bad 103=30".
        std::string line = call.Kind + " g" + std::to_string(call.ClientGroup) + " t" +
                           std::to_string(call.TransactionId) + (call.MasterQuality == S_OK ? "" : " bad");
        for (size_t i = 0; i < call.ClientItems.size(); ++i)
            line += " " + std::to_string(call.ClientItems[i]) + "=" + call.Values[i].AsString();
        lines.push_back(line);
    }
    return lines;
}

// The condition is tested before the deadline, so a result that comes during the last sleep still
// counts. The 20 seconds only bound a failing run; a passing one ends within about 2 ms of the
// event.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class AsyncCallbackThreadTest : public OpcServerFixture {
protected:
    void SetUp() override
    {
        Client = Connect();
        ASSERT_EQ(ItemServer.ClientCount(), 1u);
        // Index 0 is this client because it is the only one connected, as the line above asserts.
        // Thread is a plain pointer that owns nothing, so it must not be used once Client has been
        // reset.
        Thread = ItemServer.ClientInfo(0)->CallbackThread();
        ASSERT_NE(Thread, nullptr);
    }
    void TearDown() override
    {
        // The sinks open first because a test that stopped at a failed assertion may have left the
        // thread held inside a call. With a sink still closed, the wait below would run to its
        // limit.
        SinkA->Open();
        SinkB->Open();
        Client.Reset();
        EXPECT_TRUE(WaitForCallbackThreads(20000));
    }

    size_t Failures() const
    {
        size_t count = 0;
        for (const std::string& text : ItemServer.Texts())
            count += text.starts_with("callback failed");
        return count;
    }

    TComPtr<IOPCServer> Client;
    TAsyncCallbackThread* Thread = nullptr;
    TComPtr<TDataCallbackSink> SinkA = MakeObject<TDataCallbackSink>();
    TComPtr<TDataCallbackSink> SinkB = MakeObject<TDataCallbackSink>();
};

} // namespace

TEST_F(AsyncCallbackThreadTest, NoticesArriveInOrderAndWithdrawnSinksGetNothingQueued)
{
    const uint32_t a = SinkA->Register();
    const uint32_t b = SinkB->Register();
    // Closed before the first Invoke, or the thread could deliver the later operations before they
    // are counted.
    SinkA->Close();
    Thread->Invoke(Change(a, 1, 0, {{1, 10}}));
    ASSERT_TRUE(SinkA->WaitCalls(1)); // the thread waits inside the first call now

    Thread->Invoke(Change(a, 1, 0, {{2, 20}}));
    Thread->Invoke(Read(b, 2, 5, {{3, 30, OPC_QUALITY_BAD}}));
    Thread->Invoke(Change(kNoInterfaceCookie, 2, 0, {{4, 40}}));
    Thread->Invoke(Change(b, 2, 0, {{4, 41}}));
    Thread->Invoke(Change(a, 3, 0, {{5, 50}}));
    // Five operations were invoked since the first call began, but the one with kNoInterfaceCookie
    // is not queued. The call in progress is not counted either.
    EXPECT_EQ(Thread->QueuedOperations(), 4u);
    // Removes the two waiting changes for a and leaves the two operations for b in their order.
    // The call already inside SinkA is not taken back.
    Thread->ClearOperationsOnInterface(a);
    EXPECT_EQ(Thread->QueuedOperations(), 2u);
    SinkA->Open();

    ASSERT_TRUE(SinkB->WaitCalls(2));
    EXPECT_TRUE(WaitUntil([&] { return SinkB->Calls().size() == 2; }));
    EXPECT_EQ(Summary(*SinkA), std::vector<std::string>{"data g1 t0 101=10"});
    EXPECT_EQ(Summary(*SinkB), (std::vector<std::string>{"read g2 t5 bad 103=30", "data g2 t0 104=41"}));
    EXPECT_EQ(Failures(), 0u);
}

TEST_F(AsyncCallbackThreadTest, ANewerChangeOfAnItemReplacesTheOneStillQueued)
{
    const uint32_t a = SinkA->Register();
    SinkA->Close();
    Thread->Invoke(Change(a, 1, 0, {{9, 90}}));
    ASSERT_TRUE(SinkA->WaitCalls(1));

    // Values 11 and 21 should never reach the sink: later changes of the same group take both
    // items over before the thread gets to them.
    Thread->Invoke(Change(a, 1, 0, {{1, 11}, {2, 21}}));
    Thread->Invoke(Read(a, 1, 7, {{2, 27}}));          // a refresh is never merged
    Thread->Invoke(Change(a, 1, 0, {{2, 22}, {3, 32}})); // item 2 leaves the first change
    Thread->Invoke(Change(a, 1, 0, {}));               // a keep-alive adds nothing while changes wait
    Thread->Invoke(Change(a, 2, 0, {{1, 13}}));        // another group's item 1
    Thread->Invoke(Change(a, 1, 0, {{1, 14}}));        // the first change is empty now and goes
    // Waiting now are the read, the change of items 2 and 3, group 2's change and the last change
    // with 1=14. The first change lost item 2, then item 1, and the keep-alive was never added.
    EXPECT_EQ(Thread->QueuedOperations(), 4u);
    SinkA->Open();

    ASSERT_TRUE(WaitUntil([&] { return SinkA->Calls().size() == 5; }));
    EXPECT_EQ(Summary(*SinkA), (std::vector<std::string>{
                                   "data g1 t0 109=90",
                                   "read g1 t7 102=27",
                                   "data g1 t0 102=22 103=32",
                                   "data g2 t0 101=13",
                                   "data g1 t0 101=14",
                               }));
}

TEST_F(AsyncCallbackThreadTest, AKeepAliveGoesOutWhenNothingElseWaits)
{
    const uint32_t a = SinkA->Register();
    // A change without entries is still delivered as a call, and its summary ends after the
    // transaction because there are no handles to list.
    Thread->Invoke(Change(a, 1, 0, {}));
    ASSERT_TRUE(WaitUntil([&] { return SinkA->Calls().size() == 1; }));
    EXPECT_EQ(Summary(*SinkA), std::vector<std::string>{"data g1 t0"});
}

TEST_F(AsyncCallbackThreadTest, AFailingClientIsReportedOnceAndGetsNothingMore)
{
    struct TCase {
        const char* Name;
        TDataCallbackSink::TAnswer Answer;
        bool Revoked; // the cookie names no sink any more
    };
    // The revoked case leaves the sink's answer at Ok, so its failure must come from the cookie
    // lookup and the sink must see no call.
    const TCase cases[] = {
        {"fails", TDataCallbackSink::TAnswer::Fail, false},
        {"throws", TDataCallbackSink::TAnswer::Throw, false},
        {"revoked", TDataCallbackSink::TAnswer::Ok, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // This client joins the fixture's own, which stays connected, so its info is at index 1.
        auto client = Connect();
        // Each case expects exactly one report, so the texts of the case before must go first.
        ItemServer.Clear();
        TAsyncCallbackThread* thread = ItemServer.ClientInfo(1)->CallbackThread();
        auto sink = MakeObject<TDataCallbackSink>();
        const uint32_t cookie = sink->Register();
        if (c.Revoked)
            GlobalInterfaceTable().RevokeInterfaceFromGlobal(cookie);
        sink->SetAnswer(c.Answer);
        sink->Close();
        thread->Invoke(Read(cookie, 1, 3, {{1, 10}}));
        thread->Invoke(Change(cookie, 1, 0, {{2, 20}}));
        thread->Invoke(Change(cookie, 2, 0, {{3, 30}}));
        sink->Open();

        ASSERT_TRUE(WaitUntil([&] { return Failures() == 1; }));
        // The first operation fails and the two behind it are dropped, so a reachable sink sees
        // one call and not three.
        EXPECT_EQ(sink->Calls().size(), c.Revoked ? 0u : 1u);
        // The report names the read because it was invoked first. An exception thrown by the sink
        // is reported as E_FAIL, the same as a returned failure.
        EXPECT_EQ(ItemServer.Texts(),
                  std::vector<std::string>{std::string("callback failed ") +
                                           std::to_string(c.Revoked ? E_INVALIDARG : E_FAIL) + " read "});
        // After a failure the thread takes no more work: this change is neither queued nor
        // reported.
        thread->Invoke(Change(cookie, 1, 0, {{4, 40}}));
        EXPECT_EQ(thread->QueuedOperations(), 0u);
        // A second report would come from another thread, so it is given time to appear before the
        // count is checked again.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Failures(), 1u);
        // The next case looks for its client at index 1 again, so the count has to fall back to 1
        // before the loop goes on.
        client.Reset();
        // The report hands its reference to the main thread to let go.
        ASSERT_TRUE(WaitUntil([&] {
            Queue.ProcessPending();
            return ItemServer.ClientCount() == 1;
        }));
    }
}

TEST_F(AsyncCallbackThreadTest, AClientThatTakesNothingIsReportedWhenItsQueueOverflows)
{
    const uint32_t a = SinkA->Register();
    SinkA->Close();
    Thread->Invoke(Change(a, 1, 0, {{1, 1}}));
    ASSERT_TRUE(SinkA->WaitCalls(1));
    // Read results are never merged: each one waits.
    for (size_t i = 0; i < TAsyncCallbackThread::kMaxQueuedOperations; ++i)
        Thread->Invoke(Read(a, 1, static_cast<uint32_t>(i + 1), {{1, 1}}));
    // A queue filled exactly to the limit is still accepted, and the change held inside the sink
    // does not count towards it.
    EXPECT_EQ(Thread->QueuedOperations(), TAsyncCallbackThread::kMaxQueuedOperations);
    EXPECT_EQ(Failures(), 0u);

    // One operation over the limit ends delivery for this client: the waiting reads are dropped
    // along with this one.
    Thread->Invoke(Read(a, 1, 0, {{1, 1}}));
    EXPECT_EQ(Thread->QueuedOperations(), 0u); // the queue is let go at once
    SinkA->Open();
    ASSERT_TRUE(WaitUntil([&] { return Failures() == 1; }));
    // The report says "data", the kind of the call that was held in the sink, not of the read that
    // found the queue full.
    EXPECT_EQ(ItemServer.Texts().back(), "callback failed " + std::to_string(E_OUTOFMEMORY) + " data ");
    EXPECT_EQ(SinkA->Calls().size(), 1u);
}

TEST_F(AsyncCallbackThreadTest, TheClientsEndStopsDeliveryAndItsThread)
{
    const uint32_t a = SinkA->Register();
    SinkA->Close();
    Thread->Invoke(Change(a, 1, 0, {{1, 1}}));
    ASSERT_TRUE(SinkA->WaitCalls(1));
    Thread->Invoke(Change(a, 2, 0, {{2, 2}}));
    // SinkA is still closed here, so the release has to return without waiting for the call in
    // progress.
    Client.Reset(); // the server object ends while its thread is inside a call
    // The thread cannot end while the sink holds it, so this short wait is expected to time out.
    EXPECT_FALSE(WaitForCallbackThreads(50));
    SinkA->Open();
    EXPECT_TRUE(WaitForCallbackThreads(20000));
    // Group 2's change was still waiting when the client ended. It is dropped silently and does
    // not count as a failure.
    EXPECT_EQ(Summary(*SinkA), std::vector<std::string>{"data g1 t0 101=1"});
    EXPECT_EQ(Failures(), 0u);
}

} // namespace quarn::test
