/*
 * Drives a group's asynchronous reads, writes, refreshes and cancels as a client would, and checks
 * both the immediate answer and what reaches the client's sink later. Each call carries its own
 * transaction number, by which its notices are picked out of the one recording sink. The test body
 * is the main thread, so it has to serve the queue with WaitServing for the callbacks to come
 * through. Steps placed between a call and the next WaitServing, such as a cancel or a removal,
 * therefore meet work that is still pending. The last two tests leave the group out and hand a
 * write job straight to the write threads.
 */
#include "GroupFixture.h"
#include "HeldCall.h"

#include "opc/AsyncCallbackThread.h"
#include "opc/AsyncWriteJob.h"

#include <csignal>
#include "opc/interfaces/OpcDaGroupIO3.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace quarn::test {

namespace {

// What the call itself answered, before any callback. Errors stays empty when the call gave back
// no error array.
struct TQueued {
    HRESULT Result = E_FAIL;
    uint32_t CancelID = 0;
    std::vector<HRESULT> Errors;
};

TQueued AsyncRead(IOPCAsyncIO2& io, const std::vector<OPCHANDLE>& handles, uint32_t transaction)
{
    TQueued got;
    HRESULT* errors = nullptr;
    got.Result = io.Read(static_cast<uint32_t>(handles.size()), handles.data(), transaction, &got.CancelID, &errors);
    // A call that is refused as a whole may leave errors null; the loop then copies nothing, and
    // CoTaskMemFree accepts null.
    for (size_t i = 0; errors && i < handles.size(); ++i)
        got.Errors.push_back(errors[i]);
    CoTaskMemFree(errors);
    return got;
}

// Only the number of handles is passed on, so values must hold at least as many entries.
TQueued AsyncWrite(IOPCAsyncIO2& io, const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values,
                   uint32_t transaction)
{
    TQueued got;
    HRESULT* errors = nullptr;
    got.Result = io.Write(static_cast<uint32_t>(handles.size()), handles.data(), values.data(), transaction,
                          &got.CancelID, &errors);
    for (size_t i = 0; errors && i < handles.size(); ++i)
        got.Errors.push_back(errors[i]);
    CoTaskMemFree(errors);
    return got;
}

// Copies the matching notices in their order of arrival, so a test can check how many came; an
// empty result means that no callback arrived for the transaction.
std::vector<TReceivedChange> OfTransaction(const std::vector<TReceivedChange>& all, uint32_t transaction)
{
    std::vector<TReceivedChange> found;
    for (const auto& change : all)
        if (change.Transaction == transaction)
            found.push_back(change);
    return found;
}

} // namespace

using GroupAsyncIOTest = GroupFixture;

TEST_F(GroupAsyncIOTest, ReadCompletesWithTheValidItemsOnlyThroughTheCallback)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "B", "Text"});
    auto io = group.As<IOPCAsyncIO2>();
    // No sink is advised yet, so there is nobody to call back and the read is refused at once.
    EXPECT_EQ(AsyncRead(*io, {added.Handles[0]}, 1).Result, CONNECT_E_NOCONNECTION);
    auto sink = Advise(group);
    // Set does not call the tag's subscriber, so the group is not told of 11.0 and has to fetch it
    // for the read.
    ItemServer.Set("A", 11.0);

    const TQueued read = AsyncRead(*io, {added.Handles[0], 0xDEAD, added.Handles[1], added.Handles[2]}, 7);
    EXPECT_EQ(read.Result, S_FALSE);
    // The immediate errors have one entry for each handle passed, in the same order, with the
    // refused one in its place.
    EXPECT_EQ(read.Errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE, S_OK, S_OK}));
    EXPECT_NE(read.CancelID, 0u);
    // Removed before the main thread reaches the task: its own error there.
    auto removed = PerItem(1, [&](HRESULT** e) { return group->RemoveItems(1, &added.Handles[1], e); });
    ASSERT_EQ(removed.first, S_OK);
    // All handles invalid: S_FALSE, and no callback ever.
    const TQueued none = AsyncRead(*io, {0xDEAD}, 8);
    EXPECT_EQ(none.Result, S_FALSE);

    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 7).empty(); }, 10000));
    // The condition is never true, so this just serves the queue for another 100 ms: time for a
    // second callback of 7, or a wrong one of 8, to show up.
    Queue.WaitServing([] { return false; }, 100);
    const auto got = OfTransaction(sink->Changes(), 7);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Kind, "read");
    EXPECT_EQ(got[0].MasterError, S_FALSE);
    // Four handles went in and 0xDEAD was refused at the call, so three items come back: A, then B
    // with the error from its removal, then Text. B's error is also why the master error is
    // S_FALSE.
    ASSERT_EQ(got[0].Items.size(), 3u);
    EXPECT_EQ(got[0].Items[0].Client, 1u);
    EXPECT_EQ(got[0].Items[0].Value, Variant(11.0)) << "the current value";
    EXPECT_EQ(got[0].Items[1].Error, OPC_E_INVALIDHANDLE);
    EXPECT_EQ(got[0].Items[2].Client, 3u);
    EXPECT_EQ(got[0].Items[2].Value, Variant("t"));
    EXPECT_TRUE(OfTransaction(sink->Changes(), 8).empty());
}

