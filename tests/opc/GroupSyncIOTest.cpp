/*
 * Checks the synchronous reads and writes of a group, item by item, against the fixture's fake
 * item server. The read tests rest on one difference: Fire sends an update that reaches the
 * group's cache, while Set changes the tag's value silently, so a cache read and a device read
 * give different values. Writes are judged by ItemServer.Written, which records what got past the
 * group's checks. Calls answer with one overall code and an error per item: S_FALSE when some
 * items failed, E_INVALIDARG with nulled arrays when the call is refused as a whole.
 */
#include "GroupFixture.h"

#include "opc/interfaces/OpcDaBrowse.h"
#include "opc/interfaces/OpcDaGroupIO3.h"
#include "platform/opc/OpcConstants.h"

namespace quarn::test {

namespace {

// Outcome of one read in vectors that outlive the task memory. States and Errors run parallel to
// the handles asked for, and both stay empty when the call was refused.
struct TReadResult {
    HRESULT Result = E_FAIL;
    std::vector<OPCITEMSTATE> States;
    std::vector<HRESULT> Errors;
};

// Runs one read, copies the returned arrays and frees them, so that tests can use the result
// without owning task memory.
TReadResult SyncRead(IOPCSyncIO& io, OPCDATASOURCE source, const std::vector<OPCHANDLE>& handles)
{
    TReadResult got;
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    got.Result = io.Read(source, static_cast<uint32_t>(handles.size()), handles.data(), &states, &errors);
    // A refused read gives no arrays; the test on states keeps the loop from touching them.
    for (size_t i = 0; states && i < handles.size(); ++i) {
        got.States.push_back(states[i]);
        got.Errors.push_back(errors[i]);
    }
    // Checked on every read made through here: the arrays are missing exactly when the call
    // failed. S_FALSE counts as success and must bring them.
    EXPECT_EQ(states == nullptr, FAILED(got.Result));
    FreeTaskMemRecords(states, static_cast<uint32_t>(handles.size()));
    CoTaskMemFree(errors);
    return got;
}

} // namespace

// Adds a tag that can be written but not read, which the read tests use to provoke
// OPC_E_BADRIGHTS.
class GroupSyncIOTest : public GroupFixture {
protected:
    GroupSyncIOTest()
    {
        TFakeTag writeOnly;
        writeOnly.Rights = OPC_WRITEABLE;
        ItemServer.AddTag("WriteOnly", writeOnly);
    }
};

// Errors belong to single items: a bad handle or missing read right spoils its own entry, and the
// others are still answered.
TEST_F(GroupSyncIOTest, ReadTakesTheCacheOrTheCurrentValueItemByItem)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "B"});
    const TAdded writeOnly = AddItems(*group, {"WriteOnly"}, false);
    ASSERT_EQ(added.Result, S_OK);
    ASSERT_EQ(writeOnly.Result, S_OK);
    const OPCHANDLE a = added.Handles[0], b = added.Handles[1];
    auto io = group.As<IOPCSyncIO>();
    ASSERT_TRUE(io);

    // Leaves 5.0 in the cache and 7.0 in the tag, so the value read tells which source was used.
    ItemServer.Fire("A", 5.0);
    ItemServer.Set("A", 7.0); // no update announces it: only a device read sees it

    // The same handle stands first and last, with two failing entries between: results keep the
    // order of the request, and a repeated handle is answered twice.
    TReadResult cache = SyncRead(*io, OPC_DS_CACHE, {a, 0xDEAD, writeOnly.Handles[0], a});
    EXPECT_EQ(cache.Result, S_FALSE);
    EXPECT_EQ(cache.Errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE, OPC_E_BADRIGHTS, S_OK}));
    EXPECT_EQ(cache.States[0].hClient, 1u);
    EXPECT_EQ(cache.States[0].vDataValue, Variant(5.0));
    EXPECT_EQ(cache.States[0].wQuality, 192);
    EXPECT_FALSE(cache.States[0].ftTimeStamp.IsZero());
    EXPECT_EQ(cache.States[1].hClient, 0u) << "a failed item's record stays zeroed";
    EXPECT_TRUE(cache.States[1].vDataValue.IsEmpty());

    TReadResult device = SyncRead(*io, OPC_DS_DEVICE, {a, b});
    EXPECT_EQ(device.Result, S_OK);
    EXPECT_EQ(device.States[0].vDataValue, Variant(7.0));
    EXPECT_EQ(device.States[1].hClient, 2u);
    // The device read refreshed the cache the next cache read gives.
    EXPECT_EQ(SyncRead(*io, OPC_DS_CACHE, {a}).States[0].vDataValue, Variant(7.0));

    // Refused as a whole.
    for (const auto& [source, handles] : std::vector<std::pair<uint32_t, std::vector<OPCHANDLE>>>{
             {3, {a}}, {0, {a}}, {OPC_DS_CACHE, {}}}) {
        // The pointers start out as a non-null dummy that is not dereferenced, so finding null
        // afterwards proves that the refused call cleared them. The rows cover two unknown sources
        // and an empty handle list.
        OPCITEMSTATE* states = reinterpret_cast<OPCITEMSTATE*>(1);
        HRESULT* errors = reinterpret_cast<HRESULT*>(1);
        EXPECT_EQ(io->Read(static_cast<OPCDATASOURCE>(source), static_cast<uint32_t>(handles.size()), handles.data(),
                           &states, &errors),
                  E_INVALIDARG);
        EXPECT_EQ(states, nullptr);
        EXPECT_EQ(errors, nullptr);
    }
}

