/*
 * Exercises a group's item calls from the client's side: adding, validating and removing items,
 * setting data types, client handles and deadbands, and walking items with an enumerator. The
 * tests create groups through the fixture, make a call on the group's interfaces, then compare the
 * overall result with the error in each slot. Where it matters they also look behind the
 * interface, at the group's item count, the server's item list and the log of the test's item
 * server. Server handles returned by adding items are what the later calls take, so the order of
 * steps within a test matters.
 */
#include "GroupFixture.h"

#include "opc/ServerItems.h"

#include <cmath>
#include <functional>
#include <tuple>
#include <limits>

namespace quarn::test {

namespace {

// Ids[i] belongs to Records[i]. The IDs are kept as UTF-8 copies because the records' own strings
// are gone by the time the caller sees them.
struct TEnumerated {
    HRESULT Result = E_FAIL;
    std::vector<std::string> Ids;
    std::vector<OPCITEMATTRIBUTES> Records; // strings already freed
};

// Asks the enumerator for up to count records and copies them out before freeing the array it
// returned. Fewer records than asked for is a normal outcome, so the caller judges Result itself.
TEnumerated NextItems(IEnumOPCItemAttributes& e, uint32_t count)
{
    TEnumerated got;
    OPCITEMATTRIBUTES* records = nullptr;
    uint32_t fetched = 0;
    got.Result = e.Next(count, &records, &fetched);
    for (uint32_t i = 0; records && i < fetched; ++i) {
        got.Ids.push_back(Utf16ToUtf8(WideStringView(records[i].szItemID)));
        got.Records.push_back(records[i]);
        // The originals are freed below; nulling the copied pointers keeps a test from reading
        // freed strings through the copy.
        got.Records.back().szItemID = got.Records.back().szAccessPath = nullptr;
    }
    // An array comes back exactly when at least one record was fetched, so a call at the end of
    // the list must leave the pointer null.
    EXPECT_EQ(records == nullptr, fetched == 0);
    FreeItemAttributes(records, fetched);
    return got;
}

} // namespace

using ItemMgtTest = GroupFixture;

TEST_F(ItemMgtTest, AddItemsReportsEachDefinitionInItsOwnSlot)
{
    auto group = AddGroup("g");
    // Slots 1 and 3, the unknown and the empty ID, fail while the other three succeed, which makes
    // the whole call S_FALSE rather than an error.
    const TAdded added = AddItems(*group, {"A", "NoSuchTag", "Text", "", "A"});
    EXPECT_EQ(added.Result, S_FALSE);
    EXPECT_EQ(added.Errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDITEMID, S_OK, OPC_E_INVALIDITEMID, S_OK}));
    EXPECT_EQ(added.Types, (std::vector<VARTYPE>{VT_R8, VT_EMPTY, VT_BSTR, VT_EMPTY, VT_R8}));
    EXPECT_EQ(added.Rights[0], OPC_READABLE | OPC_WRITEABLE);
    // A refused slot carries server handle 0, which the group also refuses when it is passed back.
    EXPECT_EQ(added.Handles[1], 0u);
    EXPECT_NE(added.Handles[0], added.Handles[4]) << "one ID twice gives two items";
    EXPECT_EQ(Impl(group).ItemCount(), 3u);
    EXPECT_EQ(ItemServer.Count("item added A"), 2u);
    EXPECT_EQ(ItemServer.Count("item added NoSuchTag"), 0u);

    // The requested type is judged for each definition: an array of doubles is accepted for B,
    // while an object type or an unknown type number is refused in its slot.
    const struct {
        VARTYPE Type;
        HRESULT Error;
    } types[] = {{VT_DISPATCH, OPC_E_BADTYPE}, {0x7FFF, OPC_E_BADTYPE}, {VT_ARRAY | VT_R8, S_OK}, {VT_BSTR, S_OK},
                 {VT_UINT, S_OK}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.Type);
        const TAdded typed = AddItems(*group, {"B"}, false, t.Type);
        ASSERT_EQ(typed.Errors.size(), 1u);
        EXPECT_EQ(typed.Errors[0], t.Error);
        EXPECT_EQ(typed.Result, t.Error == S_OK ? S_OK : S_FALSE);
    }

    // With no definitions the call itself fails, and both out pointers must be null so that the
    // caller has nothing to free.
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    EXPECT_EQ(group->AddItems(0, nullptr, &results, &errors), E_INVALIDARG);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(errors, nullptr);
}

