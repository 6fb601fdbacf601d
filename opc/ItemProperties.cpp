// Item properties: the property sets, IOPCItemProperties and the
// GetProperties call of IOPCBrowse.
#include "opc/ItemProperties.h"

#include "opc/OpcChecks.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcMemory.h"
#include "opc/ServerImpl.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"

#include <array>
#include <optional>

namespace quarn {

namespace {

// Type is the type announced to the client; the switch in GetItemPropertySet builds the value
// itself, so the two must be kept in step.
struct TStandardProperty {
    uint32_t Id;
    const char* Description;
    VARTYPE Type;
};

// VT_LPWSTR for the description, as clients expect, though its value is a string.
constexpr VARTYPE VT_LPWSTR = 31;

// The order here is the order of the answer when a client asks for all properties. A new row also
// needs its own case in GetItemPropertySet, whose default branch delivers the item's description.
constexpr std::array<TStandardProperty, 7> kStandardProperties{{
    {1, "Item Canonical Data Type", VT_I2},
    {2, "Item Value", VT_VARIANT},
    {3, "Item Quality", VT_I2},
    {4, "Item Timestamp", VT_DATE},
    {5, "Item Access Rights", VT_I4},
    {6, "Server Scan Rate", VT_R4},
    {101, "Item Description", VT_LPWSTR},
}};

// The pointer leads into the constant table, so it stays valid and is not to be freed; nullptr
// means the ID is not a standard one.
const TStandardProperty* FindStandard(uint32_t id)
{
    for (const TStandardProperty& p : kStandardProperties)
        if (p.Id == id)
            return &p;
    return nullptr;
}

// The item's value, quality and time stamp, fetched once per set.
struct TVQT {
    Variant Value;
    uint16_t Quality = 192;
    FILETIME TimeStamp;
};

std::string Utf8(LPCWSTR text) { return ClientText(text); }

// Days since 1899-12-30 of a UTC time, left in UTC.
TDateTime UtcDays(const FILETIME& time)
{
    // A FILETIME counts 100 ns steps from 1601, 864,000,000,000 to a day. For 1970-01-01 that
    // gives 134774 days, and less 109205 it is 25569, the date value of that day.
    constexpr double kDaysFrom1601To1899 = 109205.0;
    return static_cast<double>(time.Value()) / 864'000'000'000.0 - kDaysFrom1601To1899;
}

} // namespace

// The item is looked up before anything is allocated, so an unknown one leaves Set untouched.
// After a normal return the caller owns the set's memory and must release it or hand it on; after
// an exception from the loop it has already been cleared.
HRESULT GetItemPropertySet(TOpcItemServer& server, const std::string& itemId, bool returnValues, uint32_t count,
                           const uint32_t* propertyIds, OPCITEMPROPERTIES& set)
{
    TItemInfo info;
    const int32_t handle = server.GetExtendedItemInfo(itemId, info);
    // With a count of 0 propertyIds is not read and may be null, as QueryAvailableProperties
    // passes it.
    const uint32_t wanted = count == 0 ? static_cast<uint32_t>(kStandardProperties.size()) : count;
    OPCITEMPROPERTY* records = TaskMemRecords<OPCITEMPROPERTY>(wanted);
    if (!records)
        throw EOpcError(E_OUTOFMEMORY);
    // The set takes the array before the loop fills it, so that the handler below can release a
    // half-filled set.
    set.pItemProperties = records;
    set.dwNumProperties = wanted;
    set.hrErrorID = S_OK;
    std::optional<TVQT> vqt;
    try {
        for (uint32_t i = 0; i < wanted; ++i) {
            const uint32_t id = count == 0 ? kStandardProperties[i].Id : propertyIds[i];
            OPCITEMPROPERTY& record = records[i];
            record.dwPropertyID = id;
            const TStandardProperty* standard = FindStandard(id);
            // An unknown ID costs only its own record, which keeps no type, description or value;
            // the IDs after it are still answered.
            if (!standard) {
                record.hrErrorID = OPC_E_INVALID_PID;
                set.hrErrorID = S_FALSE;
                continue;
            }
            record.vtDataType = standard->Type;
            record.szDescription = TaskMemWideString(std::string_view(standard->Description));
            if (!record.szDescription)
                throw EOpcError(E_OUTOFMEMORY);
            if (!returnValues)
                continue;
            // Fetched when the first of these three IDs turns up and then reused, so value,
            // quality and time stamp in one set come from the same fetch. IDs 4, 2 cause one call,
            // IDs 1, 5 none.
            if ((id == 2 || id == 3 || id == 4) && !vqt) {
                vqt.emplace();
                server.GetItemVQT(handle, vqt->Value, vqt->Quality, vqt->TimeStamp);
            }
            switch (id) {
            case 1: record.vValue = Variant(static_cast<short>(info.DataType)); break;
            case 2: record.vValue = vqt->Value; break;
            case 3: record.vValue = Variant(static_cast<short>(vqt->Quality)); break;
            // The UTC time as it is, without conversion to local time.
            case 4: record.vValue = Variant::FromDateTime(UtcDays(vqt->TimeStamp)); break;
            case 5: record.vValue = Variant(static_cast<int>(info.AccessRights)); break;
            case 6: record.vValue = Variant(static_cast<float>(server.MinUpdateRate())); break;
            // Only 101 gets here, because IDs outside the table have left the loop pass above.
            default: record.vValue = Variant(info.Description); break;
            }
        }
    } catch (...) {
        ClearItemProperties(set);
        throw;
    }
    return set.hrErrorID == S_OK ? S_OK : S_FALSE;
}

// Takes a set without values and splits it into three parallel arrays that the client frees. The
// outputs are assigned only after every allocation has succeeded, so a failure leaves them null
// and the count 0.
HRESULT TServerImpl::QueryAvailableProperties(LPCWSTR itemId, uint32_t* count, uint32_t** propertyIds,
                                              LPWSTR** descriptions, VARTYPE** types)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!count || !propertyIds || !descriptions || !types)
        return E_INVALIDARG;
    *count = 0;
    *propertyIds = nullptr;
    *descriptions = nullptr;
    *types = nullptr;
    return OpcCall([&]() -> HRESULT {
        TOpcItemServer& server = GetItemServer();
        const std::string id = Utf8(itemId);
        OPCITEMPROPERTIES set;
        GetItemPropertySet(server, id, false, 0, nullptr, set);
        TItemInfo info;
        // Needed for the canonical type alone: the set announces property 2 as VT_VARIANT, while
        // this call reports the item's own type.
        server.GetExtendedItemInfo(id, info);
        const uint32_t n = set.dwNumProperties;
        auto* ids = static_cast<uint32_t*>(CoTaskMemAlloc(sizeof(uint32_t) * n));
        auto* texts = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * n));
        auto* vts = static_cast<VARTYPE*>(CoTaskMemAlloc(sizeof(VARTYPE) * n));
        // CoTaskMemFree accepts null, so all three can be released without finding out which
        // allocation failed.
        if (!ids || !texts || !vts) {
            CoTaskMemFree(ids);
            CoTaskMemFree(texts);
            CoTaskMemFree(vts);
            ClearItemProperties(set);
            return E_OUTOFMEMORY;
        }
        for (uint32_t i = 0; i < n; ++i) {
            OPCITEMPROPERTY& record = set.pItemProperties[i];
            ids[i] = record.dwPropertyID;
            // The value's own type is the item's canonical type.
            vts[i] = record.dwPropertyID == 2 ? info.DataType : record.vtDataType;
            // The string changes owner here; the null left in the record keeps ClearItemProperties
            // from freeing what the client is about to receive.
            texts[i] = std::exchange(record.szDescription, nullptr);
        }
        ClearItemProperties(set);
        *count = n;
        *propertyIds = ids;
        *descriptions = texts;
        *types = vts;
        return S_OK;
    });
}

