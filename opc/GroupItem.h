#pragma once
// One item of a group: the client's handle and requested type, its active
// flag and deadband, and the cache of what the group last reported. The
// server item's updates run the change test here and set the change mark;
// the group's tick takes the marks.
#include "opc/ServerItems.h"

#include <cstdint>
#include <utility>

namespace quarn {

class TGroupImpl;

class TGroupItemImpl {
public:
    // Binds to the shared server item of ItemID (made on its first use);
    // the item server's errors pass on as EOpcError.
    TGroupItemImpl(TGroupImpl& owner, OPCHANDLE serverHandle, const std::string& itemId);
    // A copy for a cloned group: same client handle, requested type, active
    // flag and server item (one more reference), no deadband of its own.
    TGroupItemImpl(TGroupImpl& owner, OPCHANDLE serverHandle, const TGroupItemImpl& original);
    // Announces the removal when the addition was announced, then lets go
    // of the server item.
    ~TGroupItemImpl();
    TGroupItemImpl(const TGroupItemImpl&) = delete;
    TGroupItemImpl& operator=(const TGroupItemImpl&) = delete;

    TGroupImpl& Group() const { return FOwner; }
    TServerItem& ServerItem() const { return *FServerItem; }
    const std::string& ItemID() const { return FServerItem->ItemID(); }
    OPCHANDLE ServerHandle() const { return FServerHandle; }
    VARTYPE CanonicalDataType() const { return FServerItem->CanonicalDataType(); }
    TAccessRights AccessRights() const { return FServerItem->AccessRights(); }

    bool Active() const { return FActive; }
    // Activation refreshes the cache and marks the item.
    void SetActive(bool active);
    OPCHANDLE ClientHandle() const { return FhClient; }
    void SetClientHandle(OPCHANDLE handle) { FhClient = handle; }
    VARTYPE RequestedDataType() const { return FRequestedDataType; }
    // OPC_E_BADTYPE for a type the server does not give; else stored and
    // the cache refreshed and marked, so the item is reported in its new type.
    void SetRequestedDataType(VARTYPE type);
    // The type of a definition already checked, before the first refresh.
    void StoreRequestedDataType(VARTYPE type) { FRequestedDataType = type; }

    // The item's own deadband (percent); E_INVALIDARG outside -1e-20..100.
    void SetPercentDeadband(float percent);
    // OPC_E_DEADBANDNOTSET when the item has none of its own.
    float GetPercentDeadband() const;
    void ClearPercentDeadband();
    bool PercentDeadbandSet() const;

    // The announcement of the addition to the item server was made.
    void MarkNotified() { FNotified = true; }
    // Where the item stands in its group's order of adding.
    uint64_t Order() const { return FOrder; }
    void SetOrder(uint64_t order) { FOrder = order; }
    // A tag that takes no subscription: the item is read at every tick.
    bool Polled() const { return !FServerItem->Subscribed(); }
    // Taken off the group's list of changed items (reference lock held).
    void Unqueue() { FQueued = false; }

    // The group goes: from now on the server item's updates pass the item
    // by (it is freed later, without its group). Reference lock held.
    void Orphan() { FOrphan = true; }

    // Values as the client receives them (in the requested type).
    TItemVQT ReadCache() const;
    // The cache for the group's tick, the change mark cleared (reference
    // lock held).
    TItemVQT TakeCache();
    TItemVQT ReadDevice();
    TItemVQT ReadMaxAge(uint32_t maxAge, const FILETIME& requestTime);
    // The current value straight into the cache, and the change mark set.
    void RefreshCache();
    // Whether the group's tick reports the item; clears the change mark.
    bool TakeChange();
    // The same for an item of a subscribed tag, whose mark alone decides
    // (reference lock held).
    bool TakeMark() { return FActive && std::exchange(FCacheUpdated, false); }
    // The item goes out in a notice: its change mark is cleared.
    void ClearChange();

    // The server item's update (reference lock held): the change test,
    // which sets the mark on a change.
    void ServerUpdate(const Variant& value, uint16_t quality, const FILETIME& timeStamp);

    // For tests and diagnostics.
    bool CacheUpdated() const;

private:
    friend class TServerItem;
    friend class TServerItemList;

    // The change test; a change replaces the cache. Reference lock held.
    bool CheckChange(const Variant& value, uint16_t quality, const FILETIME& timeStamp);
    bool ValueDiffers(const Variant& value) const;
    // Analog items with a range whose cache holds a value.
    bool DeadbandApplies() const;
    float EffectiveDeadband() const;
    TItemVQT ToRequestedType(TItemVQT vqt) const;
    void StoreCache(const TItemVQT& vqt, bool mark);
    // Sets the change mark and tells the group once (reference lock held).
    void Mark();

    TGroupImpl& FOwner;
    TServerItem* FServerItem = nullptr;
    // The server item's other references (under the reference lock).
    TGroupItemImpl* FPrevRef = nullptr;
    TGroupItemImpl* FNextRef = nullptr;
    bool FLinked = false;
    const OPCHANDLE FServerHandle;
    bool FActive = false;
    VARTYPE FRequestedDataType = VT_EMPTY;
    OPCHANDLE FhClient = 0;
    bool FNotified = false;
    uint64_t FOrder = 0;
    // Under the reference lock:
    bool FQueued = false; // on the group's list of changed items
    bool FOrphan = false;
    bool FCacheUpdated = false;
    Variant FCacheValue;
    FILETIME FCacheTimestamp;
    uint16_t FCacheQuality = 0;
    float FPercentDeadband = 0;
    bool FPercentDeadbandSet = false;
};

// A percent deadband the server takes: -1e-20 to 100, NaN refused.
bool ValidPercentDeadband(float percent);

} // namespace quarn
