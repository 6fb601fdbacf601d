/*
 * Puts real server and group objects on top of an in-memory tag table, so a test controls both
 * ends: the tags below and the client's sink above. A value travels from Fire through the tag's
 * subscriber into the group, or is fetched by the group with GetItemValue, and comes out as a
 * recorded notice. Tests usually add a group, add items, advise a sink and then serve Queue until
 * the notice they expect is there. The tag table and the sink lock their own state, because
 * updates and writes may come from other threads than the test's.
 */
#pragma once
// Groups against an item server of made-up tags: the test sets the tags'
// values and fires their updates as the polling thread would, and a
// client's data callback records what reaches it.
#include "engine/Tag.h"
#include "opc/AsyncCallbackThread.h"
#include "opc/GroupImpl.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "opc/ServerImpl.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"
#include "platform/opc/OpcErrors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

struct TFakeTag {
    VARTYPE Type = VT_R8;
    Variant Value = 0.0;
    uint16_t Quality = 192;
    uint32_t Rights = OPC_READABLE | OPC_WRITEABLE;
    bool Analog = true;       // a range of 0 to 0, as numeric tags have
    bool Subscribable = true; // false: read at every tick
    // Not owned. SubscribeItem sets it and UnsubscribeItem clears it; null means that Fire changes
    // the tag without telling anyone.
    TSubscriptionEvent* Subscriber = nullptr;
};

// Every item ID "bulk.<n>" exists too, as a VT_I4 tag of value n.
class TFakeTagServer final : public TOpcItemServer {
public:
    explicit TFakeTagServer(TMainThreadQueue& queue) : TOpcItemServer("QuarnServer", queue) {}
    ~TFakeTagServer() override { Withdraw(); }