// Inactivity changes the quality a cache read reports, not the value: the last cached one is still
// given. A device read pays no heed to it.
TEST_F(GroupSyncIOTest, CacheReadOfAnInactiveItemOrGroupIsOutOfService)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "B"});
    ItemServer.Fire("A", 3.0);
    ItemServer.Fire("B", 4.0);
    auto io = group.As<IOPCSyncIO>();
    // Only B is switched off; A stays active and serves as the comparison until the whole group
    // goes inactive.
    auto items = PerItem(1, [&](HRESULT** e) { return group->SetActiveState(1, &added.Handles[1], false, e); });
    ASSERT_EQ(items.first, S_OK);

    TReadResult got = SyncRead(*io, OPC_DS_CACHE, added.Handles);
    EXPECT_EQ(got.States[0].wQuality, 192);
    EXPECT_EQ(got.States[1].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    EXPECT_EQ(got.States[1].vDataValue, Variant(4.0)) << "the last cached value";
    EXPECT_EQ(SyncRead(*io, OPC_DS_DEVICE, added.Handles).States[1].wQuality, 192) << "a device read is current";

    const bool inactive = false;
    ASSERT_EQ(group.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &inactive, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    got = SyncRead(*io, OPC_DS_CACHE, added.Handles);
    // A itself is still active, but its group is not, and that is enough for out of service.
    EXPECT_EQ(got.States[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    EXPECT_EQ(got.States[0].vDataValue, Variant(3.0));
}

// The group checks handle, rights and value, and converts the value to the tag's own type, before
// the item server sees anything. An item that fails a check gets its error there, and the rest are
// still written.
TEST_F(GroupSyncIOTest, WriteChecksEachItemAndHandsOnlyTheGoodOnesToTheItemServer)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "ReadOnly", "B", "Text", "bulk.3"});
    ASSERT_EQ(added.Result, S_OK);
    // Makes the fake refuse this tag, so that an error from below the group's own checks can be
    // told from one of theirs.
    ItemServer.WriteErrors["bulk.3"] = E_FAIL; // the device could not write it
    auto io = group.As<IOPCSyncIO>();

    // Each row gives one item of a single Write call with the error expected in its place. B
    // appears twice, so both of its refusals, no value and a text that is no number, are seen side
    // by side.
    const struct {
        OPCHANDLE Handle;
        Variant Value;
        HRESULT Error;
    } cases[] = {
        {added.Handles[0], Variant("2.5"), S_OK},            // converted to the canonical VT_R8
        {added.Handles[1], Variant(1.0), OPC_E_BADRIGHTS},    // read-only: never reaches a device
        {added.Handles[2], Variant(), OPC_E_BADTYPE},         // nothing to write
        {added.Handles[2], Variant("abc"), DISP_E_TYPEMISMATCH},
        {0xDEAD, Variant(1.0), OPC_E_INVALIDHANDLE},
        {added.Handles[3], Variant(12), S_OK},                // a number for a text tag
        {added.Handles[4], Variant(9), E_FAIL},               // the item server's own result
    };
    std::vector<OPCHANDLE> handles;
    std::vector<Variant> values;
    std::vector<HRESULT> expected;
    // Write takes parallel arrays, so the rows are split up in order and entry i of each vector
    // belongs to the same row.
    for (const auto& c : cases) {
        handles.push_back(c.Handle);
        values.push_back(c.Value);
        expected.push_back(c.Error);
    }
    const auto [hr, errors] = PerItem(handles.size(), [&](HRESULT** e) {
        return io->Write(static_cast<uint32_t>(handles.size()), handles.data(), values.data(), e);
    });
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(errors, expected);
    // Of seven entries four are refused by the checks, which leaves A, Text and bulk.3. The last
    // one counts although its write fails, because it did reach the item server.
    ASSERT_EQ(ItemServer.Written.size(), 3u) << "only the items that passed the checks";
    EXPECT_EQ(ItemServer.Written[0].first, "A");
    EXPECT_EQ(ItemServer.Written[0].second.VType(), VT_R8);
    EXPECT_EQ(ItemServer.Written[0].second, Variant(2.5));
    EXPECT_EQ(ItemServer.Written[1].first, "Text");
    // The number 12 arrives as the text "12", converted to the type of the tag.
    EXPECT_EQ(ItemServer.Written[1].second, Variant("12"));
    EXPECT_EQ(ItemServer.Written[2].first, "bulk.3");

    // All good: S_OK, and a device read shows the new value.
    const Variant value(8.0);
    const auto ok = PerItem(1, [&](HRESULT** e) { return io->Write(1, &added.Handles[0], &value, e); });
    EXPECT_EQ(ok.first, S_OK);
    EXPECT_EQ(ok.second, std::vector<HRESULT>{S_OK});
    // Read from the device, so that the value comes from the tag the write went to.
    EXPECT_EQ(SyncRead(*io, OPC_DS_DEVICE, {added.Handles[0]}).States[0].vDataValue, Variant(8.0));

    HRESULT* none = reinterpret_cast<HRESULT*>(1);
    // The handles and values are valid here; the count of zero alone causes the refusal.
    EXPECT_EQ(io->Write(0, handles.data(), values.data(), &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(io->Write(1, handles.data(), nullptr, &none), E_INVALIDARG);
}

// The age limit, in milliseconds, is given per item and decides for each one whether its cached
// value will do or the current one is fetched.
TEST_F(GroupSyncIOTest, ReadMaxAgeTakesTheCacheOnlyWhileItIsYoungEnough)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "B"});
    const TAdded writeOnly = AddItems(*group, {"WriteOnly"}, false);
    ASSERT_EQ(added.Result, S_OK);
    ASSERT_EQ(writeOnly.Result, S_OK);
    const OPCHANDLE a = added.Handles[0], b = added.Handles[1];
    auto io = group.As<IOPCSyncIO2>();
    ASSERT_TRUE(io);
    ASSERT_TRUE(group.As<IOPCSyncIO>()) << "the older interface stays offered";

    // A's cache is fresh, B's ten seconds old; neither shows the value the
    // tags hold now.
    ItemServer.Fire("A", 5.0);
    // FILETIME counts steps of 100 ns, so 10'000'000 make a second and ten times that puts B's
    // stamp ten seconds back.
    ItemServer.Fire("B", 4.0, 192, FILETIME::FromValue(FileTimeNow().Value() - 10 * 10'000'000ull));
    ItemServer.Set("A", 7.0);
    ItemServer.Set("B", 9.0);
    // B inactive: a maximum-age read does not care.
    ASSERT_EQ(PerItem(1, [&](HRESULT** e) { return group->SetActiveState(1, &b, false, e); }).first, S_OK);

    // B's age of about 10'000 ms is below the limit of 60'000 and above that of 1'000, so the same
    // item gives 4.0 from the cache and 9.0 from the tag. For each item the rows that expect the
    // cached value come before the one that fetches the current value, since a fetch may renew the
    // cache.
    const struct {
        OPCHANDLE Handle;
        uint32_t MaxAge;
        Variant Value;
        HRESULT Error;
    } cases[] = {
        {a, 60'000, Variant(5.0), S_OK},      // young cache
        {a, 0, Variant(7.0), S_OK},           // 0: always the current value
        {b, 60'000, Variant(4.0), S_OK},      // ten seconds is young enough for a minute
        {b, 0xFFFFFFFF, Variant(4.0), S_OK},  // any cache will do
        {b, 1'000, Variant(9.0), S_OK},       // ... but ten seconds is too old for one
        {0xDEAD, 0, Variant(), OPC_E_INVALIDHANDLE},
        {writeOnly.Handles[0], 0, Variant(), OPC_E_BADRIGHTS},
    };
    std::vector<OPCHANDLE> handles;
    std::vector<uint32_t> ages;
    for (const auto& c : cases) {
        handles.push_back(c.Handle);
        ages.push_back(c.MaxAge);
    }
    const auto count = static_cast<uint32_t>(handles.size());
    Variant* values = nullptr;
    uint16_t* qualities = nullptr;
    FILETIME* stamps = nullptr;
    HRESULT* errors = nullptr;
    // Two of the seven rows fail, hence S_FALSE; all four arrays still come back with an entry for
    // every row.
    ASSERT_EQ(io->ReadMaxAge(count, handles.data(), ages.data(), &values, &qualities, &stamps, &errors), S_FALSE);
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i], cases[i].Error);
        EXPECT_EQ(values[i], cases[i].Value);
        // B is inactive and still reports 192, unlike in a plain cache read. A failed row keeps
        // quality 0 and a zero stamp.
        EXPECT_EQ(qualities[i], SUCCEEDED(cases[i].Error) ? 192 : 0) << "never out of service";
        EXPECT_EQ(stamps[i].IsZero(), FAILED(cases[i].Error));
    }
    // The values are freed with their count, as the records in SyncRead are; the other three
    // arrays hold plain data and need just the block released.
    FreeTaskMemRecords(values, count);
    CoTaskMemFree(qualities);
    CoTaskMemFree(stamps);
    CoTaskMemFree(errors);

    values = reinterpret_cast<Variant*>(1);
    errors = reinterpret_cast<HRESULT*>(1);
    // Handles and count are fine, but the array of ages is missing, and that refuses the whole
    // call.
    EXPECT_EQ(io->ReadMaxAge(1, &a, nullptr, &values, &qualities, &stamps, &errors), E_INVALIDARG);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(io->ReadMaxAge(0, &a, ages.data(), &values, &qualities, &stamps, &errors), E_INVALIDARG);
}

