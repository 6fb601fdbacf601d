// Item properties and reads and writes by item ID on the server object.
#include "ListItemServer.h"

namespace quarn::test {
namespace {

// The three items differ in what the tests need: Dev.Flow is writable and has the one description,
// Dev.Level is read-only, and Dev.Count is a writable 16-bit integer that a large number
// overflows. Their shared prefix makes them leaves of one branch, Dev, when they are browsed.
class ItemPropertiesTest : public ListItemServerFixture {
protected:
    ItemPropertiesTest()
    {
        ItemServer.Items = {{"Dev.Flow", OPC_READABLE | OPC_WRITEABLE, VT_R8, false, Variant(12.5), "Расход"},
                            {"Dev.Level", OPC_READABLE, VT_R4, false, Variant(3.0f), ""},
                            {"Dev.Count", OPC_READABLE | OPC_WRITEABLE, VT_I2, false, Variant(short(7)), ""}};
    }
};

// The three arrays run in parallel: index i in ids, descriptions and types means the same
// property. An unknown item fails the call itself, since there is no per-property error list here.
TEST_F(ItemPropertiesTest, TheSevenStandardPropertiesAreOfferedWithTheirTypes)
{
    auto properties = Connect<IOPCItemProperties>();
    uint32_t count = 0;
    uint32_t* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    VARTYPE* types = nullptr;
    ASSERT_EQ(properties->QueryAvailableProperties(W("Dev.Flow").c_str(), &count, &ids, &descriptions, &types), S_OK);
    ASSERT_EQ(count, 7u);
    const std::vector<uint32_t> expectedIds{1, 2, 3, 4, 5, 6, 101};
    // Property 2 is announced in the item's canonical type.
    const std::vector<VARTYPE> expectedTypes{VT_I2, VT_R8, VT_I2, VT_DATE, VT_I4, VT_R4, 31};
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), expectedIds);
    EXPECT_EQ(std::vector<VARTYPE>(types, types + count), expectedTypes);
    EXPECT_EQ(WideStringToUtf8(descriptions[0]), "Item Canonical Data Type");
    EXPECT_EQ(WideStringToUtf8(descriptions[6]), "Item Description");
    // Each description is an allocation of its own, so the strings go before the array that holds
    // their pointers.
    for (uint32_t i = 0; i < count; ++i)
        CoTaskMemFree(descriptions[i]);
    CoTaskMemFree(ids);
    CoTaskMemFree(descriptions);
    CoTaskMemFree(types);
    EXPECT_EQ(properties->QueryAvailableProperties(W("Dev.None").c_str(), &count, &ids, &descriptions, &types),
              OPC_E_INVALIDITEMID);
}

// Nine IDs are asked for and two, 99 and 8, are unknown. The call then gives S_FALSE, the seven
// known properties still carry values, and the bad IDs are marked in their own slots of errors.
TEST_F(ItemPropertiesTest, PropertyValuesComeFromTheItemAndUnknownIdsFailAlone)
{
    auto properties = Connect<IOPCItemProperties>();
    // A fixed clock makes the expected date of property 4 computable.
    ItemServer.Now = FILETIME::FromValue(133'000'000'000'000'000ull);
    const std::vector<uint32_t> ids{1, 2, 3, 4, 5, 6, 101, 99, 8};
    Variant* values = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(properties->GetItemProperties(W("Dev.Flow").c_str(), static_cast<uint32_t>(ids.size()), ids.data(),
                                            &values, &errors),
              S_FALSE);
    EXPECT_EQ(values[0].VType(), VT_I2);
    // The value of property 1 is itself a type code: VT_R8, the item's type, carried in a VT_I2.
    EXPECT_EQ(values[0].ChangeType(VT_I4).AsInt64(), VT_R8);
    EXPECT_DOUBLE_EQ(values[1].ChangeType(VT_R8).AsDouble(), 12.5);
    // 0xC0 is the quality that TListItemServer::GetItemValue reports for every item.
    EXPECT_EQ(values[2].ChangeType(VT_I4).AsInt64(), 0xC0);
    // The time of the call, in UTC as it is.
    EXPECT_EQ(values[3].VType(), VT_DATE);
    // FILETIME counts 100 ns ticks from 1601, and a day has 864,000,000,000 of them. 133e15 ticks
    // are about 153935.185 days; less the 109205 days up to the DATE epoch of 1899-12-30, that
    // gives about 44730.185. The tolerance of 1e-6 days is under a tenth of a second.
    EXPECT_NEAR(values[3].AsDouble(), 133'000'000'000'000'000.0 / 864'000'000'000.0 - 109205.0, 1e-6);
    // OPC_READABLE is 1 and OPC_WRITEABLE is 2, so an item with both rights gives 3.
    EXPECT_EQ(values[4].ChangeType(VT_I4).AsInt64(), 3);
    EXPECT_EQ(values[5].VType(), VT_R4);
    EXPECT_DOUBLE_EQ(values[5].ChangeType(VT_R8).AsDouble(), 20.0);
    EXPECT_EQ(values[6].VType(), VT_BSTR);
    EXPECT_EQ(VarToStr(values[6]), "Расход");
    const std::vector<HRESULT> expectedErrors{S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, OPC_E_INVALID_PID,
                                              OPC_E_INVALID_PID};
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + ids.size()), expectedErrors);
    FreeTaskMemRecords(values, static_cast<uint32_t>(ids.size()));
    CoTaskMemFree(errors);
    // An empty ID list is refused even for a known item and a pointer that is not null.
    EXPECT_EQ(properties->GetItemProperties(W("Dev.Flow").c_str(), 0, ids.data(), &values, &errors), E_INVALIDARG);
}

