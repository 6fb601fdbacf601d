// The group's item calls: adding, validating and removing items, their
// per-item settings and deadbands, and the item enumerator. Every per-item
// failure goes to the item's slot of the error array; S_FALSE tells the
// client to look there.
#include "opc/GroupImpl.h"
#include "opc/LogLimits.h"

#include "opc/OpcChecks.h"
#include "opc/OpcError.h"
#include "opc/OpcMemory.h"
#include "opc/ServerImpl.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"

#include <atomic>
#include <memory>
#include <unordered_set>

namespace quarn {

namespace {

// An empty item ID or a type the server does not give.
void CheckItemDef(const OPCITEMDEF& def)
{
    // Tested before any server item is looked up or made for the definition.
    if (!def.szItemID || def.szItemID[0] == 0)
        throw EOpcError(OPC_E_INVALIDITEMID);
    CheckVarType(def.vtRequestedDataType);
}

// Task memory for Count records, zeroed; freed again unless released.
template <class T>
struct TOutArray {
    // The size is widened to size_t before multiplying, so a large count does not overflow 32
    // bits. Slots that no step fills reach the client as zeros.
    explicit TOutArray(uint32_t count) : Items(static_cast<T*>(TaskMemAllocZero(sizeof(T) * size_t{count}))) {}
    // After Release this frees a null pointer, which CoTaskMemFree ignores.
    ~TOutArray() { CoTaskMemFree(Items); }
    T* Release() { return std::exchange(Items, nullptr); }
    T* Items;
};

// Turns one item's exception into its error code, so the caller's loop goes on with the next item.
// The OpcCall around the loop is left with failures of the call as a whole.
HRESULT ItemError(const std::function<void()>& step)
{
    return OpcCall([&] {
        step();
        return S_OK;
    });
}

} // namespace

OPCHANDLE TGroupImpl::NewItemHandle() const
{
    // One counter for every group of the process: a handle names at most
    // one living item, so another group's handle is never taken for ours.
    static std::atomic<OPCHANDLE> next{1};
    for (;;) {
        const OPCHANDLE handle = next.fetch_add(1, std::memory_order_relaxed);
        // Matters once the counter has wrapped round: 0 is passed over, and so is a handle this
        // group still holds.
        if (handle != 0 && !FindItem(handle))
            return handle;
    }
}

TGroupItemImpl& TGroupImpl::CheckItemHandle(OPCHANDLE serverHandle) const
{
    TGroupItemImpl* item = FindItem(serverHandle);
    // Thrown inside ItemError, so an unknown handle costs only its own slot.
    if (!item)
        throw EOpcError(OPC_E_INVALIDHANDLE);
    return *item;
}

// Shared frame of the calls that take server handles; callers test the connection first. Step gets
// the index, to pick from arrays parallel to the handles, and the item. Three handles with the
// second unknown give S_OK, OPC_E_INVALIDHANDLE, S_OK in the array and S_FALSE as the result. A
// handle listed twice is looked up and handled twice.
template <class Step>
HRESULT TGroupImpl::ForEachItem(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors, Step&& step)
{
    if (!errors)
        return E_INVALIDARG;
    *errors = nullptr;
    if (count == 0 || !serverHandles)
        return E_INVALIDARG;
    return OpcCall([&] {
        // Stays owned here until the loop is done; if the call fails as a whole it is freed and
        // the client keeps the null set above.
        TOutArray<HRESULT> out(count);
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            out.Items[i] = ItemError([&] { step(i, CheckItemHandle(serverHandles[i])); });
            failed = failed || FAILED(out.Items[i]);
        }
        *errors = out.Release();
        return failed ? S_FALSE : S_OK;
    });
}