TEST_F(ItemMgtTest, ValidateItemsAddsNothing)
{
    auto group = AddGroup("g");
    // Non-const strings, because szItemID takes a pointer to mutable characters; they have to
    // outlive the call.
    std::u16string a = u"ReadOnly", none = u"none";
    OPCITEMDEF defs[2];
    defs[0].szItemID = a.data();
    defs[1].szItemID = none.data();
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // S_FALSE still delivers both arrays; the assertion stops the test before they are
    // dereferenced if the call went another way.
    ASSERT_EQ(group->ValidateItems(2, defs, false, &results, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID);
    // Even the valid definition gets handle 0, since no item exists for a handle to name.
    EXPECT_EQ(results[0].hServer, 0u);
    EXPECT_EQ(results[0].dwAccessRights, OPC_READABLE);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_R8);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    EXPECT_EQ(Impl(group).ItemCount(), 0u);
    EXPECT_EQ(ServerItemList().Count(), 0u);
    EXPECT_EQ(ItemServer.Subscriptions, 0);
}

TEST_F(ItemMgtTest, HandlesOfOtherGroupsAndRemovedItemsAreRefusedPerItem)
{
    auto mine = AddGroup("mine");
    auto other = AddGroup("other");
    const TAdded own = AddItems(*mine, {"A", "B", "Text"});
    const TAdded foreign = AddItems(*other, {"A"});
    // Removes B first, so that own.Handles[1] is a stale handle in the calls below.
    ASSERT_EQ(PerItem(1, [&](HRESULT** e) { return mine->RemoveItems(1, &own.Handles[1], e); }).first, S_OK);

    const OPCHANDLE handles[] = {own.Handles[0], foreign.Handles[0], own.Handles[1], 0, 0xFFFFFFFF, own.Handles[2],
                                 own.Handles[2]};
    const std::vector<HRESULT> expected = {S_OK,
                                           OPC_E_INVALIDHANDLE,
                                           OPC_E_INVALIDHANDLE,
                                           OPC_E_INVALIDHANDLE,
                                           OPC_E_INVALIDHANDLE,
                                           S_OK,
                                           OPC_E_INVALIDHANDLE};
    // Drops the entries for the additions and for B's removal, leaving the log to show only what
    // the next call does.
    ItemServer.Clear();
    const auto [hr, errors] = PerItem(7, [&](HRESULT** e) { return mine->RemoveItems(7, handles, e); });
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(errors, expected) << "the second removal of one handle in a call fails too";
    EXPECT_EQ(Impl(mine).ItemCount(), 0u);
    EXPECT_EQ(Impl(other).ItemCount(), 1u);
    EXPECT_EQ(ItemServer.Texts(), (std::vector<std::string>{"item removed A", "item removed Text"}));

    // The other per-item calls check handles the same way.
    const OPCHANDLE mixed[] = {foreign.Handles[0], own.Handles[0]};
    const OPCHANDLE clients[] = {1, 2};
    const VARTYPE types[] = {VT_BSTR, VT_BSTR};
    const float percents[] = {1, 1};
    // Setting the deadband comes before clearing it: clearing one that isn't set gives
    // OPC_E_DEADBANDNOTSET, and the valid first slot expects S_OK. That slot also shows the two
    // groups' handles differ, as a shared value would make the second slot succeed too.
    const std::function<HRESULT(HRESULT**)> calls[] = {
        [&](HRESULT** e) { return other->SetActiveState(2, mixed, false, e); },
        [&](HRESULT** e) { return other->SetClientHandles(2, mixed, clients, e); },
        [&](HRESULT** e) { return other->SetDatatypes(2, mixed, types, e); },
        [&](HRESULT** e) { return other.As<IOPCItemDeadbandMgt>()->SetItemDeadband(2, mixed, percents, e); },
        [&](HRESULT** e) { return other.As<IOPCItemDeadbandMgt>()->ClearItemDeadband(2, mixed, e); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        const auto [result, each] = PerItem(2, calls[i]);
        EXPECT_EQ(result, S_FALSE);
        EXPECT_EQ(each, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE}));
    }
    HRESULT* errorsOut = nullptr;
    EXPECT_EQ(other->RemoveItems(0, mixed, &errorsOut), E_INVALIDARG);
    EXPECT_EQ(other->RemoveItems(1, nullptr, &errorsOut), E_INVALIDARG);
}