// No slot gets an item ID, but the reason differs: 2 and 6 give OPC_E_INVALID_PID, while 101 and 7
// give E_FAIL, although 101 is an offered property and 7 is not. An unknown item fails the whole
// call instead.
TEST_F(ItemPropertiesTest, NoPropertyHasAnItemIdOfItsOwn)
{
    auto properties = Connect<IOPCItemProperties>();
    const uint32_t ids[] = {2, 101, 6, 7};
    LPWSTR* newIds = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(properties->LookupItemIDs(W("Dev.Flow").c_str(), 4, ids, &newIds, &errors), S_FALSE);
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + 4),
              (std::vector<HRESULT>{OPC_E_INVALID_PID, E_FAIL, OPC_E_INVALID_PID, E_FAIL}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(newIds[i], nullptr);
    CoTaskMemFree(newIds);
    CoTaskMemFree(errors);
    EXPECT_EQ(properties->LookupItemIDs(W("Dev.None").c_str(), 4, ids, &newIds, &errors), OPC_E_INVALIDITEMID);
}

// Errors sit on three levels: the call, the set of an item and the single property. One bad
// property ID turns the first two into S_FALSE and keeps its slot in the set, so the results still
// line up with the IDs asked for.
TEST_F(ItemPropertiesTest, GetPropertiesGivesOneSetPerItemAndBrowseAttachesThemToLeaves)
{
    auto browse = Connect<IOPCBrowse>();
    LPCWSTR items[] = {u"Dev.Flow", u"Dev.Level"};
    const uint32_t ids[] = {5, 77};
    OPCITEMPROPERTIES* sets = nullptr;
    ASSERT_EQ(browse->GetProperties(2, items, true, 2, ids, &sets), S_FALSE);
    EXPECT_EQ(sets[0].hrErrorID, S_FALSE);
    ASSERT_EQ(sets[1].dwNumProperties, 2u);
    // Dev.Level is read-only, so property 5 holds the readable bit alone.
    EXPECT_EQ(sets[1].pItemProperties[0].vValue.ChangeType(VT_I4).AsInt64(), OPC_READABLE);
    EXPECT_EQ(sets[1].pItemProperties[1].hrErrorID, OPC_E_INVALID_PID);
    FreeItemPropertySets(sets, 2);
    // A count of zero with no ID array asks for all properties, here without their values.
    ASSERT_EQ(browse->GetProperties(1, items, false, 0, nullptr, &sets), S_OK);
    EXPECT_EQ(sets[0].dwNumProperties, 7u);
    EXPECT_TRUE(sets[0].pItemProperties[1].vValue.IsEmpty()); // no values asked for
    FreeItemPropertySets(sets, 1);
    LPCWSTR withUnknown[] = {u"Dev.Flow", u"Dev.None"};
    // Unlike a bad property ID, one unknown item fails the whole call, and Dev.Flow gets no set
    // either. The call must also clear sets, which still holds the pointer freed just above.
    EXPECT_EQ(browse->GetProperties(2, withUnknown, true, 0, nullptr, &sets), OPC_E_INVALIDITEMID);
    EXPECT_EQ(sets, nullptr);

    LPWSTR point = nullptr;
    bool more = false;
    uint32_t count = 0;
    OPCBROWSEELEMENT* elements = nullptr;
    ASSERT_EQ(browse->Browse(u"Dev", &point, 0, OPC_BROWSE_FILTER_ALL, nullptr, nullptr, true, true, 0, nullptr, &more,
                             &count, &elements),
              S_OK);
    ASSERT_EQ(count, 3u);
    // Flow is listed first in Items but comes second here: the elements follow their names, Count,
    // Flow, Level, and not the order of the list.
    EXPECT_EQ(WideStringToUtf8(elements[1].szName), "Flow");
    ASSERT_EQ(elements[1].ItemProperties.dwNumProperties, 7u);
    EXPECT_DOUBLE_EQ(elements[1].ItemProperties.pItemProperties[1].vValue.ChangeType(VT_R8).AsDouble(), 12.5);
    FreeBrowseElements(elements, count);
    // The continuation point goes in as well as out. It is freed and set to null, so that the next
    // Browse starts afresh and is not handed a freed pointer.
    CoTaskMemFree(std::exchange(point, nullptr));
    ASSERT_EQ(browse->Browse(u"", &point, 0, OPC_BROWSE_FILTER_ALL, nullptr, nullptr, true, true, 0, nullptr, &more,
                             &count, &elements),
              S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(elements[0].dwFlagValue, OPC_BROWSE_HASCHILDREN);
    // Dev is only a branch and has no item behind it. Browse still succeeds, and the element's
    // property set carries the error and no properties.
    EXPECT_EQ(elements[0].ItemProperties.hrErrorID, OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(elements[0].ItemProperties.dwNumProperties, 0u);
    FreeBrowseElements(elements, count);
    CoTaskMemFree(point);
}

// Read answers item by item: the unknown ID in the middle gets its own error and quality 0, while
// its neighbours on both sides are read as usual. Only an empty request is refused as a whole.
TEST_F(ItemPropertiesTest, ItemReadsGiveValuesAndAnErrorPerUnknownItem)
{
    auto io = Connect<IOPCItemIO>();
    LPCWSTR ids[] = {u"Dev.Count", u"Dev.None", u"Dev.Flow"};
    const uint32_t ages[] = {0, 0, 1000};
    Variant* values = nullptr;
    uint16_t* qualities = nullptr;
    FILETIME* stamps = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(3, ids, ages, &values, &qualities, &stamps, &errors), S_FALSE);
    EXPECT_EQ(values[0].ChangeType(VT_I4).AsInt64(), 7);
    EXPECT_EQ(qualities[0], 0xC0);
    EXPECT_FALSE(stamps[0].IsZero());
    EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID);
    EXPECT_EQ(qualities[1], 0);
    EXPECT_DOUBLE_EQ(values[2].ChangeType(VT_R8).AsDouble(), 12.5);
    FreeTaskMemRecords(values, 3);
    CoTaskMemFree(qualities);
    CoTaskMemFree(stamps);
    CoTaskMemFree(errors);
    EXPECT_EQ(io->Read(0, ids, ages, &values, &qualities, &stamps, &errors), E_INVALIDARG);
}