// Reads one set with values and turns its records into two parallel arrays, in the order of
// propertyIds. An ID asked for twice is answered twice.
HRESULT TServerImpl::GetItemProperties(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, Variant** values,
                                       HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!values || !errors)
        return E_INVALIDARG;
    *values = nullptr;
    *errors = nullptr;
    // Here a count of 0 is refused, whereas in GetProperties it stands for all properties.
    if (count == 0 || !propertyIds)
        return E_INVALIDARG;
    return OpcCall([&]() -> HRESULT {
        OPCITEMPROPERTIES set;
        // Kept for the end of the call: S_FALSE tells the client to look through the error codes,
        // where each unknown ID has OPC_E_INVALID_PID.
        const HRESULT answer = GetItemPropertySet(GetItemServer(), Utf8(itemId), true, count, propertyIds, set);
        Variant* got = TaskMemRecords<Variant>(count);
        auto* codes = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * count));
        if (!got || !codes) {
            FreeTaskMemRecords(got, count);
            CoTaskMemFree(codes);
            ClearItemProperties(set);
            return E_OUTOFMEMORY;
        }
        for (uint32_t i = 0; i < count; ++i) {
            // Moved out before the set is cleared, so the value passes to the client's array
            // without a second copy.
            got[i] = std::move(set.pItemProperties[i].vValue);
            codes[i] = set.pItemProperties[i].hrErrorID;
        }
        ClearItemProperties(set);
        *values = got;
        *errors = codes;
        return answer;
    });
}

