#pragma once
// The Data Access server interface a client starts from (IOPCServer), its
// status record, and the group-state interface a new group answers.
// Handles are 32-bit numbers the server or the client chooses; strings
// handed out are task memory that the receiver frees.
#include "opc/interfaces/OpcCommon.h"
#include "platform/DateTime.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"

#include <cstdint>

namespace quarn {

using OPCHANDLE = uint32_t;

// An item's access rights.
constexpr uint32_t OPC_READABLE = 1;
constexpr uint32_t OPC_WRITEABLE = 2;

enum OPCSERVERSTATE : uint32_t {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5,
    OPC_STATUS_COMM_FAULT = 6,
};

// Which groups an enumerator lists; this server has private groups only.
enum OPCENUMSCOPE : uint32_t {
    OPC_ENUM_PRIVATE_CONNECTIONS = 1,
    OPC_ENUM_PUBLIC_CONNECTIONS = 2,
    OPC_ENUM_ALL_CONNECTIONS = 3,
    OPC_ENUM_PRIVATE = 4,
    OPC_ENUM_PUBLIC = 5,
    OPC_ENUM_ALL = 6,
};

struct OPCSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState = OPC_STATUS_RUNNING;
    uint32_t dwGroupCount = 0;
    uint32_t dwBandWidth = 0;
    uint16_t wMajorVersion = 0;
    uint16_t wMinorVersion = 0;
    uint16_t wBuildNumber = 0;
    uint16_t wReserved = 0;
    LPWSTR szVendorInfo = nullptr; // task memory, owned with the record
};

// Frees a record that GetStatus handed out, with its vendor text.
inline void FreeServerStatus(OPCSERVERSTATUS* status) noexcept
{
    if (!status)
        return;
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

class IOPCServer : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A4D, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    // TimeBias and PercentDeadband may be null (the server's defaults).
    // Answers OPC_S_UNSUPPORTEDRATE when *RevisedRate differs from RequestedRate.
    virtual HRESULT AddGroup(LPCWSTR name, bool active, uint32_t requestedRate, OPCHANDLE clientGroup,
                             const int32_t* timeBias, const float* percentDeadband, LCID locale,
                             OPCHANDLE* serverGroup, uint32_t* revisedRate, const TIID& iid, IUnknown** group) = 0;
    virtual HRESULT GetErrorString(HRESULT error, LCID locale, LPWSTR* text) = 0;
    virtual HRESULT GetGroupByName(LPCWSTR name, const TIID& iid, IUnknown** group) = 0;
    // *Status is task memory; free it with FreeServerStatus.
    virtual HRESULT GetStatus(OPCSERVERSTATUS** status) = 0;
    // OPC_S_INUSE when references to the group remain and Force is false.
    virtual HRESULT RemoveGroup(OPCHANDLE serverGroup, bool force) = 0;
    // Iid is IEnumUnknown (the groups) or IEnumString (their names).
    virtual HRESULT CreateGroupEnumerator(OPCENUMSCOPE scope, const TIID& iid, IUnknown** enumerator) = 0;

protected:
    ~IOPCServer() = default;
};

class IOPCGroupStateMgt : public IUnknown {
public:
    static constexpr TIID IID{0x39C13A50, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

    // *Name is task memory.
    virtual HRESULT GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias,
                             float* percentDeadband, LCID* locale, OPCHANDLE* clientGroup,
                             OPCHANDLE* serverGroup) = 0;
    // Null arguments leave that part of the state as it is.
    virtual HRESULT SetState(const uint32_t* requestedRate, uint32_t* revisedRate, const bool* active,
                             const int32_t* timeBias, const float* percentDeadband, const LCID* locale,
                             const OPCHANDLE* clientGroup) = 0;
    virtual HRESULT SetName(LPCWSTR name) = 0;
    virtual HRESULT CloneGroup(LPCWSTR name, const TIID& iid, IUnknown** group) = 0;

protected:
    ~IOPCGroupStateMgt() = default;
};

} // namespace quarn
