/*
 * Answers a client's OPC HDA calls: attribute and status queries, item handles, browsing, and raw
 * history reads that run within the call or on a separate thread. GetItemHandles fills the
 * client's handle list, and raw and attribute reads accept only server handles found there.
 * Asynchronous reads need a connected data callback, because connecting it creates the thread and
 * disconnecting it stops the thread; they queue a task and hand back an ID that Cancel accepts. On
 * success the output arrays, held in task memory, pass to the client.
 */
#include "opc/HdaServer.h"
#include "opc/LogLimits.h"

#include "foundation/AppLog.h"
#include "opc/HdaAttributes.h"
#include "opc/HdaBrowser.h"
#include "opc/HdaTime.h"
#include "opc/OpcChecks.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcMemory.h"
#include "platform/Formats.h"
#include "platform/opc/OpcErrors.h"

#include <algorithm>
#include <limits>

namespace quarn {

namespace {

// A zeroed task-memory array; EOpcError E_OUTOFMEMORY when none is given.
template <class T>
T* NewArray(uint32_t count)
{
    // Room for at least one element is requested, so a count of 0 still yields a real block.
    // ReadProcessed depends on this, as it does not refuse a count of 0.
    return static_cast<T*>(TaskMemAllocZero(std::max<size_t>(count, 1) * sizeof(T)));
}

// What a method hands out, freed again unless Release is called.
template <class T>
class THandOut {
public:
    // The destructor reads *out, so the caller must set it to null before making the guard. The
    // guard frees only the block itself; strings that an array points to must be freed separately,
    // while the array still exists.
    explicit THandOut(T** out) : FOut(out) {}
    ~THandOut()
    {
        if (FOut && *FOut)
            TaskMemFree(*FOut);
    }
    void Release() { FOut = nullptr; }

private:
    T** FOut;
};

// Frees the buffers the items point to, not the items, which live in the vector. ReadRaw needs it
// when the server's read throws, because those buffers have not yet been moved into the client's
// array.
void FreeItemContents(std::vector<OPCHDA_ITEM>& items)
{
    for (OPCHDA_ITEM& item : items) {
        CoTaskMemFree(item.pftTimeStamps);
        CoTaskMemFree(item.pdwQualities);
        FreeTaskMemVariants(item.pvDataValues, item.dwCount);
    }
}

// A time of 0 stands for "not given" throughout this code and appears in the log as empty quotes.
std::string TimeText(TDateTime time) { return time == 0 ? std::string() : DateTimeToStr(time); }

// Checks of a raw read, synchronous or asynchronous; the log line of an accepted one.
HRESULT ValidateRawRead(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, uint32_t count,
                        const OPCHANDLE* serverHandles, TDateTime& start, TDateTime& end)
{
    start = OpcHdaTimeToDateTime(startTime);
    end = OpcHdaTimeToDateTime(endTime);
    // At least one end of the range is needed, and an open range needs a value limit. A start with
    // no end is refused when numValues is 0 but accepted when it is 100; with both ends given,
    // numValues may be 0.
    if (start == 0 && end == 0)
        return E_INVALIDARG;
    if ((start == 0 || end == 0) && numValues == 0)
        return E_INVALIDARG;
    if (count == 0 || !serverHandles)
        return E_INVALIDARG;
    AddAppLog("Запрос архива с \"" + TimeText(start) + "\" по \"" + TimeText(end) + "\", количество строк " +
              std::to_string(numValues));
    return S_OK;
}

// The advise interval in ms: 100-ns units divided by 10000, at most what 32 bits hold.
uint32_t IntervalMs(FILETIME interval)
{
    // An interval of 10,000,000 units gives 1000 ms. Anything below 10,000 units divides down to
    // 0, which AdviseRaw refuses. The cap is applied in 64 bits before the cast, so a huge
    // interval becomes the longest one instead of wrapping round to a short one.
    return static_cast<uint32_t>(std::min<uint64_t>(interval.Value() / 10000, std::numeric_limits<uint32_t>::max()));
}

} // namespace

// The connection point's handler ties the thread's life to the client's callback: a new sink
// starts the thread and a disconnect ends it. This is why the asynchronous methods test
// FHDAAsynchThread for null before using it.
THdaServer::THdaServer(IComObjectControl& container, const TClientInfo& client)
    : FContainer(container),
      FClient(client),
      FCallbackPoint(container, IOPCHDA_DataCallback::IID, 1, [this](IUnknown* sink, bool connected) {
          if (connected)
              InitAsynchThread(sink);
          else
              DeinitAsynchThread();
      })
{
}

THdaServer::~THdaServer() { End(); }

// The cast to the exact interface matters because the result travels as void*. Each base has its
// own address within the object, and a plain "this" would make the client call through the wrong
// function table. No reference is added here.
void* THdaServer::FindInterface(const TIID& iid)
{
    if (iid == IOPCHDA_Server::IID)
        return static_cast<IOPCHDA_Server*>(this);
    if (iid == IOPCHDA_SyncRead::IID)
        return static_cast<IOPCHDA_SyncRead*>(this);
    if (iid == IOPCHDA_SyncUpdate::IID)
        return static_cast<IOPCHDA_SyncUpdate*>(this);
    if (iid == IOPCHDA_AsyncRead::IID)
        return static_cast<IOPCHDA_AsyncRead*>(this);
    return nullptr;
}

void THdaServer::InitAsynchThread(IUnknown* sink)
{
    // Shares its lock with DeinitAsynchThread, so creating and destroying the thread cannot
    // overlap. If a thread already exists it is kept, together with the sink it was made with.
    std::lock_guard lock(FDeinitLock);
    if (!FHDAAsynchThread)
        FHDAAsynchThread = std::make_unique<THDAAsynchThread>(TComPtr<IUnknown>(sink).As<IOPCHDA_DataCallback>(),
                                                              FClient.Connection());
}

void THdaServer::DeinitAsynchThread()
{
    std::lock_guard lock(FDeinitLock);
    try {
        // Every task is cancelled and the thread lets go of the queue once
        // its device has dropped the read under way. No wait here: a client
        // leaving with many objects would hold the main thread, and every
        // other client, for a wait per object.
        if (FHDAAsynchThread)
            FHDAAsynchThread->Stop(0);
        // Reached only when Stop did not throw. After a throw the pointer stays set, and the error
        // is logged and passed on to the caller.
        FHDAAsynchThread.reset();
    } catch (const std::exception& e) {
        AddAppLog(std::string("DeinitAsynchThread error: ") + e.what());
        throw;
    }
}

// ---- IOPCHDA_Server ----

HRESULT THdaServer::GetItemAttributes(uint32_t* count, uint32_t** attributeIds, LPWSTR** names,
                                      LPWSTR** descriptions, VARTYPE** dataTypes)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!count || !attributeIds || !names || !descriptions || !dataTypes)
        return E_POINTER;
    *count = 0;
    *attributeIds = nullptr;
    *names = *descriptions = nullptr;
    *dataTypes = nullptr;
    constexpr auto n = static_cast<uint32_t>(std::size(kHdaAttributes));
    THandOut idsOut(attributeIds);
    THandOut namesOut(names);
    THandOut descriptionsOut(descriptions);
    THandOut typesOut(dataTypes);
    // The allocations and string copies can fail halfway through, and a failure inside the lambda
    // must arrive below as a failed HRESULT for the cleanup to run. The count stays 0 until
    // everything has succeeded.
    const HRESULT hr = OpcCall([&] {
        *attributeIds = NewArray<uint32_t>(n);
        *names = NewArray<LPWSTR>(n);
        *descriptions = NewArray<LPWSTR>(n);
        *dataTypes = NewArray<VARTYPE>(n);
        for (uint32_t i = 0; i < n; ++i) {
            (*attributeIds)[i] = kHdaAttributes[i].Id;
            (*dataTypes)[i] = kHdaAttributes[i].DataType;
            (*names)[i] = TaskMemWideString(std::string_view(kHdaAttributes[i].Name));
            (*descriptions)[i] = TaskMemWideString(std::string_view(kHdaAttributes[i].Description));
            if (!(*names)[i] || !(*descriptions)[i])
                throw EOpcError(E_OUTOFMEMORY);
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        // The strings go first, while the arrays holding them still exist; the guards free the
        // arrays on return. Either array may be null if its allocation failed, and entries not yet
        // filled are null from the zeroed memory, which CoTaskMemFree ignores.
        for (LPWSTR* texts : {*names, *descriptions})
            for (uint32_t i = 0; texts && i < n; ++i)
                CoTaskMemFree(texts[i]);
        return hr;
    }
    idsOut.Release();
    namesOut.Release();
    descriptionsOut.Release();
    typesOut.Release();
    *count = n;
    return S_OK;
}

// Reports an empty list of aggregates as a success: count 0 and null arrays. This matches
// ReadProcessed, which refuses every item.
HRESULT THdaServer::GetAggregates(uint32_t* count, uint32_t** aggregateIds, LPWSTR** names, LPWSTR** descriptions)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!count || !aggregateIds || !names || !descriptions)
        return E_POINTER;
    *count = 0;
    *aggregateIds = nullptr;
    *names = *descriptions = nullptr;
    return S_OK;
}