void TGroupImpl::AddItem(const OPCITEMDEF& def, OPCITEMRESULT& result)
{
    result = OPCITEMRESULT{};
    CheckItemDef(def);
    // With 49,999 items one more still fits; with 50,000 the next is refused. FServer is tested
    // because the group can outlive its server object.
    if (FItems.size() >= kMaxItemsPerGroup) {
        if (FServer)
            FServer->RefusalLog().Add("Отказ в добавлении OPC тега: в группе уже " + std::to_string(kMaxItemsPerGroup) +
                                      " тегов");
        throw EOpcError(E_OUTOFMEMORY);
    }
    // Until Adopt takes it, the item belongs to this pointer: a throw in between destroys it and
    // gives back its reference to the server item.
    auto item = std::make_unique<TGroupItemImpl>(*this, NewItemHandle(), ClientText(def.szItemID));
    item->SetClientHandle(def.hClient);
    // Stored without the refresh that SetRequestedDataType would make, as CheckItemDef has already
    // passed the type. An active item is thus read once, by SetActive, and an inactive one is not
    // read here.
    item->StoreRequestedDataType(def.vtRequestedDataType);
    item->SetActive(def.bActive);
    result.hServer = item->ServerHandle();
    result.vtCanonicalDataType = item->CanonicalDataType();
    result.dwAccessRights = AccessRightsToOpc(item->AccessRights());
    // An item added while the group has a deadband keeps it as its own.
    if (FState.PercentDeadband != 0)
        item->SetPercentDeadband(FState.PercentDeadband);
    // The flag follows the notice: if Notify throws, the destructor announces no removal, and if a
    // later step fails, it does.
    GetItemServer().Notify(TOpcNotice::ItemAdded, item->ItemID());
    item->MarkNotified();
    Adopt(std::move(item));
    // Comes after Adopt, because a polled item gives the timer work only once it is in FPolled.
    StartTimerIfDue();
}

void TGroupImpl::Adopt(std::unique_ptr<TGroupItemImpl> item)
{
    // The number is never reused after a removal and items are only appended, so FItems stays
    // sorted by Order.
    item->SetOrder(FNextOrder++);
    // The lists keep bare pointers, taken before the move below empties the parameter. They stay
    // valid while FItems grows, since the vector moves only the owning pointers and not the items.
    if (item->Polled())
        FPolled.push_back(item.get());
    FItemsByHandle.emplace(item->ServerHandle(), item.get());
    FItems.push_back(std::move(item));
}

HRESULT TGroupImpl::AddItems(uint32_t count, const OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    // Both pointers are tested before either is written to.
    if (!results || !errors)
        return E_INVALIDARG;
    *results = nullptr;
    *errors = nullptr;
    if (FDeleted)
        return E_FAIL;
    if (count == 0 || !items)
        return E_INVALIDARG;
    return OpcCall([&] {
        // Both arrays exist before the first item is added, so no allocation for the client is
        // left to fail once the group has changed.
        TOutArray<OPCITEMRESULT> made(count);
        TOutArray<HRESULT> out(count);
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            out.Items[i] = ItemError([&] { AddItem(items[i], made.Items[i]); });
            failed = failed || FAILED(out.Items[i]);
        }
        *results = made.Release();
        *errors = out.Release();
        return failed ? S_FALSE : S_OK;
    });
}

// Looks each item up under a temporary reference, reads its type and rights and lets it go again,
// so the group's lists stay as they were. The blob flag is not looked at. The group's item limit
// is not tested either: an item that passes here can still be refused by AddItems.
HRESULT TGroupImpl::ValidateItems(uint32_t count, const OPCITEMDEF* items, bool, OPCITEMRESULT** results,
                                  HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!results || !errors)
        return E_INVALIDARG;
    *results = nullptr;
    *errors = nullptr;
    if (FDeleted)
        return E_FAIL;
    if (count == 0 || !items)
        return E_INVALIDARG;
    return OpcCall([&] {
        TOutArray<OPCITEMRESULT> made(count);
        TOutArray<HRESULT> out(count);
        bool failed = false;
        for (uint32_t i = 0; i < count; ++i) {
            out.Items[i] = ItemError([&] {
                CheckItemDef(items[i]);
                TServerItemRef* item = TServerItemRef::GetItem(ClientText(items[i].szItemID));
                // hServer stays 0, which NewItemHandle never gives out.
                made.Items[i].vtCanonicalDataType = item->CanonicalDataType();
                made.Items[i].dwAccessRights = AccessRightsToOpc(item->AccessRights());
                item->ReleaseNonGroupReference();
            });
            failed = failed || FAILED(out.Items[i]);
        }
        *results = made.Release();
        *errors = out.Release();
        return failed ? S_FALSE : S_OK;
    });
}

