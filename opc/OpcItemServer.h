#pragma once
// The one item server of the process: what every client's server object
// asks about item IDs, handles and values, the list of connected clients,
// and the hooks through which clients and groups announce themselves. The
// hooks and posted tasks run on the main thread (through the main-thread
// queue); exceptions raised there go to HandleException. The program's item
// server overrides the virtual operations; the base gives their defaults.
#include "opc/OpcError.h"
#include "opc/interfaces/OpcCommon.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/DateTime.h"
#include "platform/MainThreadQueue.h"
#include "platform/Variant.h"
#include "platform/com/HResult.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

class TClientInfo;
class TGroupImpl;
class TSubscriptionEvent; // engine/Tag.h: what a tag calls on every change
class TItemIdList;

// Option bits (Options).
constexpr uint32_t kOptAlwaysAllocateErrorArrays = 0x01;
constexpr uint32_t kOptIncludeNullInDA1ByteCount = 0x02;
constexpr uint32_t kOptStrictHandleValidation = 0x04;
constexpr uint32_t kOptNoBrowsing = 0x08;
constexpr uint32_t kOptHierarchicalBrowsing = 0x10;

// What a notice announces; each runs the hook of the same name.
enum class TOpcNotice { ClientConnected = 1, ClientDisconnected, ClientSetName, GroupAdded, GroupRemoved, ItemAdded,
                        ItemRemoved };

// The low and high limits of an item's engineering units (analog items).
struct TAnalogLimits {
    double Low = 0;
    double High = 0;
};

// What GetExtendedItemInfo tells of an item.
struct TItemInfo {
    std::string AccessPath;
    uint32_t AccessRights = 0; // OPC_READABLE | OPC_WRITEABLE; 0: not said (both)
    std::string Description;
    VARTYPE DataType = VT_EMPTY; // the canonical type
    std::optional<TAnalogLimits> EUInfo; // analog items only
};

// A write handed to the devices whose results come later: nobody waits
// for it on a thread of its own.
class TPendingWrite {
public:
    virtual ~TPendingWrite() = default;
    // Every device has answered (or given up).
    virtual bool Done() const = 0;
    // Once done: the results into Errors, as SetItemsValues gives them.
    virtual HRESULT Finish(HRESULT* errors) = 0;
};

class TOpcItemServer {
public:
    // Becomes the process's item server; EOpcServer "OPCSERV: Only one
    // instance of namespace allowed" when there is one already.
    TOpcItemServer(std::string className, TMainThreadQueue& queue);
    virtual ~TOpcItemServer();
    // Ends serving: from now on no item server is found, and the calls
    // worker threads hold (TItemServerUse) have returned. A derived server
    // calls it first in its destructor, while its own members still exist;
    // the base destructor calls it again (then it does nothing).
    void Withdraw();
    TOpcItemServer(const TOpcItemServer&) = delete;
    TOpcItemServer& operator=(const TOpcItemServer&) = delete;