HRESULT THdaServer::GetHistorianStatus(OPCHDA_SERVERSTATUS* status, FILETIME** currentTime, FILETIME** startTime,
                                       uint16_t* majorVersion, uint16_t* minorVersion, uint16_t* buildNumber,
                                       uint32_t* maxReturnValues, LPWSTR* statusString, LPWSTR* vendorInfo)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!status || !currentTime || !startTime || !majorVersion || !minorVersion || !buildNumber ||
        !maxReturnValues || !statusString || !vendorInfo)
        return E_POINTER;
    *currentTime = *startTime = nullptr;
    *statusString = *vendorInfo = nullptr;
    THandOut nowOut(currentTime);
    THandOut startOut(startTime);
    THandOut statusOut(statusString);
    THandOut vendorOut(vendorInfo);
    const HRESULT hr = OpcCall([&] {
        TOpcItemServer& server = GetItemServer();
        // The version is the one the DA status reports.
        TComPtr<IOPCServer> da;
        OPCSERVERSTATUS* daStatus = nullptr;
        // The data access interface is asked for on the container, not on this object. If it is
        // absent or its status call fails, the whole call fails before anything has been allocated
        // for the client.
        if (FAILED(FContainer.QueryInterface(IOPCServer::IID, reinterpret_cast<void**>(da.Put()))) ||
            FAILED(da->GetStatus(&daStatus)))
            return E_FAIL;
        *majorVersion = daStatus->wMajorVersion;
        *minorVersion = daStatus->wMinorVersion;
        *buildNumber = daStatus->wBuildNumber;
        // The status block was handed to this method, so it is freed here once the three version
        // numbers have been copied out.
        FreeServerStatus(daStatus);
        *status = OPCHDA_UP;
        *currentTime = NewArray<FILETIME>(1);
        **currentTime = server.GetCurrentTime();
        *startTime = NewArray<FILETIME>(1);
        **startTime = server.StartupTime();
        *maxReturnValues = 0;
        *statusString = TaskMemWideString(std::string_view(server.VendorInfo()));
        *vendorInfo = TaskMemWideString(std::string_view(server.VendorInfo()));
        // Both strings carry the same text but are separate allocations, since the client receives
        // two pointers and frees each one. If either is null, the throw leaves the guards in force
        // and they free whatever was allocated.
        if (!*statusString || !*vendorInfo)
            throw EOpcError(E_OUTOFMEMORY);
        return S_OK;
    });
    if (SUCCEEDED(hr)) {
        nowOut.Release();
        startOut.Release();
        statusOut.Release();
        vendorOut.Release();
    }
    return hr;
}

