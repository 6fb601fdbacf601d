#pragma once
// The server object: one per client activation, the COM object through
// which that client reaches the server (IOPCServer, IOPCCommon and the
// IOPCShutdown connection point). It owns the client's groups.
//
// The bus transport plugs in here: one TServerImpl per client connection,
// made through the class factory when the client activates the class; the
// transport holds the client's references and releases them all when the
// client's connection ends, which ends the object as a client's own
// release would. Calls reach the object on the main thread.
#include "opc/ClientInfo.h"
#include "opc/GroupImpl.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/opc/OpcDa.h"

#include <atomic>
#include <vector>

namespace quarn {

class TServerImpl final : public TComObject<IOPCServer, IOPCCommon, IConnectionPointContainer>, public TClientInfo {
public:
    // Joins the item server's client list and runs ClientConnected;
    // EOpcServer "OPCSERV: No item server" when there is none.
    TServerImpl();

    // IOPCServer
    HRESULT AddGroup(LPCWSTR name, bool active, uint32_t requestedRate, OPCHANDLE clientGroup, const int32_t* timeBias,
                     const float* percentDeadband, LCID locale, OPCHANDLE* serverGroup, uint32_t* revisedRate,
                     const TIID& iid, IUnknown** group) override;
    HRESULT GetErrorString(HRESULT error, LCID locale, LPWSTR* text) override;
    HRESULT GetGroupByName(LPCWSTR name, const TIID& iid, IUnknown** group) override;
    HRESULT GetStatus(OPCSERVERSTATUS** status) override;
    HRESULT RemoveGroup(OPCHANDLE serverGroup, bool force) override;
    HRESULT CreateGroupEnumerator(OPCENUMSCOPE scope, const TIID& iid, IUnknown** enumerator) override;

    // IOPCCommon
    HRESULT SetLocaleID(LCID locale) override;
    HRESULT GetLocaleID(LCID* locale) override;
    HRESULT QueryAvailableLocaleIDs(uint32_t* count, LCID** locales) override;
    HRESULT GetErrorString(HRESULT error, LPWSTR* text) override;
    HRESULT SetClientName(LPCWSTR name) override;

    // IConnectionPointContainer: the IOPCShutdown point.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(const TIID& iid, IConnectionPoint** point) override;

    // TClientInfo
    size_t GroupCount() const override { return FGroups.size(); }
    void ForceDisconnect() override;

private:
    ~TServerImpl() override;

    void OnDisconnect() override;
    // IOPCBrowseServerAddressSpace is refused when browsing is off.
    void* FindExtraInterface(const TIID&) override { return nullptr; }

    TComPtr<TGroupImpl>* FindGroup(OPCHANDLE serverGroup);
    std::string UniqueGroupName() const;
    HRESULT RemoveGroupAt(size_t index, bool force);
    void TakeApart();

    TConnectionPoint FShutdownPoint;
    std::vector<TComPtr<TGroupImpl>> FGroups; // main thread only
    OPCHANDLE FNextGroupHandle = 1;
    std::atomic<bool> FForced{false};
};

// The system's time-zone bias (UTC minus local time) in minutes.
int32_t SystemTimeBias();

} // namespace quarn