// Works in two phases: the loop takes each item out of the handle table and notes it, then one
// pass per list drops all noted items together. Items with good handles are removed even when
// others fail and the result is S_FALSE.
HRESULT TGroupImpl::RemoveItems(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors)
{
    const TItemLinesOfCall lines; // one call writes a bounded number of item lines
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    std::unordered_set<TGroupItemImpl*> removed;
    const HRESULT hr = ForEachItem(count, serverHandles, errors, [&](uint32_t, TGroupItemImpl& item) {
        // Erased at once, so a handle listed twice in one call succeeds the first time and gets
        // OPC_E_INVALIDHANDLE the second.
        FItemsByHandle.erase(item.ServerHandle());
        removed.insert(&item);
    });
    // Freed in item order, once per call: a long list is not shifted per item.
    if (!removed.empty()) {
        const auto gone = [&](TGroupItemImpl* item) { return removed.contains(item); };
        {
            // Orphaned first: an update meanwhile must not list them again.
            std::lock_guard lock(ServerItemList().RefLock());
            for (TGroupItemImpl* item : removed)
                item->Orphan();
            std::erase_if(FChanged, gone);
        }
        std::erase_if(FPolled, gone);
        // Destroys the items, so it must come last: FChanged and FPolled hold bare pointers to
        // them and have to be cleared before.
        std::erase_if(FItems, [&](const std::unique_ptr<TGroupItemImpl>& item) { return removed.contains(item.get()); });
    }
    return hr;
}

HRESULT TGroupImpl::SetActiveState(uint32_t count, const OPCHANDLE* serverHandles, bool active, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    // An item already in the wanted state is left alone, so repeating the call does not get its
    // value reported again.
    return ForEachItem(count, serverHandles, errors, [&](uint32_t, TGroupItemImpl& item) { item.SetActive(active); });
}

HRESULT TGroupImpl::SetClientHandles(uint32_t count, const OPCHANDLE* serverHandles, const OPCHANDLE* clientHandles,
                                     HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    // With errors null as well, the call falls through to ForEachItem, which refuses it before the
    // step could read clientHandles.
    if (!clientHandles && errors) {
        *errors = nullptr;
        return E_INVALIDARG;
    }
    return ForEachItem(count, serverHandles, errors,
                       [&](uint32_t i, TGroupItemImpl& item) { item.SetClientHandle(clientHandles[i]); });
}

HRESULT TGroupImpl::SetDatatypes(uint32_t count, const OPCHANDLE* serverHandles, const VARTYPE* requestedTypes,
                                 HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!requestedTypes && errors) {
        *errors = nullptr;
        return E_INVALIDARG;
    }
    // A refused type shows in its own slot and that item keeps its former type; an accepted one
    // refreshes and marks the item even if it equals the old type.
    return ForEachItem(count, serverHandles, errors,
                       [&](uint32_t i, TGroupItemImpl& item) { item.SetRequestedDataType(requestedTypes[i]); });
}

HRESULT TGroupImpl::CreateEnumerator(const TIID& iid, IUnknown** enumerator)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!enumerator)
        return E_INVALIDARG;
    *enumerator = nullptr;
    if (FDeleted)
        return E_FAIL;
    // The result leaves as a plain IUnknown pointer, so only the one interface it really points to
    // may be asked for.
    if (iid != IEnumOPCItemAttributes::IID)
        return E_INVALIDARG;
    return OpcCall([&] {
        // The enumerator holds the group through a TComPtr, and Detach passes the enumerator's own
        // reference to the client.
        auto made = MakeObject<TItemEnumerator>(TComPtr<TGroupImpl>(this));
        *enumerator = static_cast<IEnumOPCItemAttributes*>(made.Detach());
        return S_OK;
    });
}

HRESULT TGroupImpl::SetItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, const float* percentDeadbands,
                                    HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!percentDeadbands && errors) {
        *errors = nullptr;
        return E_INVALIDARG;
    }
    // A percent out of range gives E_INVALIDARG in that slot, and the item keeps the deadband it
    // had.
    return ForEachItem(count, serverHandles, errors,
                       [&](uint32_t i, TGroupItemImpl& item) { item.SetPercentDeadband(percentDeadbands[i]); });
}