HRESULT THdaServer::GetItemHandles(uint32_t count, LPWSTR* itemIds, OPCHANDLE* clientHandles,
                                   OPCHANDLE** serverHandles, HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!serverHandles || !errors)
        return E_POINTER;
    *serverHandles = nullptr;
    *errors = nullptr;
    if (count == 0 || !itemIds || !clientHandles)
        return E_INVALIDARG;
    THandOut handlesOut(serverHandles);
    THandOut errorsOut(errors);
    const HRESULT hr = OpcCall([&] {
        *serverHandles = NewArray<OPCHANDLE>(count);
        *errors = NewArray<HRESULT>(count);
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            // Each item runs in its own OpcCall, so a failure on one ID becomes that item's error
            // and the loop carries on. With three IDs of which the second is unknown, the client
            // gets two usable handles, OPC_E_UNKNOWNITEMID in the second error, and S_FALSE
            // overall.
            const HRESULT itemResult = OpcCall([&] {
                const int32_t handle = GetItemServer().GetItemHandle(ClientText(itemIds[i]));
                if (handle < 0)
                    return OPC_E_UNKNOWNITEMID;
                (*serverHandles)[i] = static_cast<OPCHANDLE>(handle);
                // A record is added on every success, even if the same item is already listed.
                // Asking for one item twice gives the same server handle twice and two records, so
                // it takes two releases to remove it completely.
                FHDAItemsList.Add(clientHandles[i], static_cast<OPCHANDLE>(handle));
                return S_OK;
            });
            // Index 0 is a valid handle, so the zero left by the allocation cannot mark a failure;
            // the entry is set to 0xFFFFFFFF instead.
            if (FAILED(itemResult))
                (*serverHandles)[i] = static_cast<OPCHANDLE>(-1);
            (*errors)[i] = itemResult;
            failed = failed || FAILED(itemResult);
        }
        return failed ? S_FALSE : S_OK;
    });
    if (SUCCEEDED(hr)) {
        handlesOut.Release();
        errorsOut.Release();
    }
    return hr;
}