TEST_F(GroupAsyncIOTest, RefreshIsRefusedWithoutActiveItemsAndACancelledOneNeverArrives)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "B"});
    auto io = group.As<IOPCAsyncIO2>();
    auto sink = Advise(group);
    ASSERT_TRUE(Queue.WaitServing([&] { return !sink->Changes().empty(); }, 10000)); // the advise's refresh
    // Starts at a value other than 0, so that the check below proves the refused call cleared it.
    uint32_t cancelId = 99;
    // The cast makes a data source that is neither the cache nor the device.
    EXPECT_EQ(io->Refresh2(static_cast<OPCDATASOURCE>(3), 1, &cancelId), E_INVALIDARG);
    EXPECT_EQ(cancelId, 0u);

    ASSERT_EQ(io->Refresh2(OPC_DS_CACHE, 21, &cancelId), S_OK);
    // The queue has not been served since the refresh was asked for, so the refresh is still
    // pending and the cancel finds it. The second cancel finds nothing under the same ID.
    EXPECT_EQ(io->Cancel2(cancelId), S_OK);
    EXPECT_EQ(io->Cancel2(cancelId), E_FAIL) << "already cancelled";
    uint32_t kept = 0;
    // Asked for after 21 and then waited for, so that the test has served the queue past the
    // cancelled refresh before it looks at what 21 received.
    ASSERT_EQ(io->Refresh2(OPC_DS_DEVICE, 22, &kept), S_OK);
    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 22).empty(); }, 10000));
    // The cancelled refresh ends with OnCancelComplete and never sends its values.
    const auto cancelled = OfTransaction(sink->Changes(), 21);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].Kind, "cancel");
    EXPECT_EQ(OfTransaction(sink->Changes(), 22)[0].Items.size(), 2u);
    EXPECT_EQ(io->Cancel2(kept), E_FAIL) << "already done";

    auto off = PerItem(2, [&](HRESULT** e) { return group->SetActiveState(2, added.Handles.data(), false, e); });
    ASSERT_EQ(off.first, S_OK);
    EXPECT_EQ(io->Refresh2(OPC_DS_CACHE, 23, &cancelId), E_FAIL) << "no active item";
    // SetState takes pointers, where null leaves a setting as it is; here only the active state
    // changes.
    const bool inactive = false;
    ASSERT_EQ(group.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &inactive, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(io->Refresh2(OPC_DS_CACHE, 24, &cancelId), E_FAIL) << "inactive group";
}