    int32_t GetExtendedItemInfo(const std::string& itemId, TItemInfo& info) override
    {
        std::lock_guard lock(FLock);
        TFakeTag* tag = FindTag(itemId);
        // An unknown ID is reported by exception, and it gets no handle.
        if (!tag)
            throw EOpcError(OPC_E_INVALIDITEMID);
        info.DataType = tag->Type;
        info.AccessRights = tag->Rights;
        // For a tag that is not analog, EUInfo stays as the caller passed it.
        if (tag->Analog)
            info.EUInfo = TAnalogLimits{};
        return HandleOf(itemId);
    }
    void GetItemValue(int32_t handle, Variant& value, uint16_t& quality) override
    {
        std::lock_guard lock(FLock);
        // Handles are indexes into FIds: with three IDs known, 0 to 2 are valid, and a negative or
        // larger one is refused.
        if (handle < 0 || static_cast<size_t>(handle) >= FIds.size())
            throw EOpcError(OPC_E_INVALIDHANDLE);
        // FindTag cannot give null here: an ID enters FIds only after its tag was found, and tags
        // are never removed.
        const TFakeTag& tag = *FindTag(FIds[handle]);
        value = tag.Value;
        quality = tag.Quality;
    }
    bool SubscribeItem(int32_t handle, TSubscriptionEvent* callback) override
    {
        std::lock_guard lock(FLock);
        // An unknown handle makes at() throw std::out_of_range.
        TFakeTag& tag = *FindTag(FIds.at(handle));
        if (!tag.Subscribable)
            return false;
        // A tag has room for one subscriber; a later subscription takes the place of the earlier
        // one.
        tag.Subscriber = callback;
        ++Subscriptions;
        return true;
    }
    // As the tags promise: a callback under way has finished on return.
    void UnsubscribeItem(int32_t handle, TSubscriptionEvent* callback) override
    {
        // Fire holds this lock during the callback, so getting it means that no callback is under
        // way. It is taken before FLock, in the same order as in Fire, or the two could deadlock.
        // As it is not recursive, a callback must not unsubscribe on its own thread.
        std::lock_guard firing(FFireLock);
        std::lock_guard lock(FLock);
        TFakeTag& tag = *FindTag(FIds.at(handle));
        // Someone who has been replaced as subscriber must not remove the one who took over; the
        // call is counted either way.
        if (tag.Subscriber == callback)
            tag.Subscriber = nullptr;
        ++Unsubscriptions;
    }
    // Reads are stamped now; each stamp a little later than the last.
    FILETIME GetCurrentTime() override { return NextStamp(); }
    // Writes land in the tags at once, unless WriteErrors names the tag;
    // each value the item server got is kept in Written.
    HRESULT SetItemsValues(uint32_t count, const int32_t* handles, const Variant* values, HRESULT* errors,
                           const std::atomic<bool>* canceled) override
    {
        // An asynchronous write may be held, as a slow device holds it.
        while (HoldWrites && !(canceled && *canceled))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Locked only after the hold, so a held write leaves the tags and WrittenCount usable.
        // Without a cancel flag the hold ends only when HoldWrites is cleared. A cancelled write
        // leaves the hold as well, and its values still land in the tags.
        std::lock_guard lock(FLock);
        HRESULT answer = S_OK;
        for (uint32_t i = 0; i < count; ++i) {
            // A handle of -1 marks an item that is not to be written; the error the caller already
            // put in its place is left standing.
            if (handles[i] != -1) {
                const std::string& id = FIds.at(handles[i]);
                Written.emplace_back(id, values[i]);
                if (const auto fail = WriteErrors.find(id); fail != WriteErrors.end())
                    errors[i] = fail->second;
                else
                    FindTag(id)->Value = values[i];
            }
            // Successful writes do not set their error, so the caller must pass S_OK in
            // beforehand. Handles {0, -1} with errors {S_OK, E_FAIL} write the first value, keep
            // E_FAIL and answer S_FALSE.
            if (errors[i] != S_OK)
                answer = S_FALSE;
        }
        return answer;
    }
    // These notices become plain texts in one list, so a test can check their order with Texts or
    // their number with Count, which compares the whole text.
    void ItemAdded(const std::string& itemId) override { Record("item added " + itemId); }
    void ItemRemoved(const std::string& itemId) override { Record("item removed " + itemId); }
    void GroupAdded(TGroupImpl& group) override { Record("group added " + group.Name()); }
    void GroupRemoved(TGroupImpl& group) override { Record("group removed " + group.Name()); }
    void HandleException(const std::exception& e) override { Record(std::string("exception ") + e.what()); }

    void AddTag(const std::string& id, TFakeTag tag)
    {
        std::lock_guard lock(FLock);
        // An ID that is already there gets the new tag as a whole, so the old subscriber is lost
        // too.
        FTags[id] = std::move(tag);
    }
    // What the polling thread does when the tag changes: the new value,
    // then its subscriber's callback (time stamp now unless given).
    void Fire(const std::string& id, const Variant& value, uint16_t quality = 192, FILETIME stamp = {})
    {
        std::lock_guard firing(FFireLock);
        // The subscriber is copied under FLock and called without it, so other threads can read
        // tags during the callback. FFireLock stays held until the callback returns, which is what
        // UnsubscribeItem waits for.
        TSubscriptionEvent* subscriber;
        {
            std::lock_guard lock(FLock);
            TFakeTag& tag = *FindTag(id);
            tag.Value = value;
            tag.Quality = quality;
            subscriber = tag.Subscriber;
        }
        // A zero stamp stands for none given, so a real stamp of zero cannot be fired.
        if (stamp.IsZero())
            stamp = NextStamp();
        if (subscriber)
            subscriber->OnDataChange(value, quality, stamp);
    }
    // A new value that no update announces.
    void Set(const std::string& id, const Variant& value)
    {
        std::lock_guard lock(FLock);
        FindTag(id)->Value = value;
    }
    bool Subscribed(const std::string& id)
    {
        std::lock_guard lock(FLock);
        return FindTag(id)->Subscriber != nullptr;
    }
    // Distinct, rising stamps, as tags give them.
    FILETIME NextStamp() { return FILETIME::FromValue(FileTimeNow().Value() + ++FStampStep); }