HRESULT THdaServer::ReleaseItemHandles(uint32_t count, OPCHANDLE* serverHandles, HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!errors)
        return E_POINTER;
    *errors = nullptr;
    if (count == 0 || !serverHandles)
        return E_INVALIDARG;
    return OpcCall([&] {
        *errors = NewArray<HRESULT>(count);
        for (uint32_t i = 0; i < count; ++i) {
            // Looked up afresh for each entry, because Delete shifts the later records down and an
            // index kept from before would point at the wrong one. A handle listed twice in one
            // call removes two records if there are two; otherwise the second entry gets
            // OPC_E_INVALIDHANDLE.
            const int index = FHDAItemsList.FindItemByServerHandle(serverHandles[i]);
            if (index < 0) {
                (*errors)[i] = OPC_E_INVALIDHANDLE;
                continue;
            }
            FHDAItemsList.Delete(index);
            (*errors)[i] = S_OK;
        }
        return S_OK;
    });
}

HRESULT THdaServer::ValidateItemIDs(uint32_t count, LPWSTR* itemIds, HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!errors)
        return E_POINTER;
    *errors = nullptr;
    if (count == 0 || !itemIds)
        return E_FAIL;
    return OpcCall([&] {
        *errors = NewArray<HRESULT>(count);
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            (*errors)[i] = OpcCall([&] {
                // The return value is not used, so an ID is reported as bad only when this call,
                // or reading the client's text, throws; the inner OpcCall turns that into the
                // item's error. Unlike GetItemHandles, nothing is added to the handle list.
                GetItemServer().CheckItemID(ClientText(itemIds[i]));
                return S_OK;
            });
            failed = failed || FAILED((*errors)[i]);
        }
        return failed ? S_FALSE : S_OK;
    });
}