    // The virtual operations, with the base behaviour.
    virtual void HandleException(const std::exception&) {}
    virtual char PathDelimiter() const { return '.'; }
    virtual char PropertyDelimiter() const { return '.'; }
    // The result-text table's text whatever the locale; EOpcError
    // E_INVALIDARG for a code without text.
    virtual std::string GetErrorString(HRESULT code, LCID locale);
    virtual uint32_t Options() const { return kOptAlwaysAllocateErrorArrays; }
    virtual uint32_t MinUpdateRate() const { return 20; }
    virtual std::string ServerProgID(uint32_t version) const;
    virtual std::string VersionIndependentProgID() const { return FClassName; }
    virtual void CheckItemID(const std::string& itemId); // EOpcError OPC_E_UNKNOWNITEMID
    virtual int32_t GetItemHandle(const std::string&) { return -1; }
    // Fills Info and returns the item's handle; EOpcError
    // OPC_E_INVALIDITEMID for an ID the server does not know.
    virtual int32_t GetExtendedItemInfo(const std::string& itemId, TItemInfo& info);
    virtual void ReleaseHandle(int32_t) {}
    // Binds Callback to the item's changes (one subscriber per item: a
    // later one replaces it); false when the item takes no subscription
    // and must be read at every tick instead. Callback runs on the polling
    // thread. EOpcError OPC_E_INVALIDHANDLE for a handle of no item.
    virtual bool SubscribeItem(int32_t, TSubscriptionEvent*) { return false; }
    // The item at Handle loses Callback (left alone when it has another
    // subscriber now). When this returns, Callback is not running and is
    // never called again, so its owner may go. Never call it holding a
    // lock that Callback takes. An invalid handle does nothing.
    virtual void UnsubscribeItem(int32_t, TSubscriptionEvent*) {}
    virtual void GetItemValue(int32_t handle, Variant& value, uint16_t& quality); // EOpcServer: abstract
    // The time stamp is GetCurrentTime, then value and quality from GetItemValue.
    virtual void GetItemVQT(int32_t handle, Variant& value, uint16_t& quality, FILETIME& timeStamp);
    virtual void ClientConnected(TClientInfo&) {}
    virtual void ClientDisconnected(TClientInfo&) {}
    virtual void ClientSetName(TClientInfo&) {}
    virtual void GroupAdded(TGroupImpl&) {}
    virtual void GroupRemoved(TGroupImpl&) {}
    // A group item of that ID was added to or removed from a group (main thread).
    virtual void ItemAdded(const std::string&) {}
    virtual void ItemRemoved(const std::string&) {}
    // A data or read-complete callback of Client failed with Error (on the
    // client's callback thread; the client is held meanwhile). The base
    // ignores it.
    virtual void DataCallbackFailed(HRESULT, TClientInfo&, bool) {}
    // Adds every item to the address space's root; the base has none.
    virtual void ListItemIDs(TItemIdList&) {}
    // Writes Values to the items of Handles. Errors comes in with 0 for the
    // items to write and a failure for items refused already, and goes
    // out with a result per item; S_FALSE when any item failed. Canceled
    // is the requester's flag, nullptr for a write that waits on the main thread.
    virtual HRESULT SetItemsValues(uint32_t count, const int32_t* handles, const Variant* values, HRESULT* errors,
                                   const std::atomic<bool>* canceled);
    // The first half of an asynchronous write: what SetItemsValues does up
    // to the wait, so that a write waits only for its own devices. Errors
    // gets the items refused at once; Finish adds the rest. The arrays are
    // the caller's and live until Finish. Nullptr when this server writes
    // only by waiting (the base): the write then runs SetItemsValues on a
    // write thread.
    virtual std::unique_ptr<TPendingWrite> StartItemsValues(uint32_t count, const int32_t* handles,
                                                            const Variant* values, HRESULT* errors,
                                                            const std::atomic<bool>* canceled);
    // A client's shutdown sink failed; the base ignores it.
    virtual void ShutdownCallbackFailed(HRESULT, TClientInfo&) {}
    virtual FILETIME GetCurrentTime() { return FileTimeNow(); }
    // History reads of the items at Handles (tag indices), Count of them;
    // times are local, 0 for not given. Items get their samples (the
    // caller fills the client handles), Errors a code per item. Canceled is
    // the requester's flag, nullptr for a synchronous read on the main
    // thread (which keeps serving the main-thread queue while it waits).
    // The base keeps no history: every item E_FAIL, S_FALSE.
    virtual HRESULT HDAReadRaw(uint32_t maxValues, bool bounds, const std::atomic<bool>* canceled, HRESULT* errors,
                               OPCHDA_ITEM* items, const OPCHANDLE* handles, uint32_t count, TDateTime startTime,
                               TDateTime endTime);
    // Reads from LastTimes (one per item) on; each is moved to the last
    // sample delivered.
    virtual HRESULT HDAAdviseRaw(TDateTime* lastTimes, uint32_t count, const std::atomic<bool>* canceled,
                                 HRESULT* errors, OPCHDA_ITEM* items, const OPCHANDLE* handles);
    // The item IDs of the history items, for history browsing. The base has none.
    virtual std::vector<std::string> HistoryItemIDs() { return {}; }
    // The current values of the attributes IDs of the item at Handle, one
    // record each. The base: OPC_E_INVALIDHANDLE.
    virtual HRESULT HDAReadAttributes(OPCHANDLE handle, uint32_t count, const uint32_t* attributeIds,
                                      OPCHDA_ATTRIBUTE* attributes, HRESULT* errors);

    bool AlwaysAllocateErrorArrays() const { return OptionBit(0); }
    bool IncludeNullInDA1ByteCount() const { return OptionBit(1); }
    bool StrictHandleValidation() const { return OptionBit(2); }
    bool NoBrowsing() const { return OptionBit(3); }
    bool HierarchicalBrowsing() const { return OptionBit(4); }
    bool OptionBit(int bit) const { return bit >= 0 && bit <= 7 && (Options() >> bit & 1) != 0; }

    const std::string& VendorInfo() const { return FVendorInfo; }
    void SetVendorInfo(std::string text) { FVendorInfo = std::move(text); }
    FILETIME StartupTime() const { return FStartupTime; }
    TMainThreadQueue& Queue() const { return FQueue; }