TEST_F(GroupAsyncIOTest, WriteCompletesOnAWriteThreadOrIsCancelled)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "ReadOnly", "B"});
    auto io = group.As<IOPCAsyncIO2>();
    auto sink = Advise(group);

    // Three outcomes in one call: a text that converts to the tag's number type, an item without
    // write access, and an integer that converts.
    const TQueued write = AsyncWrite(*io, {added.Handles[0], added.Handles[1], added.Handles[2]},
                                     {Variant("4.5"), Variant(1.0), Variant(6)}, 31);
    EXPECT_EQ(write.Result, S_FALSE);
    EXPECT_EQ(write.Errors, (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS, S_OK}));
    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 31).empty(); }, 10000));
    const auto done = OfTransaction(sink->Changes(), 31)[0];
    EXPECT_EQ(done.Kind, "write");
    // The call answered S_FALSE for the read-only item, but that item never became part of the
    // write, so the completion itself is a full success.
    EXPECT_EQ(done.MasterError, S_OK);
    ASSERT_EQ(done.Items.size(), 2u) << "the refused item is not in the completion";
    EXPECT_EQ(done.Items[0].Client, 1u);
    EXPECT_EQ(done.Items[1].Client, 3u);
    ASSERT_EQ(ItemServer.Written.size(), 2u);
    // The values were converted to the tags' VT_R8 before the item server got them: the text "4.5"
    // became 4.5 and the integer 6 became 6.0.
    EXPECT_EQ(ItemServer.Written[0].second, Variant(4.5));
    EXPECT_EQ(ItemServer.Written[1].second, Variant(6.0));

    // Nothing writable: no write starts.
    const TQueued refused = AsyncWrite(*io, {added.Handles[1]}, {Variant(1.0)}, 32);
    EXPECT_EQ(refused.Result, S_FALSE);
    // A cancel ID of 0 tells the client that nothing is pending.
    EXPECT_EQ(refused.CancelID, 0u);

    // Cancelled while the device still works: OnCancelComplete instead.
    ItemServer.HoldWrites = true;
    // The hold has to be set before this call, or the write could be finished before Cancel2 gets
    // to it.
    const TQueued held = AsyncWrite(*io, {added.Handles[0]}, {Variant(8.0)}, 33);
    ASSERT_EQ(held.Result, S_OK);
    EXPECT_EQ(io->Cancel2(held.CancelID), S_OK);
    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 33).empty(); }, 10000));
    EXPECT_EQ(OfTransaction(sink->Changes(), 33)[0].Kind, "cancel");
    ItemServer.HoldWrites = false;
    // Leaves time for a late write completion to arrive; the count of 1 below shows that the
    // cancel notice stayed the only one.
    Queue.WaitServing([] { return false; }, 100);
    EXPECT_EQ(OfTransaction(sink->Changes(), 33).size(), 1u);
    // An ID that this test was never given is refused like a finished one.
    EXPECT_EQ(io->Cancel2(12345), E_FAIL);
}

TEST_F(GroupAsyncIOTest, AGroupRemovedWhileItsWriteIsPendingGetsNoCallback)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A"});
    auto io = group.As<IOPCAsyncIO2>();
    auto sink = Advise(group);
    // Keeps write 41 inside the item server while the group is removed around it.
    ItemServer.HoldWrites = true;
    const TQueued held = AsyncWrite(*io, {added.Handles[0]}, {Variant(5.0)}, 41);
    ASSERT_EQ(held.Result, S_OK);
    // This read is accepted before the removal and must then come to nothing, while read 43, asked
    // for after the removal, is refused on the spot.
    const TQueued read = AsyncRead(*io, {added.Handles[0]}, 42);
    ASSERT_EQ(read.Result, S_OK);

    // The test still holds references to the group, which is why the answer is OPC_S_INUSE: the
    // object lives on, but its calls from here on fail.
    ASSERT_EQ(Server->RemoveGroup(Impl(group).State().ServerGroup, false), OPC_S_INUSE);
    EXPECT_EQ(io->Cancel2(held.CancelID), E_FAIL);
    EXPECT_EQ(AsyncRead(*io, {added.Handles[0]}, 43).Result, E_FAIL);
    uint32_t cancelId = 0;
    EXPECT_EQ(io->Refresh2(OPC_DS_CACHE, 44, &cancelId), E_FAIL);
    // Both of the test's references to the group go while the write is still held, so finishing
    // the write must not depend on the client keeping the group.
    io = TComPtr<IOPCAsyncIO2>();
    group = TComPtr<IOPCItemMgt>();

    ItemServer.HoldWrites = false;
    // The write itself still reaches the item server.
    ASSERT_TRUE(Queue.WaitServing([&] { return ItemServer.WrittenCount() == 1; }, 10000));
    Queue.WaitServing([] { return false; }, 200);
    // 41 and 42 were pending when the group went, 43 and 44 were refused after it; none of them
    // may reach the sink, which is still alive.
    for (uint32_t transaction : {41u, 42u, 43u, 44u})
        EXPECT_TRUE(OfTransaction(sink->Changes(), transaction).empty()) << transaction;
}

