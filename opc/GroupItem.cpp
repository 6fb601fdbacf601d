/*
 * Keeps one item's cached value, quality and stamp, and decides when a new reading counts as a
 * change. Readings are pushed in by the shared server item through ServerUpdate, or pulled with
 * GetItemVQT by a tick or a client's call. Only an accepted change replaces a pushed reading's
 * cache and sets the mark, which lists the item with its group; the tick then takes the mark.
 * Cache, mark and own deadband are guarded by the reference lock. Conversion to the client's type
 * happens on the way out, so the cache stays in the tag's own type.
 */
#include "opc/GroupItem.h"

#include "opc/GroupImpl.h"
#include "opc/OpcChecks.h"
#include "opc/OpcError.h"
#include "platform/opc/OpcErrors.h"

#include <cmath>

namespace quarn {

bool ValidPercentDeadband(float percent)
{
    // NaN fails both comparisons.
    return percent >= -1e-20f && percent <= 100.0f;
}

TGroupItemImpl::TGroupItemImpl(TGroupImpl& owner, OPCHANDLE serverHandle, const std::string& itemId)
    : FOwner(owner), FServerHandle(serverHandle)
{
    ServerItemList().AddServerItem(*this, itemId); // binds FServerItem
}

TGroupItemImpl::TGroupItemImpl(TGroupImpl& owner, OPCHANDLE serverHandle, const TGroupItemImpl& original)
    : FOwner(owner), FServerHandle(serverHandle), FActive(original.FActive),
      FRequestedDataType(original.FRequestedDataType), FhClient(original.FhClient)
{
    ServerItemList().AddServerItem(*this, original.ItemID()); // binds FServerItem
}

TGroupItemImpl::~TGroupItemImpl()
{
    // Told before the release, because ItemID reads the name through FServerItem. An item that
    // failed before its addition was announced has FNotified false and goes silently.
    if (FNotified)
        if (TOpcItemServer* server = FindItemServer())
            server->Notify(TOpcNotice::ItemRemoved, ItemID());
    ServerItemList().ReleaseRef(*FServerItem, *this);
}

void TGroupItemImpl::SetActive(bool active)
{
    if (FActive == active)
        return;
    FActive = active;
    if (active)
        RefreshCache();
}

void TGroupItemImpl::SetRequestedDataType(VARTYPE type)
{
    // Throws before anything is stored, so a refused type leaves the old one in force.
    CheckVarType(type);
    FRequestedDataType = type;
    RefreshCache();
}

void TGroupItemImpl::SetPercentDeadband(float percent)
{
    if (!ValidPercentDeadband(percent))
        throw EOpcError(E_INVALIDARG);
    std::lock_guard lock(ServerItemList().RefLock());
    FPercentDeadband = percent;
    FPercentDeadbandSet = true;
}

float TGroupItemImpl::GetPercentDeadband() const
{
    std::lock_guard lock(ServerItemList().RefLock());
    if (!FPercentDeadbandSet)
        throw EOpcError(OPC_E_DEADBANDNOTSET);
    return FPercentDeadband;
}

void TGroupItemImpl::ClearPercentDeadband()
{
    std::lock_guard lock(ServerItemList().RefLock());
    if (!FPercentDeadbandSet)
        throw EOpcError(OPC_E_DEADBANDNOTSET);
    FPercentDeadband = 0;
    FPercentDeadbandSet = false;
}

bool TGroupItemImpl::PercentDeadbandSet() const
{
    std::lock_guard lock(ServerItemList().RefLock());
    return FPercentDeadbandSet;
}

void TGroupItemImpl::ClearChange()
{
    std::lock_guard lock(ServerItemList().RefLock());
    FCacheUpdated = false;
}

bool TGroupItemImpl::CacheUpdated() const
{
    std::lock_guard lock(ServerItemList().RefLock());
    return FCacheUpdated;
}

TItemVQT TGroupItemImpl::ToRequestedType(TItemVQT vqt) const
{
    if (FRequestedDataType != VT_EMPTY && FRequestedDataType != CanonicalDataType())
        vqt.Value = ConvertForOpc(vqt.Value, FRequestedDataType);
    return vqt;
}

void TGroupItemImpl::StoreCache(const TItemVQT& vqt, bool mark)
{
    std::lock_guard lock(ServerItemList().RefLock());
    FCacheValue = vqt.Value;
    FCacheQuality = vqt.Quality;
    FCacheTimestamp = vqt.TimeStamp;
    if (mark)
        Mark();
}

void TGroupItemImpl::Mark()
{
    FCacheUpdated = true;
    // The mark and the listing are separate: ClearChange drops the mark but leaves the item
    // listed, and a later change then sets the mark again without listing it twice.
    if (!FQueued) {
        FQueued = true;
        FOwner.QueueChange(*this);
    }
}

TItemVQT TGroupItemImpl::ReadCache() const
{
    TItemVQT vqt;
    {
        // The three fields are copied under one lock so they belong together; the conversion runs
        // after it is let go.
        std::lock_guard lock(ServerItemList().RefLock());
        vqt = {FCacheValue, FCacheQuality, FCacheTimestamp};
    }
    return ToRequestedType(std::move(vqt));
}

TItemVQT TGroupItemImpl::TakeCache()
{
    FCacheUpdated = false;
    return ToRequestedType({FCacheValue, FCacheQuality, FCacheTimestamp});
}

TItemVQT TGroupItemImpl::ReadDevice()
{
    TItemVQT vqt = FServerItem->GetItemVQT();
    // No mark, since the caller gets this value directly; a mark already set stays.
    StoreCache(vqt, false);
    return ToRequestedType(std::move(vqt));
}

TItemVQT TGroupItemImpl::ReadMaxAge(uint32_t maxAge, const FILETIME& requestTime)
{
    FILETIME cacheTime;
    {
        std::lock_guard lock(ServerItemList().RefLock());
        cacheTime = FCacheTimestamp;
    }
    return CacheServes(maxAge, cacheTime, requestTime) ? ReadCache() : ReadDevice();
}

// Skips the change test: the item is marked even when the value is the same, which is what gets an
// activated or retyped item reported.
void TGroupItemImpl::RefreshCache() { StoreCache(FServerItem->GetItemVQT(), true); }

bool TGroupItemImpl::TakeChange()
{
    if (!FActive)
        return false;
    {
        std::lock_guard lock(ServerItemList().RefLock());
        if (TakeMark())
            return true;
        // A subscribed tag pushes its changes, so no mark means nothing new. The lock is dropped
        // before the device is read below.
        if (FServerItem->Subscribed())
            return false;
    }
    // A tag that takes no subscription is read at every tick.
    const TItemVQT current = FServerItem->GetItemVQT();
    std::lock_guard lock(ServerItemList().RefLock());
    return CheckChange(current.Value, current.Quality, current.TimeStamp);
}

void TGroupItemImpl::ServerUpdate(const Variant& value, uint16_t quality, const FILETIME& timeStamp)
{
    // Both steps below can reach FOwner, for the group's deadband and for QueueChange.
    if (FOrphan)
        return;
    if (CheckChange(value, quality, timeStamp))
        Mark();
}

bool TGroupItemImpl::CheckChange(const Variant& value, uint16_t quality, const FILETIME& timeStamp)
{
    bool changed = quality != FCacheQuality;
    if (!changed) {
        // A tag stamps every change anew, so under a deadband a new stamp
        // alone would report every small change: the value decides there.
        if (DeadbandApplies() && EffectiveDeadband() != 0)
            changed = ValueDiffers(value);
        else
            changed = timeStamp != FCacheTimestamp || ValueDiffers(value);
    }
    // A refused value is not stored, so slow drift adds up against the last accepted one. With
    // range 0 to 100 and deadband 1, from 50 a reading of 50.6 is dropped, and 51.2 is then a
    // change of 1.2.
    if (changed) {
        FCacheValue = value;
        FCacheQuality = quality;
        FCacheTimestamp = timeStamp;
    }
    return changed;
}

bool TGroupItemImpl::DeadbandApplies() const
{
    return FServerItem->EUInfo() && FServerItem->AnalogType() && !FCacheValue.IsNull();
}

float TGroupItemImpl::EffectiveDeadband() const
{
    // An own deadband of 0 still counts as set and overrides a group's 5.
    return FPercentDeadbandSet ? FPercentDeadband : FOwner.GroupDeadband();
}

bool TGroupItemImpl::ValueDiffers(const Variant& value) const
{
    if (!DeadbandApplies())
        return !(value == FCacheValue);
    const double low = FServerItem->EUInfo()->Low, high = FServerItem->EUInfo()->High;
    double cached = 0, now = 0;
    try {
        cached = FCacheValue.AsDouble();
        now = value.AsDouble();
    } catch (const std::exception&) {
        return true; // not a number any more: a change
    }
    const double span = low == 0 && high == 0 ? cached : high - low;
    // For a range of 0 to 200 and a deadband of 1 the limit is 2: from 100, a reading of 102 is no
    // change and 102.5 is one.
    const double limit = std::fabs(EffectiveDeadband() / 100.0) * span;
    const double difference = std::fabs(cached - now);
    // A comparison with NaN is false: a change. Equality at the limit is none.
    return !(limit >= difference);
}

} // namespace quarn