    // Runs the notice's hook on the main thread and waits for it.
    void Notify(TOpcNotice notice, TClientInfo& client);
    void Notify(TOpcNotice notice, TGroupImpl& group);
    // ItemAdded or ItemRemoved for a group item of that ID.
    void Notify(TOpcNotice notice, const std::string& itemId);
    // Queues Task for the main thread; false once the queue is closed.
    bool PostTask(std::function<void()> task);

    // The connected clients, in connection order. Server objects join and
    // leave by themselves.
    size_t ClientCount() const;
    // The client at Index, nullptr past the end; not held, so for the main
    // thread, where clients are taken apart.
    TClientInfo* ClientInfo(size_t index) const;
    void AddClient(TClientInfo& client);
    void RemoveClient(TClientInfo& client);
    // The clients of one bus connection.
    size_t ClientsOfConnection(const std::string& connection) const;

    // Asks one client (by index) or every client (-1) to disconnect;
    // the number of clients that had a shutdown sink. Sinks are called
    // outside the client-list lock: those of clients in other processes
    // all at once on their callback threads (waited for at most
    // kShutdownWaitMs in all), those in this process one after the other.
    int ShutdownRequest(const std::string& reason, int client = -1);
    // Longer than a sink's call may take.
    static constexpr int kShutdownWaitMs = 6000;

    // The address space, built from ListItemIDs on first use and shared by
    // every client; each client has its own browse position in it. Every
    // use of the tree and of the positions holds NamespaceLock.
    std::recursive_mutex& NamespaceLock() const { return FNamespaceLock; }
    // Rebuilds the tree; every client keeps its position when its branch is
    // still there. KeepExisting keeps the old nodes and ignores duplicates.
    // A failure of ListItemIDs leaves the tree as far as it got and passes on.
    void InvalidateNamespace(bool keepExisting);
    // The root, built when there is none.
    TItemIdList& RootNode();
    // Builds the tree when there is none; a client without position starts at the root.
    void InitBrowsing(TClientInfo& client);
    // Drops the tree; the next browse builds it again (every polling start).
    void ClearSpace();
    // ListItemIDs adds to a tree that keeps its nodes: names met again are no error.
    bool IgnoreDuplicatesInListItemIds() const { return FIgnoreDuplicates; }
    // Whether an item passes a browse's filters: the name mask, the access
    // filter (0 or a right the item has) and the type filter (VT_EMPTY or the item's type).
    static bool MatchesBrowseFilter(const std::string& mask, uint32_t accessFilter, VARTYPE itemType,
                                    uint32_t itemAccess, const std::string& name, VARTYPE typeFilter);

    // The parts of an item ID split at PathDelimiter; "" gives one empty part.
    std::vector<std::string> ParseItemId(const std::string& itemId) const;

private:
    void RunHook(const std::function<void()>& hook);

    const std::string FClassName;
    TMainThreadQueue& FQueue;
    std::string FVendorInfo;
    FILETIME FStartupTime;
    mutable std::mutex FClientsLock;
    std::vector<TClientInfo*> FClients;
    mutable std::recursive_mutex FNamespaceLock;
    std::unique_ptr<TItemIdList> FRootNode;
    bool FIgnoreDuplicates = false; // a rebuild that keeps the existing nodes
};

// The process's item server; EOpcServer "OPCSERV: No item server" when none.
TOpcItemServer& GetItemServer();
TOpcItemServer* FindItemServer();

// The item server held for one call from a worker thread (an asynchronous
// write): the server's withdrawal waits until every holder has ended, so
// the call never runs on a server being destroyed. Get is null when no
// server is there.
class TItemServerUse {
public:
    TItemServerUse();
    ~TItemServerUse();
    TItemServerUse(const TItemServerUse&) = delete;
    TItemServerUse& operator=(const TItemServerUse&) = delete;

    TOpcItemServer* Get() const { return FServer; }

private:
    TOpcItemServer* FServer;
};

// Runs the body of an OPC method and gives its result; what it raises is
// answered as every OPC method answers it: an EOpcError with its code, a
// lack of memory with E_OUTOFMEMORY, anything else with E_FAIL after the
// item server's HandleException saw it.
template <class F>
HRESULT OpcCall(F&& body)
{
    try {
        return body();
    } catch (const EOpcError& e) {
        return e.ErrorCode();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        if (TOpcItemServer* server = FindItemServer())
            server->HandleException(e);
        return E_FAIL;
    }
}

} // namespace quarn