    std::vector<std::string> Texts() const
    {
        std::lock_guard lock(FLock);
        return FEvents;
    }
    size_t Count(const std::string& text) const
    {
        const std::vector<std::string> texts = Texts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }
    void Clear()
    {
        std::lock_guard lock(FLock);
        FEvents.clear();
    }

    // These count calls and not present subscribers: a refused subscription is not counted, and a
    // replaced one stays counted.
    int Subscriptions = 0;
    int Unsubscriptions = 0;
    // Item ID to the error its write gets. The write reads this map on its own thread, so fill it
    // before the write starts.
    std::map<std::string, HRESULT> WriteErrors;
    // Item ID and value in the order of writing, including values that WriteErrors then fails.
    // Read it directly only when no write can be running.
    std::vector<std::pair<std::string, Variant>> Written;
    // For a test thread while writes may still run on others.
    size_t WrittenCount()
    {
        std::lock_guard lock(FLock);
        return Written.size();
    }
    // Atomic, because the test changes it while a write thread keeps checking it.
    std::atomic<bool> HoldWrites{false};

private:
    // The caller holds FLock. Null means an unknown ID. The pointer stays good when tags are added
    // later, since a std::map does not move its elements.
    TFakeTag* FindTag(const std::string& id)
    {
        if (const auto found = FTags.find(id); found != FTags.end())
            return &found->second;
        // "bulk.12" becomes a tag of value 12, while "bulk." and "bulk.x" stay unknown. The tag is
        // made at the first lookup and kept, so a value set later is not reset to the number in
        // its name.
        if (id.starts_with("bulk.") && id.size() > 5 && id.find_first_not_of("0123456789", 5) == std::string::npos) {
            TFakeTag tag;
            tag.Type = VT_I4;
            tag.Value = std::stoi(id.substr(5));
            return &(FTags[id] = tag);
        }
        return nullptr;
    }
    // The same ID gets the same handle each time: the first ID is 0, the next 1. FIds and FHandles
    // grow together and never shrink, so handles stay valid, and -1 is never given out.
    int32_t HandleOf(const std::string& id)
    {
        if (const auto found = FHandles.find(id); found != FHandles.end())
            return found->second;
        FIds.push_back(id);
        return FHandles[id] = static_cast<int32_t>(FIds.size() - 1);
    }
    void Record(std::string text)
    {
        std::lock_guard lock(FLock);
        FEvents.push_back(std::move(text));
    }

    // Mutable so that Texts can lock it although it is const; recursive so that a thread already
    // holding it may lock it again.
    mutable std::recursive_mutex FLock;
    // Held for the whole of a callback. Where both locks are needed, this one is taken first.
    std::mutex FFireLock;
    std::map<std::string, TFakeTag> FTags;
    std::map<std::string, int32_t> FHandles;
    std::vector<std::string> FIds;
    std::vector<std::string> FEvents;
    // Added to the clock in steps of 100 ns, so two stamps within one reading of the clock still
    // differ: a clock at T gives T + 1 and then T + 2.
    std::atomic<uint64_t> FStampStep{0};
};

// One OnDataChange as the client got it.
struct TReceivedItem {
    OPCHANDLE Client = 0;
    Variant Value;
    uint16_t Quality = 0;
    FILETIME TimeStamp;
    HRESULT Error = S_OK;
};
// The callbacks fill this by position, so the order of the fields matters. Kind comes last, and a
// data change leaves it out to get the default.
struct TReceivedChange {
    uint32_t Transaction = 0;
    OPCHANDLE Group = 0;
    HRESULT MasterQuality = S_OK;
    HRESULT MasterError = S_OK;
    std::vector<TReceivedItem> Items;
    std::string Kind = "change"; // or "read", "write", "cancel"
};