TEST_F(GroupAsyncIOTest, ManyPendingWritesRunOnAFewThreads)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A"});
    auto io = group.As<IOPCAsyncIO2>();
    auto sink = Advise(group);
    ItemServer.HoldWrites = true;
    constexpr uint32_t kWrites = 50;
    // The transactions run from 100 to 149, and each write goes to the same item.
    for (uint32_t i = 0; i < kWrites; ++i)
        ASSERT_EQ(AsyncWrite(*io, {added.Handles[0]}, {Variant(double(i))}, 100 + i).Result, S_OK);
    // Linux shows one directory in /proc/self/task for each thread of the process, so this counts
    // the test's own thread and any others as well as the write threads.
    const auto threads = [] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            count += entry.is_directory() ? 1 : 0;
        return count;
    };
    // Has to be counted while the writes are still held; after the release the threads may have
    // finished their work and the number would prove nothing.
    const size_t held = threads();
    ItemServer.HoldWrites = false;
    // The sink also gets change notices, so completions are told apart by their kind. Waiting for
    // all fifty shows that the writes sharing a thread were queued and not lost.
    ASSERT_TRUE(Queue.WaitServing(
        [&] {
            size_t writes = 0;
            for (const auto& change : sink->Changes())
                writes += change.Kind == "write" ? 1 : 0;
            return writes == kWrites;
        },
        20000));
    // Fifty writes waiting on a device do not make fifty threads.
    EXPECT_LT(held, size_t{kWrites});
}