// WriteVQT goes through the same checks and conversion as Write, and gives the same error for the
// same kind of bad value.
TEST_F(GroupSyncIOTest, WriteVQTWritesTheValueOnlyThroughTheWriteChecks)
{
    auto group = AddGroup("g");
    const TAdded added = AddItems(*group, {"A", "ReadOnly", "B", "Text"});
    auto io = group.As<IOPCSyncIO2>();

    // Entry i goes with handle i: A gets a text that converts, ReadOnly a valid number it may not
    // take, B a text that is no number, and Text an empty value.
    std::vector<OPCITEMVQT> vqts(4);
    vqts[0].vDataValue = Variant("2.5");
    vqts[0].bQualitySpecified = true; // given, not written, no error
    vqts[0].wQuality = 0;
    vqts[0].bTimeStampSpecified = true;
    vqts[0].ftTimeStamp = FILETIME::FromValue(1);
    vqts[1].vDataValue = Variant(1.0);
    vqts[2].vDataValue = Variant("abc");
    vqts[3].vDataValue = Variant();
    const auto [hr, errors] =
        PerItem(4, [&](HRESULT** e) { return io->WriteVQT(4, added.Handles.data(), vqts.data(), e); });
    // The three refused entries make the overall result S_FALSE; the quality and time stamp given
    // for A do not count as an error.
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS, DISP_E_TYPEMISMATCH, OPC_E_BADTYPE}));
    ASSERT_EQ(ItemServer.Written.size(), 1u) << "only the item that passed the checks";
    EXPECT_EQ(ItemServer.Written[0].first, "A");
    // The text "2.5" arrives as the double 2.5, which shows that the conversion was done before
    // the hand-over.
    EXPECT_EQ(ItemServer.Written[0].second.VType(), VT_R8);
    EXPECT_EQ(ItemServer.Written[0].second, Variant(2.5));

    HRESULT* none = reinterpret_cast<HRESULT*>(1);
    EXPECT_EQ(io->WriteVQT(1, added.Handles.data(), nullptr, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

} // namespace quarn::test