HRESULT THdaServer::CreateBrowse(uint32_t count, uint32_t* attributeIds, OPCHDA_OPERATORCODES*, Variant*,
                                 IOPCHDA_Browser** browser, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!browser || !errors)
        return E_POINTER;
    *browser = nullptr;
    *errors = nullptr;
    if (count > 0 && !attributeIds)
        return E_INVALIDARG;
    THandOut errorsOut(errors);
    const HRESULT hr = OpcCall([&] {
        // With no attributes the error array stays null. An unknown attribute only marks its own
        // error entry; the browser is still made and the call still succeeds.
        if (count > 0)
            *errors = NewArray<HRESULT>(count);
        // The filters are not applied: the browser lists every history item.
        for (uint32_t i = 0; i < count; ++i)
            (*errors)[i] = IsHdaAttribute(attributeIds[i]) ? S_OK : OPC_E_UNKNOWNATTRID;
        // The browser copies the history item IDs while it is being built, so it shows the items
        // as they stood at this call. If building it throws, *browser is still null and the guard
        // frees the error array.
        TComPtr<THDABrowserImpl> made = MakeObject<THDABrowserImpl>(GetItemServer());
        *browser = made.Detach();
        return S_OK;
    });
    if (SUCCEEDED(hr))
        errorsOut.Release();
    return hr;
}

// ---- IOPCHDA_SyncRead ----

HRESULT THdaServer::ReadRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, bool bounds,
                            uint32_t count, OPCHANDLE* serverHandles, OPCHDA_ITEM** items, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!items || !errors)
        return E_POINTER;
    *items = nullptr;
    *errors = nullptr;
    TDateTime start = 0, end = 0;
    if (const HRESULT hr = ValidateRawRead(startTime, endTime, numValues, count, serverHandles, start, end);
        FAILED(hr))
        return hr;
    const HRESULT hr = OpcCall([&] {
        *items = NewArray<OPCHDA_ITEM>(count);
        *errors = NewArray<HRESULT>(count);
        // The handles in the client's list are read; the others are refused here.
        std::vector<OPCHANDLE> handles;
        // positions remembers where each accepted handle stood in the request, since the server is
        // given a list without gaps. For handles 5, 99, 7 with 99 unknown, handles holds 5, 7 and
        // positions holds 0, 2, so the second result goes back to slot 2.
        std::vector<uint32_t> positions;
        for (uint32_t i = 0; i < count; ++i) {
            const int index = FHDAItemsList.FindItemByServerHandle(serverHandles[i]);
            if (index < 0) {
                (*errors)[i] = OPC_E_INVALIDHANDLE;
                continue;
            }
            (*items)[i].hClient = FHDAItemsList.Item(index).hClient;
            handles.push_back(serverHandles[i]);
            positions.push_back(i);
        }
        const auto n = static_cast<uint32_t>(handles.size());
        std::vector<OPCHDA_ITEM> read(n);
        std::vector<HRESULT> readErrors(n, S_OK);
        HRESULT result = S_OK;
        try {
            result = GetItemServer().HDAReadRaw(numValues, bounds, nullptr, readErrors.data(), read.data(),
                                                handles.data(), n, start, end);
        } catch (...) {
            FreeItemContents(read);
            throw;
        }
        // Copying the structures passes ownership of their buffers to the client's array. It is
        // done whatever the result code, so that the cleanup after a failed call finds the buffers
        // through *items.
        for (uint32_t k = 0; k < n; ++k) {
            OPCHDA_ITEM& item = (*items)[positions[k]];
            // Assigning the whole structure overwrites hClient, so the client handle set in the
            // loop above is saved and put back.
            const OPCHANDLE client = item.hClient;
            item = read[k];
            item.hClient = client;
            (*errors)[positions[k]] = readErrors[k];
        }
        return n < count ? S_FALSE : result;
    });
    if (FAILED(hr)) {
        // If the allocation of the item array itself failed, the pointer is null and a count of 0
        // keeps the call from walking it.
        FreeHdaItems(*items, *items ? count : 0);
        *items = nullptr;
        TaskMemFree(*errors);
    }
    return hr;
}

HRESULT THdaServer::ReadProcessed(OPCHDA_TIME*, OPCHDA_TIME*, FILETIME, uint32_t count, OPCHANDLE*, uint32_t*,
                                  OPCHDA_ITEM** items, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!items || !errors)
        return E_POINTER;
    *items = nullptr;
    *errors = nullptr;
    // Processed reads are not served: no values, every item refused.
    const HRESULT hr = OpcCall([&] {
        *items = NewArray<OPCHDA_ITEM>(count);
        *errors = NewArray<HRESULT>(count);
        for (uint32_t i = 0; i < count; ++i)
            (*errors)[i] = OPC_E_INVALIDHANDLE;
        return S_FALSE;
    });
    // Reached when an allocation failed. No item was filled by then, so only the arrays need
    // freeing.
    if (FAILED(hr)) {
        TaskMemFree(*items);
        TaskMemFree(*errors);
    }
    return hr;
}

