#pragma once
// The OPC Historical Data Access interfaces: the server (handles, item
// attributes, status, browsing), raw and attribute reads synchronous and
// asynchronous, the update interface, and the client's data callback.
// Arrays and strings handed out are task memory that the receiver frees;
// value arrays are Variant objects in task memory (FreeHdaItems and
// FreeHdaAttributes free records with everything they hold).
#include "opc/interfaces/OpcDa.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/com/Enumerators.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"

#include <cstdint>
#include <new>

namespace quarn {

// The item attributes this server offers.
constexpr uint32_t OPCHDA_DATA_TYPE = 1;
constexpr uint32_t OPCHDA_DESCRIPTION = 2;
constexpr uint32_t OPCHDA_ITEMID = 13;

// A sample's quality beside the DA quality: no bounding value exists.
constexpr uint32_t OPCHDA_NOBOUND = 0x100000;

enum OPCHDA_SERVERSTATUS : uint32_t { OPCHDA_UP = 1, OPCHDA_DOWN = 2, OPCHDA_INDETERMINATE = 3 };

enum OPCHDA_BROWSETYPE : uint32_t { OPCHDA_BRANCH = 1, OPCHDA_LEAF = 2, OPCHDA_FLAT = 3, OPCHDA_ITEMS = 4 };

enum OPCHDA_BROWSEDIRECTION : uint32_t { OPCHDA_BROWSE_UP = 1, OPCHDA_BROWSE_DOWN = 2, OPCHDA_BROWSE_DIRECT = 3 };

enum OPCHDA_OPERATORCODES : uint32_t {
    OPCHDA_EQUAL = 1,
    OPCHDA_LESS = 2,
    OPCHDA_LESSEQUAL = 3,
    OPCHDA_GREATER = 4,
    OPCHDA_GREATEREQUAL = 5,
    OPCHDA_NOTEQUAL = 6,
};

// A point in time: a text (relative or absolute) or a UTC FILETIME.
struct OPCHDA_TIME {
    bool bString = false;
    LPWSTR szTime = nullptr; // not owned
    FILETIME ftTime;
};

// The samples of one item.
struct OPCHDA_ITEM {
    OPCHANDLE hClient = 0;
    uint32_t haAggregate = 0;
    uint32_t dwCount = 0;
    FILETIME* pftTimeStamps = nullptr; // task memory, dwCount each
    uint32_t* pdwQualities = nullptr;
    Variant* pvDataValues = nullptr;
};

// The values of one attribute of an item.
struct OPCHDA_ATTRIBUTE {
    OPCHANDLE hClient = 0;
    uint32_t dwNumValues = 0;
    uint32_t dwAttributeID = 0;
    FILETIME* ftTimeStamps = nullptr; // task memory, dwNumValues each
    Variant* vAttributeValues = nullptr;
};

// Count Variants in task memory (Empty); nullptr when no memory is given.
inline Variant* TaskMemVariants(size_t count) noexcept
{
    if (count > SIZE_MAX / sizeof(Variant))
        return nullptr;
    auto* values = static_cast<Variant*>(CoTaskMemAlloc(count * sizeof(Variant)));
    if (values)
        for (size_t i = 0; i < count; ++i)
            new (values + i) Variant();
    return values;
}

inline void FreeTaskMemVariants(Variant* values, size_t count) noexcept
{
    if (!values)
        return;
    for (size_t i = 0; i < count; ++i)
        values[i].~Variant();
    CoTaskMemFree(values);
}

// Frees what each record holds, then the array itself.
inline void FreeHdaItems(OPCHDA_ITEM* items, size_t count) noexcept
{
    if (!items)
        return;
    for (size_t i = 0; i < count; ++i) {
        CoTaskMemFree(items[i].pftTimeStamps);
        CoTaskMemFree(items[i].pdwQualities);
        FreeTaskMemVariants(items[i].pvDataValues, items[i].dwCount);
    }
    CoTaskMemFree(items);
}

inline void FreeHdaAttributes(OPCHDA_ATTRIBUTE* attributes, size_t count) noexcept
{
    if (!attributes)
        return;
    for (size_t i = 0; i < count; ++i) {
        CoTaskMemFree(attributes[i].ftTimeStamps);
        FreeTaskMemVariants(attributes[i].vAttributeValues, attributes[i].dwNumValues);
    }
    CoTaskMemFree(attributes);
}

class IOPCHDA_Browser : public IUnknown {
public:
    static constexpr TIID IID{0x1F1217B1, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x01, 0x04, 0x02, 0x86, 0x5A}};

    // S_FALSE when the enumerator is empty.
    virtual HRESULT GetEnum(OPCHDA_BROWSETYPE browseType, IEnumString** enumString) = 0;
    virtual HRESULT ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION direction, LPCWSTR name) = 0;
    virtual HRESULT GetItemID(LPCWSTR node, LPWSTR* itemId) = 0;
    virtual HRESULT GetBranchPosition(LPWSTR* branchPos) = 0;

protected:
    ~IOPCHDA_Browser() = default;
};

