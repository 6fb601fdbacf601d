#include "GroupFixture.h"

#include <filesystem>

namespace quarn::test {

namespace {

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
    for (size_t i = 0; errors && i < handles.size(); ++i)
        got.Errors.push_back(errors[i]);
    CoTaskMemFree(errors);
    return got;
}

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
    EXPECT_EQ(AsyncRead(*io, {added.Handles[0]}, 1).Result, CONNECT_E_NOCONNECTION);
    auto sink = Advise(group);
    ItemServer.Set("A", 11.0);

    const TQueued read = AsyncRead(*io, {added.Handles[0], 0xDEAD, added.Handles[1], added.Handles[2]}, 7);
    EXPECT_EQ(read.Result, S_FALSE);
    EXPECT_EQ(read.Errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE, S_OK, S_OK}));
    EXPECT_NE(read.CancelID, 0u);
    // Removed before the main thread reaches the task: its own error there.
    auto removed = PerItem(1, [&](HRESULT** e) { return group->RemoveItems(1, &added.Handles[1], e); });
    ASSERT_EQ(removed.first, S_OK);
    // All handles invalid: S_FALSE, and no callback ever.
    const TQueued none = AsyncRead(*io, {0xDEAD}, 8);
    EXPECT_EQ(none.Result, S_FALSE);

    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 7).empty(); }, 10000));
    Queue.WaitServing([] { return false; }, 100);
    const auto got = OfTransaction(sink->Changes(), 7);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Kind, "read");
    EXPECT_EQ(got[0].MasterError, S_FALSE);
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
    uint32_t cancelId = 99;
    EXPECT_EQ(io->Refresh2(static_cast<OPCDATASOURCE>(3), 1, &cancelId), E_INVALIDARG);
    EXPECT_EQ(cancelId, 0u);

    ASSERT_EQ(io->Refresh2(OPC_DS_CACHE, 21, &cancelId), S_OK);
    EXPECT_EQ(io->Cancel2(cancelId), S_OK);
    EXPECT_EQ(io->Cancel2(cancelId), E_FAIL) << "already cancelled";
    uint32_t kept = 0;
    ASSERT_EQ(io->Refresh2(OPC_DS_DEVICE, 22, &kept), S_OK);
    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 22).empty(); }, 10000));
    EXPECT_TRUE(OfTransaction(sink->Changes(), 21).empty());
    EXPECT_EQ(OfTransaction(sink->Changes(), 22)[0].Items.size(), 2u);
    EXPECT_EQ(io->Cancel2(kept), E_FAIL) << "already done";

    auto off = PerItem(2, [&](HRESULT** e) { return group->SetActiveState(2, added.Handles.data(), false, e); });
    ASSERT_EQ(off.first, S_OK);
    EXPECT_EQ(io->Refresh2(OPC_DS_CACHE, 23, &cancelId), E_FAIL) << "no active item";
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

    const TQueued write = AsyncWrite(*io, {added.Handles[0], added.Handles[1], added.Handles[2]},
                                     {Variant("4.5"), Variant(1.0), Variant(6)}, 31);
    EXPECT_EQ(write.Result, S_FALSE);
    EXPECT_EQ(write.Errors, (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS, S_OK}));
    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 31).empty(); }, 10000));
    const auto done = OfTransaction(sink->Changes(), 31)[0];
    EXPECT_EQ(done.Kind, "write");
    EXPECT_EQ(done.MasterError, S_OK);
    ASSERT_EQ(done.Items.size(), 2u) << "the refused item is not in the completion";
    EXPECT_EQ(done.Items[0].Client, 1u);
    EXPECT_EQ(done.Items[1].Client, 3u);
    ASSERT_EQ(ItemServer.Written.size(), 2u);
    EXPECT_EQ(ItemServer.Written[0].second, Variant(4.5));
    EXPECT_EQ(ItemServer.Written[1].second, Variant(6.0));

    // Nothing writable: no write starts.
    const TQueued refused = AsyncWrite(*io, {added.Handles[1]}, {Variant(1.0)}, 32);
    EXPECT_EQ(refused.Result, S_FALSE);
    EXPECT_EQ(refused.CancelID, 0u);

    // Cancelled while the device still works: OnCancelComplete instead.
    ItemServer.HoldWrites = true;
    const TQueued held = AsyncWrite(*io, {added.Handles[0]}, {Variant(8.0)}, 33);
    ASSERT_EQ(held.Result, S_OK);
    EXPECT_EQ(io->Cancel2(held.CancelID), S_OK);
    ASSERT_TRUE(Queue.WaitServing([&] { return !OfTransaction(sink->Changes(), 33).empty(); }, 10000));
    EXPECT_EQ(OfTransaction(sink->Changes(), 33)[0].Kind, "cancel");
    ItemServer.HoldWrites = false;
    Queue.WaitServing([] { return false; }, 100);
    EXPECT_EQ(OfTransaction(sink->Changes(), 33).size(), 1u);
    EXPECT_EQ(io->Cancel2(12345), E_FAIL);
}

TEST_F(GroupAsyncIOTest, AGroupRemovedWhileItsWriteIsPendingGetsNoCallback)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A"});
    auto io = group.As<IOPCAsyncIO2>();
    auto sink = Advise(group);
    ItemServer.HoldWrites = true;
    const TQueued held = AsyncWrite(*io, {added.Handles[0]}, {Variant(5.0)}, 41);
    ASSERT_EQ(held.Result, S_OK);
    const TQueued read = AsyncRead(*io, {added.Handles[0]}, 42);
    ASSERT_EQ(read.Result, S_OK);

    ASSERT_EQ(Server->RemoveGroup(Impl(group).State().ServerGroup, false), OPC_S_INUSE);
    EXPECT_EQ(io->Cancel2(held.CancelID), E_FAIL);
    EXPECT_EQ(AsyncRead(*io, {added.Handles[0]}, 43).Result, E_FAIL);
    uint32_t cancelId = 0;
    EXPECT_EQ(io->Refresh2(OPC_DS_CACHE, 44, &cancelId), E_FAIL);
    io = TComPtr<IOPCAsyncIO2>();
    group = TComPtr<IOPCItemMgt>();

    ItemServer.HoldWrites = false;
    // The write itself still reaches the item server.
    ASSERT_TRUE(Queue.WaitServing([&] { return ItemServer.Written.size() == 1; }, 10000));
    Queue.WaitServing([] { return false; }, 200);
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
    for (uint32_t i = 0; i < kWrites; ++i)
        ASSERT_EQ(AsyncWrite(*io, {added.Handles[0]}, {Variant(double(i))}, 100 + i).Result, S_OK);
    const auto threads = [] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            count += entry.is_directory() ? 1 : 0;
        return count;
    };
    const size_t held = threads();
    ItemServer.HoldWrites = false;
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

} // namespace quarn::test