class TRecordingDataCallback final : public TComObject<IOPCDataCallback> {
public:
    HRESULT OnDataChange(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                         uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                         const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors) override
    {
        // The arrays belong to the caller and need not outlive the call, so the items are copied
        // before anything is kept.
        TReceivedChange change{transactionId, clientGroup, masterQuality, masterError, {}};
        for (uint32_t i = 0; i < count; ++i)
            change.Items.push_back({clientItems[i], values[i], qualities[i], timeStamps[i], errors[i]});
        std::lock_guard lock(FLock);
        FChanges.push_back(std::move(change));
        FArrived.notify_all();
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                           uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                           const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors) override
    {
        TReceivedChange done{transactionId, clientGroup, masterQuality, masterError, {}, "read"};
        for (uint32_t i = 0; i < count; ++i)
            done.Items.push_back({clientItems[i], values[i], qualities[i], timeStamps[i], errors[i]});
        Record(std::move(done));
        return S_OK;
    }
    HRESULT OnWriteComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterError, uint32_t count,
                            const OPCHANDLE* clientItems, const HRESULT* errors) override
    {
        TReceivedChange done{transactionId, clientGroup, S_OK, masterError, {}, "write"};
        // A write completion brings no value, quality or time stamp, so these stay empty and only
        // the client handle and the error count.
        for (uint32_t i = 0; i < count; ++i)
            done.Items.push_back({clientItems[i], {}, 0, {}, errors[i]});
        Record(std::move(done));
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t transactionId, OPCHANDLE clientGroup) override
    {
        Record({transactionId, clientGroup, S_OK, S_OK, {}, "cancel"});
        return S_OK;
    }
    void Record(TReceivedChange done)
    {
        std::lock_guard lock(FLock);
        FChanges.push_back(std::move(done));
        FArrived.notify_all();
    }

    // Waits until at least Count notices arrived; what arrived by then.
    std::vector<TReceivedChange> WaitFor(size_t count, int timeoutMs = 10000)
    {
        std::unique_lock lock(FLock);
        // Blocks the calling thread without serving the main thread's queue, so on the test's
        // thread it suits only notices that another thread delivers. At the timeout the result
        // simply holds fewer than count.
        FArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FChanges.size() >= count; });
        return FChanges;
    }
    std::vector<TReceivedChange> Changes()
    {
        std::lock_guard lock(FLock);
        return FChanges;
    }
    void Clear()
    {
        std::lock_guard lock(FLock);
        FChanges.clear();
    }

private:
    std::mutex FLock;
    std::condition_variable FArrived;
    std::vector<TReceivedChange> FChanges;
};

inline std::u16string Wide(const std::string& text) { return Utf8ToUtf16(text); }

class GroupFixture : public ::testing::Test {
protected:
    // ItemServer is already built when the factory is made from it, because members are built in
    // the order of their declaration. The tags are added before the first client connects.
    GroupFixture() : Factory(CreateOpcServerFactory(QuarnServerIdentity(), ItemServer))
    {
        ItemServer.AddTag("A", {});
        ItemServer.AddTag("B", {});
        TFakeTag text;
        text.Type = VT_BSTR;
        text.Value = "t";
        text.Analog = false;
        ItemServer.AddTag("Text", text);
        TFakeTag polled;
        // The group gets false from SubscribeItem for this tag and has to read it itself.
        polled.Subscribable = false;
        ItemServer.AddTag("Polled", polled);
        TFakeTag readOnly;
        readOnly.Rights = OPC_READABLE;
        ItemServer.AddTag("ReadOnly", readOnly);
        Server = Connect();
    }