class IOPCHDA_Server : public IUnknown {
public:
    static constexpr TIID IID{0x1F1217B0, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x01, 0x04, 0x02, 0x86, 0x5A}};

    virtual HRESULT GetItemAttributes(uint32_t* count, uint32_t** attributeIds, LPWSTR** names, LPWSTR** descriptions,
                                      VARTYPE** dataTypes) = 0;
    virtual HRESULT GetAggregates(uint32_t* count, uint32_t** aggregateIds, LPWSTR** names, LPWSTR** descriptions) = 0;
    // *CurrentTime and *StartTime are task-memory FILETIMEs.
    virtual HRESULT GetHistorianStatus(OPCHDA_SERVERSTATUS* status, FILETIME** currentTime, FILETIME** startTime,
                                       uint16_t* majorVersion, uint16_t* minorVersion, uint16_t* buildNumber,
                                       uint32_t* maxReturnValues, LPWSTR* statusString, LPWSTR* vendorInfo) = 0;
    virtual HRESULT GetItemHandles(uint32_t count, LPWSTR* itemIds, OPCHANDLE* clientHandles,
                                   OPCHANDLE** serverHandles, HRESULT** errors) = 0;
    virtual HRESULT ReleaseItemHandles(uint32_t count, OPCHANDLE* serverHandles, HRESULT** errors) = 0;
    virtual HRESULT ValidateItemIDs(uint32_t count, LPWSTR* itemIds, HRESULT** errors) = 0;
    virtual HRESULT CreateBrowse(uint32_t count, uint32_t* attributeIds, OPCHDA_OPERATORCODES* operators,
                                 Variant* filters, IOPCHDA_Browser** browser, HRESULT** errors) = 0;

protected:
    ~IOPCHDA_Server() = default;
};

class IOPCHDA_SyncRead : public IUnknown {
public:
    static constexpr TIID IID{0x1F1217B2, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x01, 0x04, 0x02, 0x86, 0x5A}};

    // Start or end may be null (missing).
    virtual HRESULT ReadRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, bool bounds,
                            uint32_t count, OPCHANDLE* serverHandles, OPCHDA_ITEM** items, HRESULT** errors) = 0;
    virtual HRESULT ReadProcessed(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, FILETIME resampleInterval,
                                  uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates, OPCHDA_ITEM** items,
                                  HRESULT** errors) = 0;
    // Not served by this server (E_NOTIMPL); no results are carried.
    virtual HRESULT ReadAtTime(uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count, OPCHANDLE* serverHandles,
                               OPCHDA_ITEM** items, HRESULT** errors) = 0;
    virtual HRESULT ReadModified(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, uint32_t count,
                                 OPCHANDLE* serverHandles, HRESULT** errors) = 0;
    virtual HRESULT ReadAttribute(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, OPCHANDLE serverHandle,
                                  uint32_t numAttributes, uint32_t* attributeIds, OPCHDA_ATTRIBUTE** attributes,
                                  HRESULT** errors) = 0;

protected:
    ~IOPCHDA_SyncRead() = default;
};

// Updates of the history; this server keeps none, so all answer E_NOTIMPL.
class IOPCHDA_SyncUpdate : public IUnknown {
public:
    static constexpr TIID IID{0x1F1217B3, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x01, 0x04, 0x02, 0x86, 0x5A}};

    virtual HRESULT QueryCapabilities(uint32_t* capabilities) = 0;
    virtual HRESULT Insert(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                           uint32_t* qualities, HRESULT** errors) = 0;
    virtual HRESULT Replace(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                            uint32_t* qualities, HRESULT** errors) = 0;
    virtual HRESULT InsertReplace(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                                  uint32_t* qualities, HRESULT** errors) = 0;
    virtual HRESULT DeleteRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t count, OPCHANDLE* serverHandles,
                              HRESULT** errors) = 0;
    virtual HRESULT DeleteAtTime(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, HRESULT** errors) = 0;

protected:
    ~IOPCHDA_SyncUpdate() = default;
};

class IOPCHDA_AsyncRead : public IUnknown {
public:
    static constexpr TIID IID{0x1F1217B5, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x01, 0x04, 0x02, 0x86, 0x5A}};

    virtual HRESULT ReadRaw(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                            bool bounds, uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId,
                            HRESULT** errors) = 0;
    virtual HRESULT AdviseRaw(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME updateInterval, uint32_t count,
                              OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) = 0;
    // Not served by this server (E_NOTIMPL): processed, at-time and modified reads.
    virtual HRESULT ReadProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                                  FILETIME resampleInterval, uint32_t count, OPCHANDLE* serverHandles,
                                  uint32_t* aggregates, uint32_t* cancelId, HRESULT** errors) = 0;
    virtual HRESULT AdviseProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME resampleInterval,
                                    uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates,
                                    uint32_t numIntervals, uint32_t* cancelId, HRESULT** errors) = 0;
    virtual HRESULT ReadAtTime(uint32_t transactionId, uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count,
                               OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) = 0;
    virtual HRESULT ReadModified(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                                 uint32_t numValues, uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId,
                                 HRESULT** errors) = 0;
    virtual HRESULT ReadAttribute(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                                  OPCHANDLE serverHandle, uint32_t numAttributes, uint32_t* attributeIds,
                                  uint32_t* cancelId, HRESULT** errors) = 0;
    virtual HRESULT Cancel(uint32_t cancelId) = 0;

protected:
    ~IOPCHDA_AsyncRead() = default;
};

// The client's sink of asynchronous results (the calls this server makes).
// The arrays belong to the server; the sink copies what it keeps.
class IOPCHDA_DataCallback : public IUnknown {
public:
    static constexpr TIID IID{0x1F1217BA, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x01, 0x04, 0x02, 0x86, 0x5A}};

    virtual HRESULT OnDataChange(uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                                 HRESULT* errors) = 0;
    virtual HRESULT OnReadComplete(uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                                   HRESULT* errors) = 0;
    virtual HRESULT OnReadAttributeComplete(uint32_t transactionId, HRESULT status, OPCHANDLE hClient,
                                            uint32_t count, OPCHDA_ATTRIBUTE* attributes, HRESULT* errors) = 0;
    virtual HRESULT OnCancelComplete(uint32_t cancelId) = 0;

protected:
    ~IOPCHDA_DataCallback() = default;
};

} // namespace quarn
