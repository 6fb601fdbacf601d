#pragma once
// The history side of a client's server object: IOPCHDA_Server,
// IOPCHDA_SyncRead, IOPCHDA_SyncUpdate and IOPCHDA_AsyncRead, the client's
// history item handles, the connection point of its data callback and the
// client's queue of history tasks. It is a part of the server object: its IUnknown is
// the object's, and the object answers its interfaces.
#include "opc/ClientInfo.h"
#include "opc/HdaAsyncThread.h"
#include "opc/LogLimits.h"
#include "opc/HdaItemsList.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/com/ConnectionPoint.h"

#include <memory>
#include <mutex>

namespace quarn {

class THdaServer final : public IOPCHDA_Server,
                         public IOPCHDA_SyncRead,
                         public IOPCHDA_SyncUpdate,
                         public IOPCHDA_AsyncRead {
public:
    // Client is the object's client, whose connection's history thread serves it.
    THdaServer(IComObjectControl& container, const TClientInfo& client);
    ~THdaServer();
    THdaServer(const THdaServer&) = delete;
    THdaServer& operator=(const THdaServer&) = delete;

    HRESULT QueryInterface(const TIID& iid, void** object) override { return FContainer.QueryInterface(iid, object); }
    uint32_t AddRef() override { return FContainer.AddRef(); }
    uint32_t Release() override { return FContainer.Release(); }

    // The interface of this part with that IID (no reference added), or nullptr.
    void* FindInterface(const TIID& iid);
    TConnectionPoint& CallbackPoint() { return FCallbackPoint; }
    // Lets go of the callback and cancels the queued history tasks; the
    // history thread drops them once the device has dropped the read under
    // way (main thread, which does not wait for it).
    void End() { FCallbackPoint.DisconnectAll(); }

    // IOPCHDA_Server
    HRESULT GetItemAttributes(uint32_t* count, uint32_t** attributeIds, LPWSTR** names, LPWSTR** descriptions,
                              VARTYPE** dataTypes) override;
    HRESULT GetAggregates(uint32_t* count, uint32_t** aggregateIds, LPWSTR** names, LPWSTR** descriptions) override;
    HRESULT GetHistorianStatus(OPCHDA_SERVERSTATUS* status, FILETIME** currentTime, FILETIME** startTime,
                               uint16_t* majorVersion, uint16_t* minorVersion, uint16_t* buildNumber,
                               uint32_t* maxReturnValues, LPWSTR* statusString, LPWSTR* vendorInfo) override;
    HRESULT GetItemHandles(uint32_t count, LPWSTR* itemIds, OPCHANDLE* clientHandles, OPCHANDLE** serverHandles,
                           HRESULT** errors) override;
    HRESULT ReleaseItemHandles(uint32_t count, OPCHANDLE* serverHandles, HRESULT** errors) override;
    HRESULT ValidateItemIDs(uint32_t count, LPWSTR* itemIds, HRESULT** errors) override;
    HRESULT CreateBrowse(uint32_t count, uint32_t* attributeIds, OPCHDA_OPERATORCODES* operators, Variant* filters,
                         IOPCHDA_Browser** browser, HRESULT** errors) override;

    // IOPCHDA_SyncRead
    HRESULT ReadRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, bool bounds, uint32_t count,
                    OPCHANDLE* serverHandles, OPCHDA_ITEM** items, HRESULT** errors) override;
    HRESULT ReadProcessed(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, FILETIME resampleInterval, uint32_t count,
                          OPCHANDLE* serverHandles, uint32_t* aggregates, OPCHDA_ITEM** items,
                          HRESULT** errors) override;
    HRESULT ReadAtTime(uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count, OPCHANDLE* serverHandles,
                       OPCHDA_ITEM** items, HRESULT** errors) override;
    HRESULT ReadModified(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, uint32_t count,
                         OPCHANDLE* serverHandles, HRESULT** errors) override;
    HRESULT ReadAttribute(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, OPCHANDLE serverHandle,
                          uint32_t numAttributes, uint32_t* attributeIds, OPCHDA_ATTRIBUTE** attributes,
                          HRESULT** errors) override;

    // IOPCHDA_SyncUpdate: no history is kept here to update.
    HRESULT QueryCapabilities(uint32_t* capabilities) override;
    HRESULT Insert(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                   uint32_t* qualities, HRESULT** errors) override;
    HRESULT Replace(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                    uint32_t* qualities, HRESULT** errors) override;
    HRESULT InsertReplace(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                          uint32_t* qualities, HRESULT** errors) override;
    HRESULT DeleteRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t count, OPCHANDLE* serverHandles,
                      HRESULT** errors) override;
    HRESULT DeleteAtTime(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, HRESULT** errors) override;

    // IOPCHDA_AsyncRead (a connected data callback is required)
    HRESULT ReadRaw(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                    bool bounds, uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId,
                    HRESULT** errors) override;
    HRESULT AdviseRaw(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME updateInterval, uint32_t count,
                      OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override;
    HRESULT ReadProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                          FILETIME resampleInterval, uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates,
                          uint32_t* cancelId, HRESULT** errors) override;
    HRESULT AdviseProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME resampleInterval,
                            uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates, uint32_t numIntervals,
                            uint32_t* cancelId, HRESULT** errors) override;
    HRESULT ReadAtTime(uint32_t transactionId, uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count,
                       OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override;
    HRESULT ReadModified(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                         uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override;
    HRESULT ReadAttribute(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                          OPCHANDLE serverHandle, uint32_t numAttributes, uint32_t* attributeIds, uint32_t* cancelId,
                          HRESULT** errors) override;
    HRESULT Cancel(uint32_t cancelId) override;

private:
    // E_OUTOFMEMORY for an asynchronous call while the client's queue is
    // full (one line per run of refusals).
    HRESULT QueueFull();
    TBurstLog FRefusals{1};
    HRESULT CheckConnected() const { return FContainer.IsDisconnected() ? RPC_E_DISCONNECTED : S_OK; }
    void InitAsynchThread(IUnknown* sink);
    void DeinitAsynchThread();
    // The raw-read task's items: handles in the list join it with their
    // client handles, the others get OPC_E_INVALIDHANDLE; whether all joined.
    bool AddTaskItems(THDAReadRawTask& task, uint32_t count, const OPCHANDLE* serverHandles, HRESULT* errors) const;

    IComObjectControl& FContainer;
    const TClientInfo& FClient;
    THDAItemsList FHDAItemsList;
    TConnectionPoint FCallbackPoint;
    std::mutex FDeinitLock; // serialises the start and stop of the queue
    std::unique_ptr<THDAAsynchThread> FHDAAsynchThread;
};

} // namespace quarn