TEST_F(GroupAsyncIOTest, MaxAgeReadsAndRefreshesMeasureAgesAgainstTheTimeOfTheCall)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "B"});
    const OPCHANDLE a = added.Handles[0], b = added.Handles[1];
    auto io = group.As<IOPCAsyncIO3>();
    ASSERT_TRUE(io);
    ASSERT_TRUE(group.As<IOPCAsyncIO2>()) << "the older interface stays offered";
    uint32_t cancelId = 0;
    EXPECT_EQ(io->RefreshMaxAge(0, 1, &cancelId), CONNECT_E_NOCONNECTION);
    auto sink = Advise(group);
    ASSERT_TRUE(Queue.WaitServing([&] { return !sink->Changes().empty(); }, 10000)); // the advise's refresh

    // A's cache is fresh, B's ten seconds old; the tags hold newer values.
    ItemServer.Fire("A", 5.0);
    // A FILETIME counts steps of 100 ns, so 10 * 10'000'000 steps are ten seconds back.
    ItemServer.Fire("B", 4.0, 192, FILETIME::FromValue(FileTimeNow().Value() - 10 * 10'000'000ull));
    // Set leaves the group's cache alone, so each value shows where it came from: 5.0 and 4.0 are
    // the cache, 7.0 and 9.0 the tags.
    ItemServer.Set("A", 7.0);
    ItemServer.Set("B", 9.0);

    const std::vector<OPCHANDLE> handles{a, 0xDEAD, b};
    // Milliseconds, one for each handle. A's cache is younger than 60000, so 5.0 is sent. B's is
    // 10000 old against a limit of 1000, so its tag is read and 9.0 is sent.
    const uint32_t ages[] = {60'000, 0, 1'000};
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->ReadMaxAge(3, handles.data(), ages, 51, &cancelId, &errors), S_FALSE);
    EXPECT_EQ((std::vector<HRESULT>(errors, errors + 3)), (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE, S_OK}));
    CoTaskMemFree(errors);
    EXPECT_NE(cancelId, 0u);
    uint32_t refreshYoung = 0, refreshFresh = 0;
    ASSERT_EQ(io->RefreshMaxAge(60'000, 52, &refreshYoung), S_OK);
    // Asked for last and waited for below; the checks of 51 and 52 rely on those two having been
    // served by then.
    ASSERT_EQ(io->RefreshMaxAge(0, 53, &refreshFresh), S_OK);

    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 53).empty(); }, 10000));
    const auto read = OfTransaction(sink->Changes(), 51);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Kind, "read");
    ASSERT_EQ(read[0].Items.size(), 2u) << "the invalid handle is left out";
    EXPECT_EQ(read[0].Items[0].Value, Variant(5.0)) << "young enough cache";
    EXPECT_EQ(read[0].Items[1].Value, Variant(9.0)) << "a ten seconds old cache is too old for a second";

    const auto young = OfTransaction(sink->Changes(), 52);
    ASSERT_EQ(young.size(), 1u);
    EXPECT_EQ(young[0].Kind, "change");
    ASSERT_EQ(young[0].Items.size(), 2u);
    // The read of transaction 51 refreshed B's cache; A's was young anyway.
    EXPECT_EQ(young[0].Items[0].Value, Variant(5.0));
    const auto fresh = OfTransaction(sink->Changes(), 53);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].Items[0].Value, Variant(7.0)) << "age 0: the current value";
    EXPECT_EQ(fresh[0].Items[1].Value, Variant(9.0));

    // Cancelled before the main thread reaches it: never arrives.
    ASSERT_EQ(io->RefreshMaxAge(0, 54, &cancelId), S_OK);
    EXPECT_EQ(io->Cancel2(cancelId), S_OK);
    // Takes the first entry of ages, so A's cache may be up to a minute old; the cancel has to win
    // even when no tag needs reading.
    ASSERT_EQ(io->ReadMaxAge(1, &a, ages, 55, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(io->Cancel2(cancelId), S_OK);
    Queue.WaitServing([] { return false; }, 200);
    for (uint32_t transaction : {54u, 55u}) {
        const auto cancelled = OfTransaction(sink->Changes(), transaction);
        ASSERT_EQ(cancelled.size(), 1u) << transaction;
        EXPECT_EQ(cancelled[0].Kind, "cancel") << "never the values";
    }

    // A marker that is not null and is never followed: it proves that the refused call sets the
    // pointer to null itself.
    errors = reinterpret_cast<HRESULT*>(1);
    EXPECT_EQ(io->ReadMaxAge(1, &a, nullptr, 56, &cancelId, &errors), E_INVALIDARG);
    EXPECT_EQ(errors, nullptr);
    const bool inactive = false;
    ASSERT_EQ(group.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &inactive, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(io->RefreshMaxAge(0, 57, &cancelId), E_FAIL) << "inactive group";
    EXPECT_EQ(cancelId, 0u);
}

TEST_F(GroupAsyncIOTest, WriteVQTWritesTheValuesThroughTheWriteChecks)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "ReadOnly", "B"});
    auto io = group.As<IOPCAsyncIO3>();
    auto sink = Advise(group);

    // Each of the three entries meets another check: the text for A converts, ReadOnly has no
    // write access, and the empty value for B has nothing to convert.
    std::vector<OPCITEMVQT> vqts(3);
    vqts[0].vDataValue = Variant("4.5");
    vqts[0].bQualitySpecified = true;
    vqts[0].wQuality = 0; // ignored: the value is written, quality and stamp are not
    vqts[0].bTimeStampSpecified = true;
    vqts[1].vDataValue = Variant(1.0);
    vqts[2].vDataValue = Variant();
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->WriteVQT(3, added.Handles.data(), vqts.data(), 61, &cancelId, &errors), S_FALSE);
    EXPECT_EQ((std::vector<HRESULT>(errors, errors + 3)),
              (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS, OPC_E_BADTYPE}));
    CoTaskMemFree(errors);
    EXPECT_NE(cancelId, 0u);
    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 61).empty(); }, 10000));
    const auto done = OfTransaction(sink->Changes(), 61)[0];
    EXPECT_EQ(done.Kind, "write");
    ASSERT_EQ(done.Items.size(), 1u);
    EXPECT_EQ(done.Items[0].Client, 1u);
    // Only A passed the checks, so the item server gets one value, converted from the text to 4.5.
    ASSERT_EQ(ItemServer.Written.size(), 1u);
    EXPECT_EQ(ItemServer.Written[0].second, Variant(4.5));

    // Held at the device and cancelled: OnCancelComplete instead.
    ItemServer.HoldWrites = true;
    // A count of 1 takes just the first entry, A with "4.5", so no item is refused and the answer
    // is S_OK.
    ASSERT_EQ(io->WriteVQT(1, added.Handles.data(), vqts.data(), 62, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(io->Cancel2(cancelId), S_OK);
    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 62).empty(); }, 10000));
    EXPECT_EQ(OfTransaction(sink->Changes(), 62)[0].Kind, "cancel");
    ItemServer.HoldWrites = false;
}

