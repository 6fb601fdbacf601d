#pragma once
// The server object's interfaces for single items without a group:
// browsing the address space (IOPCBrowseServerAddressSpace, IOPCBrowse),
// item properties (IOPCItemProperties) and reads and writes by item ID
// (IOPCItemIO), with their records. Arrays and strings handed out are task
// memory; records holding values are freed with the Free functions below.
#include "opc/interfaces/OpcDa.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/com/Enumerators.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"

#include <cstdint>
#include <new>

namespace quarn {

enum OPCNAMESPACETYPE : uint32_t { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };
enum OPCBROWSEDIRECTION : uint32_t { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };
enum OPCBROWSETYPE : uint32_t { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };
enum OPCBROWSEFILTER : uint32_t {
    OPC_BROWSE_FILTER_ALL = 1,
    OPC_BROWSE_FILTER_BRANCHES = 2,
    OPC_BROWSE_FILTER_ITEMS = 3,
};
constexpr uint32_t OPC_BROWSE_HASCHILDREN = 1;
constexpr uint32_t OPC_BROWSE_ISITEM = 2;

struct OPCITEMPROPERTY {
    VARTYPE vtDataType = VT_EMPTY;
    uint32_t dwPropertyID = 0;
    LPWSTR szItemID = nullptr;
    LPWSTR szDescription = nullptr;
    Variant vValue;
    HRESULT hrErrorID = S_OK;
};

struct OPCITEMPROPERTIES {
    HRESULT hrErrorID = S_OK;
    uint32_t dwNumProperties = 0;
    OPCITEMPROPERTY* pItemProperties = nullptr;
};

struct OPCBROWSEELEMENT {
    LPWSTR szName = nullptr;
    LPWSTR szItemID = nullptr;
    uint32_t dwFlagValue = 0;
    OPCITEMPROPERTIES ItemProperties;
};

struct OPCITEMVQT {
    Variant vDataValue;
    bool bQualitySpecified = false;
    uint16_t wQuality = 0;
    bool bTimeStampSpecified = false;
    FILETIME ftTimeStamp;
};

// Count default-made records in task memory; nullptr when out of memory.
template <class T>
T* TaskMemRecords(uint32_t count) noexcept
{
    void* memory = CoTaskMemAlloc(sizeof(T) * (count ? count : 1));
    if (!memory)
        return nullptr;
    T* records = static_cast<T*>(memory);
    for (uint32_t i = 0; i < count; ++i)
        new (records + i) T();
    return records;
}

// Ends the records (their values) and frees the memory; nullptr is allowed.
template <class T>
void FreeTaskMemRecords(T* records, uint32_t count) noexcept
{
    if (!records)
        return;
    for (uint32_t i = 0; i < count; ++i)
        records[i].~T();
    CoTaskMemFree(records);
}

// The strings and records of a property set, the set itself stays.
inline void ClearItemProperties(OPCITEMPROPERTIES& set) noexcept
{
    for (uint32_t i = 0; set.pItemProperties && i < set.dwNumProperties; ++i) {
        CoTaskMemFree(set.pItemProperties[i].szItemID);
        CoTaskMemFree(set.pItemProperties[i].szDescription);
    }
    FreeTaskMemRecords(set.pItemProperties, set.dwNumProperties);
    set.pItemProperties = nullptr;
    set.dwNumProperties = 0;
}

inline void FreeItemPropertySets(OPCITEMPROPERTIES* sets, uint32_t count) noexcept
{
    for (uint32_t i = 0; sets && i < count; ++i)
        ClearItemProperties(sets[i]);
    FreeTaskMemRecords(sets, count);
}

inline void FreeBrowseElements(OPCBROWSEELEMENT* elements, uint32_t count) noexcept
{
    for (uint32_t i = 0; elements && i < count; ++i) {
        CoTaskMemFree(elements[i].szName);
        CoTaskMemFree(elements[i].szItemID);
        ClearItemProperties(elements[i].ItemProperties);
    }
    FreeTaskMemRecords(elements, count);
}

class IOPCBrowseServerAddressSpace : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A4F, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    virtual HRESULT QueryOrganization(OPCNAMESPACETYPE* type) = 0;
    virtual HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name) = 0;
    // S_FALSE with an empty enumerator when nothing passes.
    virtual HRESULT BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR mask, VARTYPE typeFilter, uint32_t accessFilter,
                                     IEnumString** names) = 0;
    virtual HRESULT GetItemID(LPCWSTR name, LPWSTR* itemId) = 0;
    virtual HRESULT BrowseAccessPaths(LPCWSTR itemId, IEnumString** paths) = 0;

protected:
    ~IOPCBrowseServerAddressSpace() = default;
};

class IOPCItemProperties : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A72, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    virtual HRESULT QueryAvailableProperties(LPCWSTR itemId, uint32_t* count, uint32_t** propertyIds,
                                             LPWSTR** descriptions, VARTYPE** types) = 0;
    // *Values: FreeTaskMemRecords(values, count).
    virtual HRESULT GetItemProperties(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, Variant** values,
                                      HRESULT** errors) = 0;
    virtual HRESULT LookupItemIDs(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, LPWSTR** newItemIds,
                                  HRESULT** errors) = 0;

protected:
    ~IOPCItemProperties() = default;
};

class IOPCBrowse : public IUnknown {
public:
    static constexpr TIID IID{0x39227004, 0xA18F, 0x4B57, {0x8B, 0x0A, 0x52, 0x35, 0x67, 0x0F, 0x44, 0x68}};

    // *Sets: FreeItemPropertySets(sets, count).
    virtual HRESULT GetProperties(uint32_t count, LPCWSTR* itemIds, bool returnValues, uint32_t propertyCount,
                                  const uint32_t* propertyIds, OPCITEMPROPERTIES** sets) = 0;
    // *ContinuationPoint goes in (may be null) and comes back as a new
    // task-memory string; *Elements: FreeBrowseElements(elements, count).
    virtual HRESULT Browse(LPCWSTR itemId, LPWSTR* continuationPoint, uint32_t maxElements, OPCBROWSEFILTER filter,
                           LPCWSTR elementNameFilter, LPCWSTR vendorFilter, bool returnAllProperties,
                           bool returnPropertyValues, uint32_t propertyCount, const uint32_t* propertyIds,
                           bool* moreElements, uint32_t* count, OPCBROWSEELEMENT** elements) = 0;

protected:
    ~IOPCBrowse() = default;
};

class IOPCItemIO : public IUnknown {
public:
    static constexpr TIID IID{0x85C0B427, 0x2893, 0x4CBC, {0xBD, 0x78, 0xE5, 0xFC, 0x51, 0x46, 0xF0, 0x8F}};

    // *Values: FreeTaskMemRecords(values, count).
    virtual HRESULT Read(uint32_t count, LPCWSTR* itemIds, const uint32_t* maxAges, Variant** values,
                         uint16_t** qualities, FILETIME** timeStamps, HRESULT** errors) = 0;
    virtual HRESULT WriteVQT(uint32_t count, LPCWSTR* itemIds, const OPCITEMVQT* values, HRESULT** errors) = 0;

protected:
    ~IOPCItemIO() = default;
};

} // namespace quarn
