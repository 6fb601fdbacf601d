#pragma once
// The server object: one per client activation, the COM object through
// which that client reaches the server (IOPCServer, IOPCCommon and the
// IOPCShutdown connection point). It owns the client's groups.
//
// The bus transport plugs in here: the client's connection is the client.
// An activation over the bus makes one TServerImpl through the class
// factory for that connection; the transport holds the references it hands
// to the connection (this object, its groups, enumerators) and releases
// them all when the connection ends, which ends the object as a client's
// own release would (or calls ForceDisconnect first, to refuse calls still
// queued). Calls reach the object on the main thread. The client's sink
// (IOPCShutdown) is a proxy whose calls the transport bounds in time.
#include "opc/ClientInfo.h"
#include "opc/GroupImpl.h"
#include "opc/HdaServer.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDaBrowse.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"

#include <atomic>
#include <vector>

namespace quarn {

class TServerImpl final : public TComObject<IOPCServer, IOPCCommon, IConnectionPointContainer,
                                            IOPCBrowseServerAddressSpace, IOPCBrowse, IOPCItemProperties, IOPCItemIO>,
                          public TClientInfo {
public:
    TServerImpl();
    // Part of the activation: joins the item server's client list and runs
    // ClientConnected; EOpcServer "OPCSERV: No item server" when there is none.
    void Initialize();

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

    // The most groups one client connection (or a client in this process)
    // may hold at once, over all its server objects.
    static constexpr size_t kMaxGroupsPerClient = 1000;

    // For the groups: names, handles, clones and their notices.
    // E_OUTOFMEMORY (logged once per run) when the client holds its most groups.
    HRESULT CheckRoomForGroup();
    bool GroupNameUsed(const std::string& name) const;
    std::string UniqueGroupName() const;
    OPCHANDLE NewGroupHandle() { return FNextGroupHandle++; }
    void AppendGroup(TComPtr<TGroupImpl> group);
    // Takes a group just appended off the list again (unannounced).
    void DropGroup(TGroupImpl& group);
    // IOPCBrowseServerAddressSpace (ServerBrowse.cpp)
    HRESULT QueryOrganization(OPCNAMESPACETYPE* type) override;
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name) override;
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR mask, VARTYPE typeFilter, uint32_t accessFilter,
                             IEnumString** names) override;
    HRESULT GetItemID(LPCWSTR name, LPWSTR* itemId) override;
    HRESULT BrowseAccessPaths(LPCWSTR, IEnumString**) override { return E_NOTIMPL; }

    // IOPCBrowse (ServerBrowse.cpp, ItemProperties.cpp)
    HRESULT GetProperties(uint32_t count, LPCWSTR* itemIds, bool returnValues, uint32_t propertyCount,
                          const uint32_t* propertyIds, OPCITEMPROPERTIES** sets) override;
    HRESULT Browse(LPCWSTR itemId, LPWSTR* continuationPoint, uint32_t maxElements, OPCBROWSEFILTER filter,
                   LPCWSTR elementNameFilter, LPCWSTR vendorFilter, bool returnAllProperties,
                   bool returnPropertyValues, uint32_t propertyCount, const uint32_t* propertyIds,
                   bool* moreElements, uint32_t* count, OPCBROWSEELEMENT** elements) override;

    // IOPCItemProperties (ItemProperties.cpp)
    HRESULT QueryAvailableProperties(LPCWSTR itemId, uint32_t* count, uint32_t** propertyIds, LPWSTR** descriptions,
                                     VARTYPE** types) override;
    HRESULT GetItemProperties(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, Variant** values,
                              HRESULT** errors) override;
    HRESULT LookupItemIDs(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, LPWSTR** newItemIds,
                          HRESULT** errors) override;

    // IOPCItemIO (ServerItemIO.cpp)
    HRESULT Read(uint32_t count, LPCWSTR* itemIds, const uint32_t* maxAges, Variant** values, uint16_t** qualities,
                 FILETIME** timeStamps, HRESULT** errors) override;
    HRESULT WriteVQT(uint32_t count, LPCWSTR* itemIds, const OPCITEMVQT* values, HRESULT** errors) override;

    // TClientInfo
    size_t GroupCount() const override { return FGroups.size(); }
    TComPtr<IUnknown> TryReference() override;
    void ForceDisconnect() override;

private:
    ~TServerImpl() override;

    // Every later call answers RPC_E_DISCONNECTED at once; the groups and
    // the sink are let go on the main thread.
    void OnDisconnect() override;

    // The history interfaces are answered by the object's history part.
    void* FindExtraInterface(const TIID& iid) override { return FHda.FindInterface(iid); }

    TComPtr<TGroupImpl>* FindGroup(OPCHANDLE serverGroup);
    HRESULT RemoveGroupAt(size_t index, bool force);
    void TakeApart();

    TConnectionPoint FShutdownPoint;
    std::vector<TComPtr<TGroupImpl>> FGroups; // main thread only
    OPCHANDLE FNextGroupHandle = 1;
    std::atomic<bool> FForced{false};
    bool FInitialized = false;
    THdaServer FHda{*this, *this};
};

// The system's time-zone bias (UTC minus local time) in minutes.
int32_t SystemTimeBias();

} // namespace quarn