// Rights and type are checked before the write path: a refused item never reaches it.
TEST_F(ItemPropertiesTest, WritesCheckRightsAndConvertToTheCanonicalTypeBeforeAnythingIsWritten)
{
    auto io = Connect<IOPCItemIO>();
    struct {
        const char16_t* Id;
        Variant Value;
        HRESULT Error;
    } const cases[] = {
        {u"Dev.Flow", Variant("25"), S_OK}, // a text for a number
        {u"Dev.Level", Variant(1.0), OPC_E_BADRIGHTS}, // read-only
        {u"Dev.None", Variant(1.0), OPC_E_UNKNOWNITEMID},
        {u"Dev.Count", Variant(), OPC_E_BADTYPE},  // VT_EMPTY
        {u"Dev.Count", Variant("много"), DISP_E_TYPEMISMATCH}, // the conversion's code, as through a group
        {u"Dev.Count", Variant(100000), DISP_E_OVERFLOW},
        {u"Dev.Count", Variant(int(9)), S_OK},
    };
    std::vector<LPCWSTR> ids;
    std::vector<OPCITEMVQT> vqts;
    for (const auto& c : cases) {
        ids.push_back(c.Id);
        OPCITEMVQT vqt;
        vqt.vDataValue = c.Value;
        vqts.push_back(vqt);
    }
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->WriteVQT(static_cast<uint32_t>(ids.size()), ids.data(), vqts.data(), &errors), S_FALSE);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(errors[i], cases[i].Error) << i;
    CoTaskMemFree(errors);
    // Only the two S_OK cases arrive, in request order and already converted: the text "25" as the
    // VT_R8 25.0, and the int 9 as a VT_I2.
    ASSERT_EQ(ItemServer.Written.size(), 2u);
    EXPECT_EQ(ItemServer.Written[0].first, "Dev.Flow");
    EXPECT_EQ(ItemServer.Written[0].second.VType(), VT_R8);
    EXPECT_DOUBLE_EQ(ItemServer.Written[0].second.AsDouble(), 25.0);
    EXPECT_EQ(ItemServer.Written[1].first, "Dev.Count");
    EXPECT_EQ(ItemServer.Written[1].second.VType(), VT_I2);
}

} // namespace
} // namespace quarn::test
