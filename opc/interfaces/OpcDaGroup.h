#pragma once
// The interfaces of a Data Access group beside its state: items
// (IOPCItemMgt and its enumerator), the keep-alive (IOPCGroupStateMgt2),
// per-item deadbands (IOPCItemDeadbandMgt), synchronous reads and writes
// (IOPCSyncIO) and asynchronous ones with the enable switch of data change
// callbacks (IOPCAsyncIO2). Arrays handed out are task memory that
// the receiver frees, with the strings inside them.
#include "opc/interfaces/OpcDa.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

#include <cstdint>

namespace quarn {

// Where a read takes its values from.
enum OPCDATASOURCE : uint32_t { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };

// The kind of an item's engineering units.
enum OPCEUTYPE : uint32_t { OPC_NOENUM = 0, OPC_ANALOG = 1, OPC_ENUMERATED = 2 };

// One item a client asks for. Access path and blob are ignored here.
struct OPCITEMDEF {
    LPWSTR szAccessPath = nullptr;
    LPWSTR szItemID = nullptr;
    bool bActive = false;
    OPCHANDLE hClient = 0;
    uint32_t dwBlobSize = 0;
    uint8_t* pBlob = nullptr;
    VARTYPE vtRequestedDataType = VT_EMPTY;
    uint16_t wReserved = 0;
};

struct OPCITEMRESULT {
    OPCHANDLE hServer = 0;
    VARTYPE vtCanonicalDataType = VT_EMPTY;
    uint16_t wReserved = 0;
    uint32_t dwAccessRights = 0;
    uint32_t dwBlobSize = 0; // never a blob
    uint8_t* pBlob = nullptr;
};

// The enumerator's record.
struct OPCITEMATTRIBUTES {
    LPWSTR szAccessPath = nullptr; // task memory
    LPWSTR szItemID = nullptr;     // task memory
    bool bActive = false;
    OPCHANDLE hClient = 0;
    OPCHANDLE hServer = 0;
    uint32_t dwAccessRights = 0;
    uint32_t dwBlobSize = 0;
    uint8_t* pBlob = nullptr;
    VARTYPE vtRequestedDataType = VT_EMPTY;
    VARTYPE vtCanonicalDataType = VT_EMPTY;
    OPCEUTYPE dwEUType = OPC_NOENUM;
    // OPC_ANALOG: the range as an array of two doubles (VT_ARRAY | VT_R8),
    // low then high; else Empty.
    Variant vEUInfo;
};

// Frees Count records that Next handed out, with their strings and ranges.
inline void FreeItemAttributes(OPCITEMATTRIBUTES* records, uint32_t count) noexcept
{
    if (!records)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        CoTaskMemFree(records[i].szAccessPath);
        CoTaskMemFree(records[i].szItemID);
        records[i].~OPCITEMATTRIBUTES();
    }
    CoTaskMemFree(records);
}

class IEnumOPCItemAttributes : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A55, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    // *Items is a task-memory array of *Fetched records (none when 0).
    virtual HRESULT Next(uint32_t count, OPCITEMATTRIBUTES** items, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumOPCItemAttributes** copy) = 0;

protected:
    ~IEnumOPCItemAttributes() = default;
};

// Per-item calls answer S_FALSE when *Errors holds a failure for some item.
class IOPCItemMgt : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A54, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    virtual HRESULT AddItems(uint32_t count, const OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) = 0;
    // Nothing is added; BlobUpdate is ignored.
    virtual HRESULT ValidateItems(uint32_t count, const OPCITEMDEF* items, bool blobUpdate, OPCITEMRESULT** results,
                                  HRESULT** errors) = 0;
    virtual HRESULT RemoveItems(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors) = 0;
    virtual HRESULT SetActiveState(uint32_t count, const OPCHANDLE* serverHandles, bool active, HRESULT** errors) = 0;
    virtual HRESULT SetClientHandles(uint32_t count, const OPCHANDLE* serverHandles, const OPCHANDLE* clientHandles,
                                     HRESULT** errors) = 0;
    virtual HRESULT SetDatatypes(uint32_t count, const OPCHANDLE* serverHandles, const VARTYPE* requestedTypes,
                                 HRESULT** errors) = 0;
    // Iid is IEnumOPCItemAttributes.
    virtual HRESULT CreateEnumerator(const TIID& iid, IUnknown** enumerator) = 0;

protected:
    ~IOPCItemMgt() = default;
};

class IOPCGroupStateMgt2 : public IOPCGroupStateMgt {
public:
    static constexpr TIID IID{0x8E368666, 0xD72E, 0x4F78, {0x87, 0xED, 0x64, 0x7F, 0xB8, 0x7F, 0xF7, 0x7A}};

    // 0 ends the keep-alive.
    virtual HRESULT SetKeepAlive(uint32_t keepAliveMs, uint32_t* revisedMs) = 0;
    virtual HRESULT GetKeepAlive(uint32_t* keepAliveMs) = 0;

protected:
    ~IOPCGroupStateMgt2() = default;
};

class IOPCItemDeadbandMgt : public IUnknown {
public:
    static constexpr TIID IID{0x5946DA93, 0x8B39, 0x4EC8, {0xAB, 0x3D, 0xAA, 0x73, 0xDF, 0x5B, 0xC8, 0x6F}};

    virtual HRESULT SetItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, const float* percentDeadbands,
                                    HRESULT** errors) = 0;
    // *Deadbands is a task-memory array of Count values.
    virtual HRESULT GetItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, float** percentDeadbands,
                                    HRESULT** errors) = 0;
    virtual HRESULT ClearItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors) = 0;

protected:
    ~IOPCItemDeadbandMgt() = default;
};

// Asynchronous reads and writes, and the switch that turns a group's data
// change callbacks on and off. Read and Write answer S_FALSE when some item
// failed; a write with no item left to write starts nothing and gives no
// cancel ID. The results come to the group's IOPCDataCallback.
class IOPCAsyncIO2 : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A71, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    virtual HRESULT Read(uint32_t count, const OPCHANDLE* serverHandles, uint32_t transactionId, uint32_t* cancelId,
                         HRESULT** errors) = 0;
    virtual HRESULT Write(uint32_t count, const OPCHANDLE* serverHandles, const Variant* values,
                          uint32_t transactionId, uint32_t* cancelId, HRESULT** errors) = 0;
    virtual HRESULT Refresh2(OPCDATASOURCE source, uint32_t transactionId, uint32_t* cancelId) = 0;
    virtual HRESULT Cancel2(uint32_t cancelId) = 0;
    virtual HRESULT SetEnable(bool enable) = 0;
    virtual HRESULT GetEnable(bool* enable) = 0;

protected:
    ~IOPCAsyncIO2() = default;
};

// One item's answer to a synchronous read.
struct OPCITEMSTATE {
    OPCHANDLE hClient = 0;
    FILETIME ftTimeStamp;
    uint16_t wQuality = 0;
    uint16_t wReserved = 0;
    Variant vDataValue;
};

// Synchronous reads (cache or current value) and writes of a group's items.
// *States and *Errors are task-memory arrays of Count entries.
class IOPCSyncIO : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A52, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    virtual HRESULT Read(OPCDATASOURCE source, uint32_t count, const OPCHANDLE* serverHandles, OPCITEMSTATE** states,
                         HRESULT** errors) = 0;
    // Waits until every device that took a value has answered.
    virtual HRESULT Write(uint32_t count, const OPCHANDLE* serverHandles, const Variant* values, HRESULT** errors) = 0;

protected:
    ~IOPCSyncIO() = default;
};

} // namespace quarn