// The item is looked up only so that an unknown one fails the call; after that each property gets
// an error and the answer is S_FALSE.
HRESULT TServerImpl::LookupItemIDs(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, LPWSTR** newItemIds,
                                   HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!newItemIds || !errors)
        return E_INVALIDARG;
    *newItemIds = nullptr;
    *errors = nullptr;
    if (count == 0 || !propertyIds)
        return E_INVALIDARG;
    return OpcCall([&]() -> HRESULT {
        TItemInfo info;
        GetItemServer().GetExtendedItemInfo(Utf8(itemId), info);
        // Zeroed, so that the client finds a null item ID beside each error code.
        auto* ids = static_cast<LPWSTR*>(TaskMemAllocZero(sizeof(LPWSTR) * count));
        auto* codes = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * count));
        if (!codes) {
            CoTaskMemFree(ids);
            return E_OUTOFMEMORY;
        }
        // No property of an item is an item of its own.
        for (uint32_t i = 0; i < count; ++i)
            codes[i] = propertyIds[i] <= 6 ? OPC_E_INVALID_PID : E_FAIL;
        *newItemIds = ids;
        *errors = codes;
        return S_FALSE;
    });
}

// Builds one property set per item, in the order of itemIds, all with the same property list.
HRESULT TServerImpl::GetProperties(uint32_t count, LPCWSTR* itemIds, bool returnValues, uint32_t propertyCount,
                                   const uint32_t* propertyIds, OPCITEMPROPERTIES** sets)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!sets)
        return E_INVALIDARG;
    *sets = nullptr;
    // The property list may be missing only when its count is 0, which asks for all of them.
    if (count == 0 || !itemIds || (propertyCount > 0 && !propertyIds))
        return E_INVALIDARG;
    return OpcCall([&]() -> HRESULT {
        TOpcItemServer& server = GetItemServer();
        OPCITEMPROPERTIES* result = TaskMemRecords<OPCITEMPROPERTIES>(count);
        if (!result)
            return E_OUTOFMEMORY;
        HRESULT answer = S_OK;
        try {
            // The answer can only go from S_OK to S_FALSE, so one set with an unknown property
            // marks the whole call even if later sets are complete.
            for (uint32_t i = 0; i < count; ++i)
                if (GetItemPropertySet(server, Utf8(itemIds[i]), returnValues, propertyCount, propertyIds, result[i]) ==
                    S_FALSE)
                    answer = S_FALSE;
        } catch (...) {
            // The whole array goes, including the sets already filled for earlier items, since the
            // client receives nothing from a call that throws.
            FreeItemPropertySets(result, count);
            throw;
        }
        *sets = result;
        return answer;
    });
}

} // namespace quarn