// The outputs are cleared where the client supplied them, so it is not left with stale pointers to
// free. The other methods here that answer E_NOTIMPL treat the outputs they name in the same way,
// and none of them checks the connection first.
HRESULT THdaServer::ReadAtTime(uint32_t, FILETIME*, uint32_t, OPCHANDLE*, OPCHDA_ITEM** items, HRESULT** errors)
{
    if (items)
        *items = nullptr;
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::ReadModified(OPCHDA_TIME*, OPCHDA_TIME*, uint32_t, uint32_t, OPCHANDLE*, HRESULT** errors)
{
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::ReadAttribute(OPCHDA_TIME*, OPCHDA_TIME*, OPCHANDLE serverHandle, uint32_t numAttributes,
                                  uint32_t* attributeIds, OPCHDA_ATTRIBUTE** attributes, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!attributes || !errors)
        return E_POINTER;
    *attributes = nullptr;
    *errors = nullptr;
    if (numAttributes == 0 || !attributeIds)
        return E_INVALIDARG;
    // The lookup finds the first record for the server handle. If the item was requested more than
    // once, the earliest client handle still in the list is the one reported.
    const int index = FHDAItemsList.FindItemByServerHandle(serverHandle);
    if (index < 0)
        return OPC_E_INVALIDHANDLE;
    const OPCHANDLE client = FHDAItemsList.Item(index).hClient;
    const HRESULT hr = OpcCall([&] {
        *attributes = NewArray<OPCHDA_ATTRIBUTE>(numAttributes);
        *errors = NewArray<HRESULT>(numAttributes);
        // The server fills both arrays in place. The time range is not used, so the request is
        // described by the handle and the attribute IDs alone.
        const HRESULT result =
            GetItemServer().HDAReadAttributes(serverHandle, numAttributes, attributeIds, *attributes, *errors);
        if (result == S_OK || result == S_FALSE)
            for (uint32_t i = 0; i < numAttributes; ++i)
                (*attributes)[i].hClient = client;
        return result;
    });
    // Must test for the same two codes as the loop above. Any other code, even a success one,
    // leads to the arrays being freed, so the client must not be told that it owns them.
    if (hr != S_OK && hr != S_FALSE) {
        FreeHdaAttributes(*attributes, *attributes ? numAttributes : 0);
        *attributes = nullptr;
        TaskMemFree(*errors);
    }
    return hr;
}

// ---- IOPCHDA_SyncUpdate ----

HRESULT THdaServer::QueryCapabilities(uint32_t*) { return E_NOTIMPL; }

// None of the update methods changes history. Insert, Replace, InsertReplace, DeleteRaw and
// DeleteAtTime only clear the error pointer and refuse.
HRESULT THdaServer::Insert(uint32_t, OPCHANDLE*, FILETIME*, Variant*, uint32_t*, HRESULT** errors)
{
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::Replace(uint32_t, OPCHANDLE*, FILETIME*, Variant*, uint32_t*, HRESULT** errors)
{
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::InsertReplace(uint32_t, OPCHANDLE*, FILETIME*, Variant*, uint32_t*, HRESULT** errors)
{
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::DeleteRaw(OPCHDA_TIME*, OPCHDA_TIME*, uint32_t, OPCHANDLE*, HRESULT** errors)
{
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::DeleteAtTime(uint32_t, OPCHANDLE*, FILETIME*, HRESULT** errors)
{
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

// ---- IOPCHDA_AsyncRead ----

bool THdaServer::AddTaskItems(THDAReadRawTask& task, uint32_t count, const OPCHANDLE* serverHandles,
                              HRESULT* errors) const
{
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        const int index = FHDAItemsList.FindItemByServerHandle(serverHandles[i]);
        if (index < 0) {
            errors[i] = OPC_E_INVALIDHANDLE;
            all = false;
            continue;
        }
        task.AddItem(serverHandles[i], FHDAItemsList.Item(index).hClient);
        errors[i] = S_OK;
    }
    return all;
}

// Called before anything is allocated, so a refused request leaves the cancel ID at 0 and the
// error array null. The refusal text goes through FRefusals instead of straight to AddAppLog as
// the request lines do.
HRESULT THdaServer::QueueFull()
{
    FRefusals.Add("Отказ в запросе архива OPC клиента: у него уже " + std::to_string(THDAAsynchThread::kMaxTasks) +
                  " запросов в очереди");
    return E_OUTOFMEMORY;
}

HRESULT THdaServer::ReadRaw(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                            uint32_t numValues, bool bounds, uint32_t count, OPCHANDLE* serverHandles,
                            uint32_t* cancelId, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!cancelId || !errors)
        return E_POINTER;
    *cancelId = 0;
    *errors = nullptr;
    // No thread means that no callback is connected, so there would be nowhere to deliver the
    // values.
    if (!FHDAAsynchThread)
        return E_INVALIDARG;
    TDateTime start = 0, end = 0;
    if (const HRESULT hr = ValidateRawRead(startTime, endTime, numValues, count, serverHandles, start, end);
        FAILED(hr))
        return hr;
    if (FHDAAsynchThread->Full())
        return QueueFull();
    THandOut errorsOut(errors);
    const HRESULT hr = OpcCall([&] {
        *errors = NewArray<HRESULT>(count);
        // The task is filled completely before AddTask, because the move gives it away and the
        // code here can no longer touch it. Queuing comes last, so a throw on the way leaves no
        // task behind and the guard frees the error array.
        auto task = std::make_unique<THDAReadRawTask>();
        task->TransactionID = transactionId;
        task->htStartTime = start;
        task->htEndTime = end;
        task->NumValues = numValues;
        task->Bounds = bounds;
        const bool all = AddTaskItems(*task, count, serverHandles, *errors);
        *cancelId = FHDAAsynchThread->AddTask(std::move(task));
        return all ? S_OK : S_FALSE;
    });
    if (SUCCEEDED(hr))
        errorsOut.Release();
    return hr;
}

HRESULT THdaServer::AdviseRaw(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME updateInterval,
                              uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!cancelId || !errors)
        return E_POINTER;
    *cancelId = 0;
    *errors = nullptr;
    if (!FHDAAsynchThread || !startTime)
        return E_INVALIDARG;
    // A subscription has a start but no end, so the start is mandatory here, whereas a raw read
    // may leave out one of the two.
    const TDateTime start = OpcHdaTimeToDateTime(startTime);
    if (start == 0)
        return E_INVALIDARG;
    const uint32_t interval = IntervalMs(updateInterval);
    if (interval == 0 || count == 0 || !serverHandles)
        return E_INVALIDARG;
    AddAppLog("Запрос на подписку архивов с \"" + TimeText(start) + "\" с интервалом " + std::to_string(interval) +
              " мс");
    if (FHDAAsynchThread->Full())
        return QueueFull();
    THandOut errorsOut(errors);
    const HRESULT hr = OpcCall([&] {
        *errors = NewArray<HRESULT>(count);
        auto task = std::make_unique<THDAAdviseRawTask>();
        task->TransactionID = transactionId;
        task->htStartTime = start;
        // The task takes the interval in milliseconds, already converted and known to be at least
        // 1.
        task->UpdateInterval = interval;
        const bool all = AddTaskItems(*task, count, serverHandles, *errors);
        *cancelId = FHDAAsynchThread->AddTask(std::move(task));
        return all ? S_OK : S_FALSE;
    });
    if (SUCCEEDED(hr))
        errorsOut.Release();
    return hr;
}

HRESULT THdaServer::ReadProcessed(uint32_t, OPCHDA_TIME*, OPCHDA_TIME*, FILETIME, uint32_t, OPCHANDLE*, uint32_t*,
                                  uint32_t* cancelId, HRESULT** errors)
{
    if (cancelId)
        *cancelId = 0;
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::AdviseProcessed(uint32_t, OPCHDA_TIME*, FILETIME, uint32_t, OPCHANDLE*, uint32_t*, uint32_t,
                                    uint32_t* cancelId, HRESULT** errors)
{
    if (cancelId)
        *cancelId = 0;
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::ReadAtTime(uint32_t, uint32_t, FILETIME*, uint32_t, OPCHANDLE*, uint32_t* cancelId,
                               HRESULT** errors)
{
    if (cancelId)
        *cancelId = 0;
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::ReadModified(uint32_t, OPCHDA_TIME*, OPCHDA_TIME*, uint32_t, uint32_t, OPCHANDLE*,
                                 uint32_t* cancelId, HRESULT** errors)
{
    if (cancelId)
        *cancelId = 0;
    if (errors)
        *errors = nullptr;
    return E_NOTIMPL;
}

HRESULT THdaServer::ReadAttribute(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                                  OPCHANDLE serverHandle, uint32_t numAttributes, uint32_t* attributeIds,
                                  uint32_t* cancelId, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!cancelId || !errors)
        return E_POINTER;
    *cancelId = 0;
    *errors = nullptr;
    if (!FHDAAsynchThread)
        return E_INVALIDARG;
    // The handle is checked during the call, so an unknown one is refused at once and no task is
    // queued for it.
    const int index = FHDAItemsList.FindItemByServerHandle(serverHandle);
    if (index < 0)
        return OPC_E_INVALIDHANDLE;
    if (numAttributes == 0 || !attributeIds)
        return E_INVALIDARG;
    if (FHDAAsynchThread->Full())
        return QueueFull();
    THandOut errorsOut(errors);
    const HRESULT hr = OpcCall([&] {
        *errors = NewArray<HRESULT>(numAttributes);
        auto task = std::make_unique<THDAReadAttibutesTask>();
        task->TransactionID = transactionId;
        task->htStartTime = OpcHdaTimeToDateTime(startTime);
        task->htEndTime = OpcHdaTimeToDateTime(endTime);
        task->hServer = serverHandle;
        // The index from the lookup above is still good, as nothing in between changes the handle
        // list.
        task->hClient = FHDAItemsList.Item(index).hClient;
        for (uint32_t i = 0; i < numAttributes; ++i) {
            // Only known attributes join the task. For IDs 1 and 5, the first gets
            // OPC_S_CURRENTVALUE and is queued, while the second gets OPC_E_INVALIDATTRID and is
            // left out.
            const bool known = IsHdaAttribute(attributeIds[i]);
            (*errors)[i] = known ? OPC_S_CURRENTVALUE : OPC_E_INVALIDATTRID;
            if (known)
                task->AddAttributeID(attributeIds[i]);
        }
        // With no known attribute there is nothing to read. The call fails as a whole and the
        // guard frees the error array, so the single errors do not reach the client.
        if (task->NumItems() == 0)
            return E_FAIL;
        *cancelId = FHDAAsynchThread->AddTask(std::move(task));
        return S_OK;
    });
    if (SUCCEEDED(hr))
        errorsOut.Release();
    return hr;
}

HRESULT THdaServer::Cancel(uint32_t cancelId)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    // The task is cancelled first, and the report is queued only if that worked. An ID the thread
    // does not accept gives E_FAIL and no report.
    if (!FHDAAsynchThread || !FHDAAsynchThread->CancelTask(cancelId))
        return E_FAIL;
    return OpcCall([&] {
        auto report = std::make_unique<THDACancelAsynchReadTask>();
        report->CancelID = cancelId;
        // The report is a task of its own, carrying the ID of the cancelled one, so it passes
        // through the same thread as the reads. Full is not consulted here as it is for new
        // requests, and the ID that AddTask returns is dropped, because the client has no use for
        // it.
        FHDAAsynchThread->AddTask(std::move(report));
        return S_OK;
    });
}

} // namespace quarn