HRESULT TGroupImpl::GetItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, float** percentDeadbands,
                                    HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!percentDeadbands) {
        if (errors)
            *errors = nullptr;
        return E_INVALIDARG;
    }
    *percentDeadbands = nullptr;
    // ForEachItem would refuse these too, but only after memory for the values had been taken.
    if (count == 0 || !serverHandles) {
        if (errors)
            *errors = nullptr;
        return E_INVALIDARG;
    }
    return OpcCall([&] {
        TOutArray<float> values(count);
        const HRESULT hr = ForEachItem(count, serverHandles, errors, [&](uint32_t i, TGroupItemImpl& item) {
            values.Items[i] = item.GetPercentDeadband();
        });
        // S_FALSE counts as success, so a partly filled array is handed out. For one item with 2.5
        // of its own and one with none, the client gets 2.5 and 0, with S_OK and
        // OPC_E_DEADBANDNOTSET beside them. On a real failure the values are freed and the
        // client's pointer stays null.
        if (SUCCEEDED(hr))
            *percentDeadbands = values.Release();
        return hr;
    });
}

HRESULT TGroupImpl::ClearItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    // A cleared item follows the group's deadband again, including one that was given its own copy
    // in AddItem. Clearing it a second time puts OPC_E_DEADBANDNOTSET in its slot.
    return ForEachItem(count, serverHandles, errors,
                       [&](uint32_t, TGroupItemImpl& item) { item.ClearPercentDeadband(); });
}

// ---- the item enumerator ----

HRESULT TItemEnumerator::Next(uint32_t count, OPCITEMATTRIBUTES** items, uint32_t* fetched)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!items)
        return E_INVALIDARG;
    *items = nullptr;
    if (fetched)
        *fetched = 0;
    const size_t total = FGroup->ItemCount();
    // The list is live and may have shrunk since the last call. With FIndex 8 and 5 items left
    // this gives 0, where the bare unsigned subtraction would wrap to a huge number.
    const size_t left = FIndex < total ? total - FIndex : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, left));
    if (n > 0) {
        const HRESULT hr = OpcCall([&] {
            auto* records = static_cast<OPCITEMATTRIBUTES*>(TaskMemAllocZero(sizeof(OPCITEMATTRIBUTES) * size_t{n}));
            try {
                for (uint32_t i = 0; i < n; ++i) {
                    const TGroupItemImpl& item = *FGroup->Item(FIndex + i);
                    // The memory is only zeroed; the record has to be constructed before its
                    // members are assigned to.
                    new (&records[i]) OPCITEMATTRIBUTES{};
                    item.ServerItem().AssignTo(records[i]);
                    records[i].bActive = item.Active();
                    records[i].hClient = item.ClientHandle();
                    records[i].hServer = item.ServerHandle();
                    records[i].vtRequestedDataType = item.RequestedDataType();
                }
            } catch (...) {
                // All n records are passed, also those the loop did not reach, which are still
                // zero from the allocation.
                FreeItemAttributes(records, n);
                throw;
            }
            *items = records;
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
    }
    // Moves on only after the records were handed over; a failure returns above, so the client can
    // ask for the same items again.
    FIndex += n;
    if (fetched)
        *fetched = n;
    // Asking for 10 with 3 left gives 3 and S_FALSE. Asking for 0 gives S_OK and a null array.
    return n < count ? S_FALSE : S_OK;
}

HRESULT TItemEnumerator::Skip(uint32_t count)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    const size_t total = FGroup->ItemCount();
    // Landing exactly on the end is still a full skip: at index 3 of 5, skipping 2 returns S_OK,
    // while skipping 3 stops at 5 with S_FALSE.
    if (FIndex + count > total) {
        FIndex = total;
        return S_FALSE;
    }
    FIndex += count;
    return S_OK;
}

HRESULT TItemEnumerator::Reset()
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    // No snapshot is kept, so the new pass sees the items as they are by then, with later
    // additions and removals.
    FIndex = 0;
    return S_OK;
}

HRESULT TItemEnumerator::Clone(IEnumOPCItemAttributes** copy)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!copy)
        return E_INVALIDARG;
    *copy = MakeObject<TItemEnumerator>(FGroup).Detach();
    return S_OK;
}

} // namespace quarn