// A write holds the item server: the server's destruction waits for the
// write running in it instead of pulling the server from under it.
TEST(AsyncWriteJobTest, AnItemServerGoingAwayWaitsForTheWriteRunningInIt)
{
    // Declared before the server that refers to it, so it is destroyed after the server.
    THeldCall write;
    class TSlowWriteServer final : public THeldCallServer {
    public:
        using THeldCallServer::THeldCallServer;
        HRESULT SetItemsValues(uint32_t, const int32_t*, const Variant*, HRESULT*, const std::atomic<bool>*) override
        {
            return HoldCall();
        }
    };

    TMainThreadQueue queue;
    auto server = std::make_unique<TSlowWriteServer>(queue, write);
    auto job = std::make_shared<TAsyncWriteJob>(kNoInterfaceCookie, 1, 2, 3);
    job->AddValue(0, 1, Variant(1.0));
    StartAsyncWrite(job);
    // The write must be inside the server before the destruction starts, or there would be nothing
    // to wait for.
    ASSERT_TRUE(write.WaitEntered());

    EXPECT_TRUE(write.DestroyWhileHeld(server)) << "the server was destroyed while the write still ran in it";
    // Once destroyed, the server must no longer be found by a write that starts later.
    EXPECT_EQ(FindItemServer(), nullptr);
}

// The write threads start with a signal stack of their own: a stack
// overflow in a write still leaves a crash report.
TEST(AsyncWriteJobTest, TheWriteThreadsHaveSignalStacksOfTheirOwn)
{
    class TStackCheckingServer final : public TOpcItemServer {
    public:
        using TOpcItemServer::TOpcItemServer;
        // Withdraw is called here and not left to the base class, because the override and the two
        // flags below no longer exist once this destructor has ended.
        ~TStackCheckingServer() override { Withdraw(); }
        HRESULT SetItemsValues(uint32_t, const int32_t*, const Variant*, HRESULT*, const std::atomic<bool>*) override
        {
            stack_t current{};
            // With null as the first argument sigaltstack changes nothing and reports the stack of
            // the calling thread, so it has to be asked here, on the write thread. SS_DISABLE
            // means that the thread has none.
            sigaltstack(nullptr, &current);
            HadStack = !(current.ss_flags & SS_DISABLE);
            // Set last: once the test sees Called, HadStack already holds its final value.
            Called = true;
            return S_OK;
        }
        std::atomic<bool> Called{false};
        std::atomic<bool> HadStack{false};
    };

    TMainThreadQueue queue;
    TStackCheckingServer server("QuarnServer", queue);
    auto job = std::make_shared<TAsyncWriteJob>(kNoInterfaceCookie, 1, 2, 3);
    job->AddValue(0, 1, Variant(1.0));
    StartAsyncWrite(job);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The write runs on a thread of its own, so the test can simply sleep and look again without
    // serving the queue; the deadline keeps a write that never starts from hanging the run.
    while (!server.Called && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server.Called);
    EXPECT_TRUE(server.HadStack);
}

} // namespace quarn::test
