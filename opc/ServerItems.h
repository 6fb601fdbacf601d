#pragma once
// Server items: one shared description and value cache per item ID that
// any group of any client references, subscribed to the tag's updates.
// Each update runs the change test of every group item that references the
// server item and marks those that changed; the group's tick reports them.
//
// Locks: the list lock guards the list; the reference lock (one for all
// server items of the list) guards every reference list, the server items'
// caches and the group items' caches and change marks. The list lock may be
// held while the reference lock is taken, never the other way round; the
// update callback takes only the reference lock.
#include "engine/Tag.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcMemory.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

namespace quarn {

class TGroupItemImpl;
class TServerItemList;
struct OPCITEMATTRIBUTES;

// The value, quality and time stamp of an item.
struct TItemVQT {
    Variant Value;
    uint16_t Quality = 0;
    FILETIME TimeStamp;
};

// What the canonical type takes a deadband for (numbers that are no array).
bool IsAnalogType(VARTYPE type);
// Value in Type by the variant type change; EOpcError with the
// conversion's code (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) when it cannot be.
Variant ConvertForOpc(const Variant& value, VARTYPE type);
// Whether a cache stamped CacheTime serves a read of MaxAge ms at RequestTime.
bool CacheServes(uint32_t maxAge, const FILETIME& cacheTime, const FILETIME& requestTime);

// An item's description and server cache. Unlisted objects (GetItem of an
// ID nobody references) live for one call and end with
// ReleaseNonGroupReference.
class TServerItemRef {
public:
    // Asks the item server for the item's description and current value;
    // its errors (OPC_E_INVALIDITEMID...) pass on as EOpcError.
    explicit TServerItemRef(std::string itemId);
    virtual ~TServerItemRef() = default;
    TServerItemRef(const TServerItemRef&) = delete;
    TServerItemRef& operator=(const TServerItemRef&) = delete;

    // The listed server item of the ID, else a new unlisted one.
    static TServerItemRef* GetItem(const std::string& itemId);
    virtual void ReleaseNonGroupReference() { delete this; }

    const std::string& ItemID() const { return FItemID; }
    int32_t ItemHandle() const { return FItemHandle; }
    TAccessRights AccessRights() const { return FAccessRights; }
    VARTYPE CanonicalDataType() const { return FCanonicalDataType; }
    const std::string& Description() const { return FDescription; }
    // The analog range of items that have engineering units.
    const std::optional<TAnalogLimits>& EUInfo() const { return FEUInfo; }
    bool AnalogType() const { return FAnalogType; }

    // The current value from the item server (quality 192 unless it says
    // otherwise, time stamp now), also stored as the new cache.
    // OPC_E_BADRIGHTS when the item cannot be read.
    TItemVQT GetItemVQT();
    // The cache; OPC_E_BADRIGHTS when the item cannot be read.
    TItemVQT GetCacheVQT();
    // The cache when it is no older than MaxAge ms at RequestTime
    // (0xFFFFFFFF: whatever its age; 0: never), else the current value.
    TItemVQT GetMaxAgeVQT(uint32_t maxAge, const FILETIME& requestTime);
    // The value to write: OPC_E_BADRIGHTS when not writeable, OPC_E_BADTYPE
    // for Empty, else the value in the canonical type (the conversion's
    // error when it cannot be).
    Variant CheckItemOnWrite(const Variant& value) const;
    // Item ID, access rights, canonical type and EU of an enumerator record.
    void AssignTo(OPCITEMATTRIBUTES& record) const;

protected:
    // The lock around the cache: the list's reference lock for listed items.
    virtual std::recursive_mutex& CacheLock() { return FOwnLock; }
    void StoreCache(const TItemVQT& vqt);

    std::string FItemID;
    int32_t FItemHandle = -1;
    TAccessRights FAccessRights;
    VARTYPE FCanonicalDataType = VT_EMPTY;
    std::optional<TAnalogLimits> FEUInfo;
    std::string FDescription;
    Variant FCacheValue;
    FILETIME FCacheTimestamp;
    uint16_t FCacheQuality = 0;
    bool FAnalogType = false;

private:
    std::recursive_mutex FOwnLock;
};

// A listed server item: the group items that reference it and the tag's
// subscription.
class TServerItem final : public TServerItemRef, public TSubscriptionEvent {
public:
    TServerItem(std::string itemId, TGroupItemImpl& first, TServerItemList& owner);
    ~TServerItem() override;

    void ReleaseNonGroupReference() override {}
    // Called by the tag's update, on the thread that updated it.
    void ItemCallback(const Variant& value, uint16_t quality, const FILETIME& timeStamp);
    void OnDataChange(const Variant& value, uint16_t quality, const FILETIME& timeStamp) override
    {
        ItemCallback(value, quality, timeStamp);
    }

    bool Subscribed() const { return FSubscribed; }
    size_t ReferenceCount() const;
    // Ends the tag's subscription; an update already running has finished
    // when it returns.
    void Unsubscribe();

protected:
    std::recursive_mutex& CacheLock() override;

private:
    friend class TServerItemList;

    // The group items that reference it, in the order added, linked through
    // the items themselves: a reference goes in constant time however many
    // there are (a client may hold a great many of one tag).
    void LinkRef(TGroupItemImpl& item);
    void UnlinkRef(TGroupItemImpl& item);

    TServerItemList& FOwner;
    TGroupItemImpl* FFirstRef = nullptr;
    TGroupItemImpl* FLastRef = nullptr;
    size_t FRefCount = 0;
    bool FSubscribed = false;
};

class TServerItemList {
public:
    TServerItemList() = default;
    ~TServerItemList();
    TServerItemList(const TServerItemList&) = delete;
    TServerItemList& operator=(const TServerItemList&) = delete;

    // The listed item of ItemID with one more reference, else a new one.
    TServerItem& AddServerItem(TGroupItemImpl& groupItem, const std::string& itemId);
    // The last reference ends the server item.
    void ReleaseRef(TServerItem& item, TGroupItemImpl& groupItem);
    // The listed item of ItemID (no reference added), else nullptr.
    TServerItem* Find(const std::string& itemId);
    size_t Count() const;

    std::recursive_mutex& RefLock() { return FRefLock; }

private:
    mutable std::recursive_mutex FListLock;
    std::recursive_mutex FRefLock;
    std::map<std::string, std::unique_ptr<TServerItem>> FList; // by item ID, case-sensitive
};

// The process's list (made with the first use, ended with the process).
TServerItemList& ServerItemList();

} // namespace quarn
