/*
 * Keeps one description and cached value per item ID for the group items that use it. A group item
 * joins through AddServerItem, which finds the entry or makes and subscribes a new one; from then
 * on each tag update refreshes the cache and is handed to the referencing group items under the
 * reference lock. Reads take the cache or ask the item server, depending on the age allowed.
 * ReleaseRef with the last reference unlists the entry, ends its subscription and frees it.
 */
#include "opc/ServerItems.h"

#include "opc/GroupItem.h"
#include "opc/OpcError.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "platform/opc/OpcConstants.h"
#include "platform/opc/OpcErrors.h"

#include <algorithm>
#include <utility>

namespace quarn {

// An array type matches no case, since its VT_ARRAY bit is part of the number: VT_ARRAY with VT_R8
// is 0x2005, not 5.
bool IsAnalogType(VARTYPE type)
{
    switch (type) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

Variant ConvertForOpc(const Variant& value, VARTYPE type)
{
    try {
        return value.ChangeType(type);
    } catch (const EVariantOverflowError&) {
        throw EOpcError(DISP_E_OVERFLOW);
    } catch (const EVariantError&) {
        throw EOpcError(DISP_E_TYPEMISMATCH);
    }
}

TServerItemRef::TServerItemRef(std::string itemId) : FItemID(std::move(itemId))
{
    TOpcItemServer& server = GetItemServer();
    TItemInfo info;
    FItemHandle = server.GetExtendedItemInfo(FItemID, info);
    FEUInfo = info.EUInfo;
    FCanonicalDataType = info.DataType;
    FDescription = std::move(info.Description);
    // Rights of 0 count as readable and writeable, not as no access.
    FAccessRights = info.AccessRights == 0 ? iaRead | iaWrite : OpcToAccessRights(info.AccessRights);
    FCacheQuality = OPC_QUALITY_GOOD;
    server.GetItemVQT(FItemHandle, FCacheValue, FCacheQuality, FCacheTimestamp);
    // Settled once, here: the first value can be an array although the canonical type names a
    // plain number, and later updates do not change the answer.
    FAnalogType = IsAnalogType(FCanonicalDataType) && (FCacheValue.VType() & VT_ARRAY) == 0;
}

// The caller ends its use with ReleaseNonGroupReference, which deletes an unlisted object and does
// nothing to a listed one. No reference is added, so a listed item lasts only while group items
// hold it.
TServerItemRef* TServerItemRef::GetItem(const std::string& itemId)
{
    if (TServerItem* listed = ServerItemList().Find(itemId))
        return listed;
    return new TServerItemRef(itemId);
}

void TServerItemRef::StoreCache(const TItemVQT& vqt)
{
    // One lock over all three fields, so that no reader pairs a new value with an old time stamp.
    std::lock_guard lock(CacheLock());
    FCacheValue = vqt.Value;
    FCacheQuality = vqt.Quality;
    FCacheTimestamp = vqt.TimeStamp;
}

TItemVQT TServerItemRef::GetItemVQT()
{
    if (!FAccessRights.Read())
        throw EOpcError(OPC_E_BADRIGHTS);
    TItemVQT vqt;
    vqt.Quality = OPC_QUALITY_GOOD;
    GetItemServer().GetItemVQT(FItemHandle, vqt.Value, vqt.Quality, vqt.TimeStamp);
    StoreCache(vqt);
    return vqt;
}

TItemVQT TServerItemRef::GetCacheVQT()
{
    if (!FAccessRights.Read())
        throw EOpcError(OPC_E_BADRIGHTS);
    std::lock_guard lock(CacheLock());
    return {FCacheValue, FCacheQuality, FCacheTimestamp};
}

bool CacheServes(uint32_t maxAge, const FILETIME& cacheTime, const FILETIME& requestTime)
{
    if (maxAge == 0)
        return false;
    if (maxAge == 0xFFFFFFFF)
        return true;
    // File times count 100 ns steps, 10000 to the millisecond: a maxAge of 500 allows 5000000
    // steps, and a cache exactly that old still serves. Widened before multiplying, as 32 bits
    // would overflow from 429497 ms on.
    return cacheTime.Value() + static_cast<uint64_t>(maxAge) * 10000 >= requestTime.Value();
}

TItemVQT TServerItemRef::GetMaxAgeVQT(uint32_t maxAge, const FILETIME& requestTime)
{
    TItemVQT cached = GetCacheVQT();
    return CacheServes(maxAge, cached.TimeStamp, requestTime) ? cached : GetItemVQT();
}

Variant TServerItemRef::CheckItemOnWrite(const Variant& value) const
{
    if (!FAccessRights.Write())
        throw EOpcError(OPC_E_BADRIGHTS);
    if (value.IsEmpty())
        throw EOpcError(OPC_E_BADTYPE);
    // A value already of the canonical type skips the conversion.
    if (value.VType() == FCanonicalDataType)
        return value;
    return ConvertForOpc(value, FCanonicalDataType);
}

void TServerItemRef::AssignTo(OPCITEMATTRIBUTES& record) const
{
    record.szAccessPath = static_cast<LPWSTR>(TaskMemAllocZero(sizeof(WCHAR)));
    record.szItemID = TaskMemWideString(std::string_view(FItemID));
    if (!record.szItemID)
        throw EOpcError(E_OUTOFMEMORY);
    record.dwAccessRights = AccessRightsToOpc(FAccessRights);
    record.vtCanonicalDataType = FCanonicalDataType;
    // Limits of 0 and 100 become the VT_R8 array {0, 100}, low first; without limits the EU fields
    // stay as the caller set them.
    if (FEUInfo) {
        record.dwEUType = OPC_ANALOG;
        record.vEUInfo = Variant::Array(VT_R8, {Variant(FEUInfo->Low), Variant(FEUInfo->High)});
    }
}

TServerItem::TServerItem(std::string itemId, TGroupItemImpl& first, TServerItemList& owner)
    : TServerItemRef(std::move(itemId)), FOwner(owner)
{
    // Bound before the first update can walk the list.
    first.FServerItem = this;
    FRefList.push_back(&first);
    FSubscribed = GetItemServer().SubscribeItem(FItemHandle, this);
}

// The handle is released last because ending the subscription still needs it. The item server may
// be gone by then, hence the null test.
TServerItem::~TServerItem()
{
    Unsubscribe();
    if (TOpcItemServer* server = FindItemServer())
        server->ReleaseHandle(FItemHandle);
}

void TServerItem::Unsubscribe()
{
    // Makes a second call do nothing: ReleaseRef unsubscribes first, then the destructor calls
    // this again.
    if (!std::exchange(FSubscribed, false))
        return;
    if (TOpcItemServer* server = FindItemServer())
        server->UnsubscribeItem(FItemHandle, this);
}

std::recursive_mutex& TServerItem::CacheLock() { return FOwner.RefLock(); }

size_t TServerItem::ReferenceCount() const
{
    std::lock_guard lock(FOwner.RefLock());
    return FRefList.size();
}

void TServerItem::ItemCallback(const Variant& value, uint16_t quality, const FILETIME& timeStamp)
{
    // Held through the whole loop, so ReleaseRef cannot take out a group item while the references
    // are walked.
    std::lock_guard lock(FOwner.RefLock());
    FCacheValue = value;
    FCacheQuality = quality;
    FCacheTimestamp = timeStamp.IsZero() ? GetItemServer().GetCurrentTime() : timeStamp;
    for (TGroupItemImpl* item : FRefList)
        item->ServerUpdate(FCacheValue, FCacheQuality, FCacheTimestamp);
}

TServerItemList::~TServerItemList() = default;

TServerItem& TServerItemList::AddServerItem(TGroupItemImpl& groupItem, const std::string& itemId)
{
    // Held from the lookup to the insertion, so two callers cannot both list the same ID.
    std::lock_guard listLock(FListLock);
    if (const auto found = FList.find(itemId); found != FList.end()) {
        std::lock_guard refLock(FRefLock);
        groupItem.FServerItem = found->second.get();
        found->second->FRefList.push_back(&groupItem);
        return *found->second;
    }
    auto made = std::make_unique<TServerItem>(itemId, groupItem, *this);
    TServerItem& item = *made;
    FList.emplace(itemId, std::move(made));
    return item;
}

void TServerItemList::ReleaseRef(TServerItem& item, TGroupItemImpl& groupItem)
{
    // Declared outside the locked block, so that the item is unsubscribed and destroyed after both
    // locks are let go.
    std::unique_ptr<TServerItem> ended;
    {
        std::lock_guard listLock(FListLock);
        {
            std::lock_guard refLock(FRefLock);
            auto& refs = item.FRefList;
            if (const auto at = std::find(refs.begin(), refs.end(), &groupItem); at != refs.end())
                refs.erase(at);
            if (!refs.empty())
                return;
        }
        const auto found = FList.find(item.ItemID());
        // Compared by address too, so that an entry of the same ID which is another object stays
        // listed.
        if (found == FList.end() || found->second.get() != &item)
            return;
        ended = std::move(found->second);
        FList.erase(found);
    }
    // Unsubscribed before it is freed, and the reference lock taken once
    // more, so that no update callback still runs in it.
    ended->Unsubscribe();
    { std::lock_guard refLock(FRefLock); }
    ended.reset();
}

TServerItem* TServerItemList::Find(const std::string& itemId)
{
    std::lock_guard lock(FListLock);
    const auto found = FList.find(itemId);
    return found == FList.end() ? nullptr : found->second.get();
}

size_t TServerItemList::Count() const
{
    std::lock_guard lock(FListLock);
    return FList.size();
}

TServerItemList& ServerItemList()
{
    static TServerItemList list;
    return list;
}

} // namespace quarn