TEST_F(ItemMgtTest, ItemDeadbandsSetGetAndClear)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "Text", "B"});
    auto deadbands = group.As<IOPCItemDeadbandMgt>();
    // NaN compares false with every bound, so a check written only as "below the minimum or above
    // the maximum" would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float set[] = {12.5f, 3, nan};
    auto [hr, errors] = PerItem(3, [&](HRESULT** e) { return deadbands->SetItemDeadband(3, added.Handles.data(), set, e); });
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, S_OK, E_INVALIDARG})) << "a text item takes one too";

    float* got = nullptr;
    HRESULT* getErrors = nullptr;
    ASSERT_EQ(deadbands->GetItemDeadband(3, added.Handles.data(), &got, &getErrors), S_FALSE);
    EXPECT_EQ(got[0], 12.5f);
    EXPECT_EQ(got[1], 3.0f);
    // The refused NaN left B without a deadband, and reading it reports that instead of a default
    // value.
    EXPECT_EQ(getErrors[2], OPC_E_DEADBANDNOTSET);
    CoTaskMemFree(got);
    CoTaskMemFree(getErrors);

    // Clearing works once; the second clear of the same item finds nothing set and says so.
    std::tie(hr, errors) = PerItem(1, [&](HRESULT** e) { return deadbands->ClearItemDeadband(1, &added.Handles[0], e); });
    EXPECT_EQ(errors, std::vector<HRESULT>{S_OK});
    std::tie(hr, errors) = PerItem(1, [&](HRESULT** e) { return deadbands->ClearItemDeadband(1, &added.Handles[0], e); });
    EXPECT_EQ(errors, std::vector<HRESULT>{OPC_E_DEADBANDNOTSET});
    EXPECT_FALSE(Impl(group).Item(0)->PercentDeadbandSet());
}

TEST_F(ItemMgtTest, TheEnumeratorWalksTheLiveItemList)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "B", "Text", "ReadOnly", "A"});
    TComPtr<IUnknown> made;
    EXPECT_EQ(group->CreateEnumerator(IEnumUnknown::IID, made.Put()), E_INVALIDARG);
    ASSERT_EQ(group->CreateEnumerator(IEnumOPCItemAttributes::IID, made.Put()), S_OK);
    auto items = made.As<IEnumOPCItemAttributes>();

    // Asking for 10 with five items left gives the five, in the order they were added, and S_FALSE
    // for the shortfall.
    TEnumerated got = NextItems(*items, 10);
    EXPECT_EQ(got.Result, S_FALSE);
    EXPECT_EQ(got.Ids, (std::vector<std::string>{"A", "B", "Text", "ReadOnly", "A"}));
    // This reference points into got.Records, so it is good only until got is assigned again
    // below.
    const OPCITEMATTRIBUTES& a = got.Records.at(0);
    EXPECT_EQ(a.hServer, added.Handles[0]);
    EXPECT_EQ(a.hClient, 1u);
    EXPECT_TRUE(a.bActive);
    EXPECT_EQ(a.vtCanonicalDataType, VT_R8);
    EXPECT_EQ(a.dwEUType, OPC_ANALOG);
    // The range travels as an array of two doubles, low then high.
    EXPECT_EQ(a.vEUInfo, Variant::Array(VT_R8, {Variant(0.0), Variant(0.0)}));
    EXPECT_EQ(got.Records.at(2).dwEUType, OPC_NOENUM);
    EXPECT_TRUE(got.Records.at(2).vEUInfo.IsEmpty());
    EXPECT_EQ(got.Records.at(3).dwAccessRights, OPC_READABLE);
    got = NextItems(*items, 10);
    EXPECT_EQ(got.Result, S_FALSE);
    EXPECT_TRUE(got.Ids.empty());

    // Skipping 3 of 5 leaves ReadOnly and A; reading both reaches the end, so a further skip of
    // one can't be met and gives S_FALSE.
    EXPECT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Skip(3), S_OK);
    EXPECT_EQ(NextItems(*items, 2).Ids, (std::vector<std::string>{"ReadOnly", "A"}));
    EXPECT_EQ(items->Skip(1), S_FALSE);

    // Removed and added items are seen; a clone starts from the beginning.
    PerItem(1, [&](HRESULT** e) { return group->RemoveItems(1, &added.Handles[0], e); });
    AddItems(*group, {"Polled"});
    TComPtr<IEnumOPCItemAttributes> clone;
    ASSERT_EQ(items->Clone(clone.Put()), S_OK);
    got = NextItems(*clone, 5);
    // Five items are left after one removal and one addition, and exactly five were asked for, so
    // this is S_OK where the request for 10 gave S_FALSE.
    EXPECT_EQ(got.Result, S_OK);
    EXPECT_EQ(got.Ids, (std::vector<std::string>{"B", "Text", "ReadOnly", "A", "Polled"}));
    // The enumerator keeps the group alive after the client let it go.
    group.Reset();
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(NextItems(*clone, 1).Ids, std::vector<std::string>{"B"});
}

