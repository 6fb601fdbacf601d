// The tag adaptor's item lookups and history paths: history reads become
// history operations handed to the devices that own the items.
#include "opc/BaseOpcServer.h"

#include "engine/Device.h"
#include "engine/DeviceLock.h"
#include "engine/TagsList.h"
#include "foundation/AppLog.h"
#include "opc/OpcError.h"
#include "platform/Clock.h"
#include "platform/opc/OpcConstants.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quarn {

std::vector<std::string> TBaseOpcServer::HistoryItemIDs()
{
    std::vector<std::string> ids;
    const TServedTags served = ServedTags();
    const TTagsList* tags = served.List();
    for (int i = 0; tags && i < tags->Count(); ++i)
        if (const TTag* tag = tags->GetItem(i); tag && tag->History())
            ids.push_back(std::string(tag->FullName()));
    return ids;
}

namespace {

// The operations of one read (owned) and, per item, its values set and
// operation; nullptr for an item refused before anything was handed over.
struct THistoryRequest {
    THistoryOperationsList Operations{true};
    std::vector<THistoryValuesSet*> Sets;
    std::vector<THistoryOperation*> ItemOperations;

    bool Ready() const
    {
        for (int i = 0; i < Operations.Count(); ++i)
            if (!Operations.GetOperation(i)->Ready())
                return false;
        return true;
    }
};

// A history tag whose device keeps an archive, or nullptr.
THistoryTag* ArchivedTag(TTag* tag)
{
    auto* history = dynamic_cast<THistoryTag*>(tag);
    if (!history || !history->Owner() || history->Owner()->HistoryTags().Count() == 0)
        return nullptr;
    return history;
}

// Hands the items over, one operation per run of consecutive items of one
// device. An item that names no tag gets OPC_E_INVALIDHANDLE; a tag that
// is no history tag, or whose device keeps no archive, E_FAIL; neither
// reaches a device. A handle named again shares the first one's values
// set, so a device reads each tag once however often a call names it.
// The device lock is let go between slices of the items (a slice's run of
// a device ends with it). Setup prepares each new operation; AdviseTimes
// (one per item, or nullptr) are where advise reads go on from.
template <class Served, class Setup>
void HandOver(const Served& server, const OPCHANDLE* handles, uint32_t count, const std::atomic<bool>* canceled,
              const TDateTime* adviseTimes, HRESULT* errors, THistoryRequest& request, Setup&& setup)
{
    constexpr uint32_t kItemsPerSlice = 256;
    request.Sets.assign(count, nullptr);
    request.ItemOperations.assign(count, nullptr);
    std::unordered_map<OPCHANDLE, uint32_t> first; // by handle: the item that made its set
    for (uint32_t start = 0; start < count; start += kItemsPerSlice) {
        TDeviceLockGuard lock;
        // The device lock first: it is the outermost of all.
        const auto served = server.ServedTags();
        const TTagsList* tags = served.List();
        TDevice* previous = nullptr;
        THistoryOperation* current = nullptr;
        for (uint32_t i = start; i < std::min(count, start + kItemsPerSlice); ++i) {
            errors[i] = S_OK;
            if (const auto seen = first.find(handles[i]); seen != first.end()) {
                errors[i] = errors[seen->second];
                request.Sets[i] = request.Sets[seen->second];
                request.ItemOperations[i] = request.ItemOperations[seen->second];
                continue;
            }
            first.emplace(handles[i], i);
            TTag* tag = tags && handles[i] <= INT32_MAX ? tags->GetItem(static_cast<int>(handles[i])) : nullptr;
            if (!tag) {
                errors[i] = OPC_E_INVALIDHANDLE;
                previous = nullptr;
                continue;
            }
            THistoryTag* history = ArchivedTag(tag);
            if (!history) {
                errors[i] = E_FAIL;
                previous = nullptr;
                continue;
            }
            TDevice* device = history->Owner();
            if (device != previous) {
                auto operation = std::make_unique<THistoryOperation>();
                setup(*operation);
                operation->SetCancelFlag(canceled);
                current = operation.get();
                request.Operations.Add(operation.release());
                // Still under the device lock, so the device sees the sets added below.
                device->AddHistoryOperation(current);
                previous = device;
            }
            request.Sets[i] = current->GetItems(current->AddValuesSet(handles[i], history));
            if (adviseTimes)
                request.Sets[i]->SetAdwiseTime(adviseTimes[i]);
            request.ItemOperations[i] = current;
        }
    }
}

// Waits outside the device lock until every device has answered. The
// main thread keeps serving its queue; other threads poll every 1 ms.
void WaitReady(const THistoryRequest& request, const std::atomic<bool>* canceled, TMainThreadQueue& queue)
{
    if (!canceled && queue.IsMainThread()) {
        queue.WaitServing([&] { return request.Ready(); });
        return;
    }
    while (!request.Ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Item gets the set's samples in task memory.
void TakeSamples(const THistoryValuesSet& set, bool bounds, OPCHDA_ITEM& item)
{
    const auto n = static_cast<uint32_t>(set.ValuesCount());
    item.pftTimeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(n * sizeof(FILETIME)));
    item.pdwQualities = static_cast<uint32_t*>(CoTaskMemAlloc(n * sizeof(uint32_t)));
    item.pvDataValues = TaskMemVariants(n);
    if (!item.pftTimeStamps || !item.pdwQualities || !item.pvDataValues) {
        CoTaskMemFree(std::exchange(item.pftTimeStamps, nullptr));
        CoTaskMemFree(std::exchange(item.pdwQualities, nullptr));
        FreeTaskMemVariants(std::exchange(item.pvDataValues, nullptr), n);
        throw EOpcError(E_OUTOFMEMORY);
    }
    item.dwCount = n;
    for (uint32_t s = 0; s < n; ++s) {
        const THistoryValue& sample = *set.GetValue(static_cast<int>(s));
        DateTimeToFileTime(item.pftTimeStamps[s], sample.TimeStamp);
        // With bounds asked for, a sample that is not good is no bounding value.
        item.pdwQualities[s] = bounds && sample.Quality != OPC_QUALITY_GOOD ? OPCHDA_NOBOUND : sample.Quality;
        item.pvDataValues[s] = sample.Value;
    }
}

// Fills Items and Errors from the answered request; S_FALSE when an item failed.
HRESULT TakeResults(const THistoryRequest& request, uint32_t count, bool bounds, bool advise, TDateTime* lastTimes,
                    HRESULT* errors, OPCHDA_ITEM* items)
{
    bool failed = false;
    for (uint32_t i = 0; i < count; ++i) {
        const THistoryValuesSet* set = request.Sets[i];
        if (set) {
            if (lastTimes)
                lastTimes[i] = set->AdwiseTime();
            if (set->ValuesCount() > 0) {
                TakeSamples(*set, bounds, items[i]);
                errors[i] = advise ? S_OK : set->Quality();
            } else {
                errors[i] = request.ItemOperations[i]->Success() ? OPC_S_NODATA : E_FAIL;
            }
        }
        failed = failed || FAILED(errors[i]);
    }
    return failed ? S_FALSE : S_OK;
}

} // namespace

HRESULT TBaseOpcServer::HDAReadRaw(uint32_t maxValues, bool bounds, const std::atomic<bool>* canceled,
                                   HRESULT* errors, OPCHDA_ITEM* items, const OPCHANDLE* handles, uint32_t count,
                                   TDateTime startTime, TDateTime endTime)
{
    THistoryRequest request;
    HandOver(*this, handles, count, canceled, nullptr, errors, request, [&](THistoryOperation& operation) {
        operation.SetStartTime(startTime);
        operation.SetEndTime(endTime);
        operation.SetCount(maxValues);
        operation.SetBound(bounds);
    });
    WaitReady(request, canceled, Queue());
    return TakeResults(request, count, bounds, false, nullptr, errors, items);
}

HRESULT TBaseOpcServer::HDAAdviseRaw(TDateTime* lastTimes, uint32_t count, const std::atomic<bool>* canceled,
                                     HRESULT* errors, OPCHDA_ITEM* items, const OPCHANDLE* handles)
{
    THistoryRequest request;
    // Every advise read starts with no span, count or bounds.
    HandOver(*this, handles, count, canceled, lastTimes, errors, request, [](THistoryOperation&) {});
    WaitReady(request, canceled, Queue());
    return TakeResults(request, count, false, true, lastTimes, errors, items);
}

HRESULT TBaseOpcServer::HDAReadAttributes(OPCHANDLE handle, uint32_t count, const uint32_t* attributeIds,
                                          OPCHDA_ATTRIBUTE* attributes, HRESULT* errors)
{
    TTag* tag = handle <= INT32_MAX ? TagAt(static_cast<int32_t>(handle)) : nullptr;
    // An item that has no history has no attributes to read either.
    if (!tag || !dynamic_cast<THistoryTag*>(tag))
        return OPC_E_INVALIDHANDLE;
    const FILETIME now = GetCurrentTime();
    for (uint32_t i = 0; i < count; ++i) {
        OPCHDA_ATTRIBUTE& attribute = attributes[i];
        attribute.dwAttributeID = attributeIds[i];
        Variant value;
        switch (attributeIds[i]) {
        case OPCHDA_DATA_TYPE:
            value = Variant(static_cast<int>(tag->vType())); // announced as VT_I2, read as VT_I4
            break;
        case OPCHDA_DESCRIPTION:
            value = Variant(tag->Description());
            break;
        case OPCHDA_ITEMID:
            value = Variant(tag->FullName());
            break;
        default:
            errors[i] = OPC_E_INVALIDATTRID;
            continue;
        }
        attribute.ftTimeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(sizeof(FILETIME)));
        attribute.vAttributeValues = TaskMemVariants(1);
        if (!attribute.ftTimeStamps || !attribute.vAttributeValues) {
            CoTaskMemFree(std::exchange(attribute.ftTimeStamps, nullptr));
            FreeTaskMemVariants(std::exchange(attribute.vAttributeValues, nullptr), 1);
            throw EOpcError(E_OUTOFMEMORY);
        }
        attribute.dwNumValues = 1;
        attribute.ftTimeStamps[0] = now;
        attribute.vAttributeValues[0] = std::move(value);
        errors[i] = OPC_S_CURRENTVALUE;
    }
    return S_FALSE;
}

} // namespace quarn