    TComPtr<IOPCServer> Connect()
    {
        TComPtr<IOPCServer> server;
        EXPECT_EQ(Factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put())), S_OK);
        return server;
    }

    // A group as the client holds it; the object behind it for stepping ticks.
    TComPtr<IOPCItemMgt> AddGroup(const std::string& name, bool active = true, uint32_t rate = 1000,
                                  const float* deadband = nullptr, IOPCServer* server = nullptr)
    {
        OPCHANDLE handle = 0;
        uint32_t revised = 0;
        IUnknown* made = nullptr;
        const std::u16string wide = Wide(name);
        // A server passed in acts as a second client; otherwise the fixture's own connection is
        // used. The revised rate and the server's handle are dropped, and a test that needs the
        // handle gets it through Impl.
        EXPECT_TRUE(SUCCEEDED((server ? server : Server.Get())
                                  ->AddGroup(wide.c_str(), active, rate, 500, nullptr, deadband, 0, &handle, &revised,
                                             IOPCItemMgt::IID, &made)));
        // The cast is right because the call asked for exactly this interface. The call has
        // already counted a reference for the client, and Adopt takes it over without adding
        // another.
        return TComPtr<IOPCItemMgt>::Adopt(static_cast<IOPCItemMgt*>(made));
    }
    // Works because the group lives in this process, so the interface pointer is the object itself
    // and not a proxy.
    static TGroupImpl& Impl(const TComPtr<IOPCItemMgt>& group) { return *static_cast<TGroupImpl*>(group.Get()); }

    // The vectors run in parallel in the order of the IDs. A refused item keeps its place in them,
    // so look at its error before using its handle.
    struct TAdded {
        HRESULT Result = E_FAIL;
        std::vector<OPCHANDLE> Handles;
        std::vector<HRESULT> Errors;
        std::vector<VARTYPE> Types;
        std::vector<uint32_t> Rights;
    };
    // Items of the IDs, client handle = position + 1.
    static TAdded AddItems(IOPCItemMgt& group, const std::vector<std::string>& ids, bool active = true,
                           VARTYPE requested = VT_EMPTY)
    {
        // The definitions hold bare pointers into these strings. They are therefore all converted
        // first, and the vector must neither grow nor go away until AddItems has returned.
        std::vector<std::u16string> wide;
        for (const auto& id : ids)
            wide.push_back(Wide(id));
        std::vector<OPCITEMDEF> defs(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            defs[i].szItemID = wide[i].data();
            defs[i].bActive = active;
            defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
            defs[i].vtRequestedDataType = requested;
        }
        TAdded added;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        added.Result = group.AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors);
        for (size_t i = 0; results && i < ids.size(); ++i) {
            added.Handles.push_back(results[i].hServer);
            added.Types.push_back(results[i].vtCanonicalDataType);
            added.Rights.push_back(results[i].dwAccessRights);
            added.Errors.push_back(errors[i]);
        }
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return added;
    }
    // The per-item errors of a call that takes handles.
    template <class Call>
    static std::pair<HRESULT, std::vector<HRESULT>> PerItem(size_t count, Call&& call)
    {
        // The call gets the address of this pointer and leaves the error array in it. count must
        // be the number of items in that call, since the array does not carry its length.
        HRESULT* errors = nullptr;
        const HRESULT hr = call(&errors);
        std::vector<HRESULT> got;
        for (size_t i = 0; errors && i < count; ++i)
            got.push_back(errors[i]);
        CoTaskMemFree(errors);
        return {hr, got};
    }

    // Advises a new recording callback on the group.
    TComPtr<TRecordingDataCallback> Advise(const TComPtr<IOPCItemMgt>& group)
    {
        auto sink = MakeObject<TRecordingDataCallback>();
        TComPtr<IConnectionPoint> point;
        EXPECT_EQ(group.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::IID, point.Put()), S_OK);
        uint32_t cookie = 0;
        // The cookie is not passed on, so a test cannot unadvise this sink through the fixture.
        EXPECT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie), S_OK);
        return sink;
    }

    // The order of these members matters: each one uses those above it, and they are destroyed
    // from the bottom up, so the client's server goes first and the queue last.
    TMainThreadQueue Queue;
    TFakeTagServer ItemServer{Queue};
    TComPtr<TOpcServerFactory> Factory;
    TComPtr<IOPCServer> Server;
};

} // namespace quarn::test