TEST_F(ItemMgtTest, SetDatatypesMakesTheNextTickReportTheNewType)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A"});
    auto sink = Advise(group);
    // Takes the first notice after advising and then clears it, so the next one received is due to
    // the type change.
    ASSERT_EQ(sink->WaitFor(1).size(), 1u);
    sink->Clear();
    ItemServer.Set("A", 2.5); // no update: the new type's refresh reads it
    const VARTYPE text = VT_BSTR, dispatch = VT_DISPATCH;
    const auto [refused, refusedErrors] =
        PerItem(1, [&](HRESULT** e) { return group->SetDatatypes(1, added.Handles.data(), &dispatch, e); });
    EXPECT_EQ(refusedErrors, std::vector<HRESULT>{OPC_E_BADTYPE});
    const auto [hr, errors] =
        PerItem(1, [&](HRESULT** e) { return group->SetDatatypes(1, added.Handles.data(), &text, e); });
    EXPECT_EQ(hr, S_OK);
    Impl(group).UpdateTick();
    const std::vector<TReceivedChange> got = sink->WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    // One value proves two things: 2.5 was read afresh, and it was converted to text.
    EXPECT_EQ(got[0].Items.at(0).Value, Variant("2.5"));

    // Client handles changed are what the next notice carries.
    const OPCHANDLE client = 99;
    PerItem(1, [&](HRESULT** e) { return group->SetClientHandles(1, added.Handles.data(), &client, e); });
    // Without this, Changes()[0] would still be the notice carrying "2.5" and the old client
    // handle.
    sink->Clear();
    ItemServer.Fire("A", 3.0);
    Impl(group).UpdateTick();
    ASSERT_EQ(sink->WaitFor(1).size(), 1u);
    EXPECT_EQ(sink->Changes()[0].Items.at(0).Client, 99u);
}

// A group takes as many items as it holds at most in one call; one more
// is refused, alone.
TEST_F(ItemMgtTest, AGroupsMostItemsInOneCallAndNotOneMore)
{
    constexpr uint32_t kCount = TGroupImpl::kMaxItemsPerGroup;
    std::vector<std::string> ids;
    ids.reserve(kCount);
    // The IDs all differ, so the server's item list is expected to grow by one entry for each
    // item.
    for (uint32_t i = 0; i < kCount; ++i)
        ids.push_back("bulk." + std::to_string(i));
    auto group = AddGroup("bulk");
    const TAdded added = AddItems(*group, ids);
    ASSERT_EQ(added.Result, S_OK);
    EXPECT_EQ(Impl(group).ItemCount(), kCount);
    EXPECT_EQ(ServerItemList().Count(), kCount);
    // Both IDs are valid in the other tests, so the refusal comes from the full group; it lands in
    // each slot and leaves the count unchanged.
    const TAdded more = AddItems(*group, {"A", "B"});
    EXPECT_EQ(more.Result, S_FALSE);
    EXPECT_EQ(more.Errors, (std::vector<HRESULT>{E_OUTOFMEMORY, E_OUTOFMEMORY}));
    EXPECT_EQ(Impl(group).ItemCount(), kCount);
    // S_OK needs every handle to be distinct and live, since a repeated one would fail in its
    // slot; afterwards neither the group nor the server's list may hold leftovers.
    const auto [hr, errors] = PerItem(kCount, [&](HRESULT** e) { return group->RemoveItems(kCount, added.Handles.data(), e); });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(Impl(group).ItemCount(), 0u);
    EXPECT_EQ(ServerItemList().Count(), 0u);
}

} // namespace quarn::test
