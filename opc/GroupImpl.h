#pragma once
// A client's group: its items with a common update rate, active flag and
// deadband, and the client's data callback. Every method, tick and
// keep-alive runs on the main thread; notices are only queued here, the
// client's callback thread delivers them.
//
// Item server handles come from one process-wide counter and are looked up
// in the group's own table: a handle of another group, or of an item
// already removed, is refused without touching freed memory.
#include "opc/LogLimits.h"
#include "opc/GroupItem.h"
#include "platform/MainThreadQueue.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDaGroupIO3.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class TServerImpl;
class IOPCDataCallback;
class TAsyncWriteJob;
class TAsyncCallbackOnDataChange;
struct TGroupTask;

struct TGroupState {
    std::string Name;
    bool Active = false;
    uint32_t UpdateRate = 0; // revised, ms
    OPCHANDLE ClientGroup = 0;
    OPCHANDLE ServerGroup = 0;
    int32_t TimeBias = 0; // minutes
    float PercentDeadband = 0;
    LCID Locale = 0;
};

// A name without blanks and control characters at either end.
std::string TrimmedName(LPCWSTR name);

class TGroupImpl final : public TComObject<IOPCGroupStateMgt2, IOPCItemMgt, IOPCItemDeadbandMgt, IOPCSyncIO2,
                                           IOPCAsyncIO3, IConnectionPointContainer> {
public:
    // State holds the revised rate, the trimmed name and a checked deadband;
    // the group starts inactive. Start applies the requested active flag.
    TGroupImpl(TServerImpl& server, TGroupState state);
    // Sets the active flag (starting the update timer when active) and
    // announces the group to the item server.
    void Start(bool active);

    const TGroupState& State() const { return FState; }
    const std::string& Name() const { return FState.Name; }
    void Rename(std::string name) { FState.Name = std::move(name); }
    // Removed from its server while the client still held it.
    bool Deleted() const { return FDeleted; }
    void MarkDeleted() { FDeleted = true; }
    // The server object ended: no more notices; what the client still
    // holds answers as a removed group.
    void ServerGone();
    TServerImpl* Server() const { return FServer; }
    // Where the lines of this group's coming and going go (its client's, bounded).
    TBurstLog& Log() const { return *FLog; }

    float GroupDeadband() const { return FGroupDeadband.load(std::memory_order_relaxed); }
    bool Active() const { return FState.Active; }
    bool Enabled() const { return FDataChangeEnable; }
    bool HasDataCallback() const { return FDataCallbackCookie != 0; }
    bool TimerRunning() const { return FTimer != 0; }
    // When the update timer runs next (the queue's clock); 0: not running.
    uint64_t TimerDue() const;
    uint32_t KeepAlive() const { return FKeepAliveMs; }

    // The items in the order they were added.
    size_t ItemCount() const { return FItems.size(); }
    TGroupItemImpl* Item(size_t index) const { return index < FItems.size() ? FItems[index].get() : nullptr; }
    // The item of this group with that server handle, else nullptr.
    TGroupItemImpl* FindItem(OPCHANDLE serverHandle) const;

    // The most items one group holds: what one tick may have to report.
    static constexpr size_t kMaxItemsPerGroup = 50'000;

    // An item's change mark was set (reference lock held, any thread): the
    // group's update timer runs while changes wait, and only then.
    void QueueChange(TGroupItemImpl& item);

    // What the timers run (public for tests that step them).
    void UpdateTick();
    void KeepAliveTick();

    // IOPCGroupStateMgt(2)
    HRESULT GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias, float* percentDeadband,
                     LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override;
    HRESULT SetState(const uint32_t* requestedRate, uint32_t* revisedRate, const bool* active, const int32_t* timeBias,
                     const float* percentDeadband, const LCID* locale, const OPCHANDLE* clientGroup) override;
    HRESULT SetName(LPCWSTR name) override;
    HRESULT CloneGroup(LPCWSTR name, const TIID& iid, IUnknown** group) override;
    HRESULT SetKeepAlive(uint32_t keepAliveMs, uint32_t* revisedMs) override;
    HRESULT GetKeepAlive(uint32_t* keepAliveMs) override;

    // IOPCItemMgt
    HRESULT AddItems(uint32_t count, const OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) override;
    HRESULT ValidateItems(uint32_t count, const OPCITEMDEF* items, bool blobUpdate, OPCITEMRESULT** results,
                          HRESULT** errors) override;
    HRESULT RemoveItems(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors) override;
    HRESULT SetActiveState(uint32_t count, const OPCHANDLE* serverHandles, bool active, HRESULT** errors) override;
    HRESULT SetClientHandles(uint32_t count, const OPCHANDLE* serverHandles, const OPCHANDLE* clientHandles,
                             HRESULT** errors) override;
    HRESULT SetDatatypes(uint32_t count, const OPCHANDLE* serverHandles, const VARTYPE* requestedTypes,
                         HRESULT** errors) override;
    HRESULT CreateEnumerator(const TIID& iid, IUnknown** enumerator) override;

    // IOPCItemDeadbandMgt
    HRESULT SetItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, const float* percentDeadbands,
                            HRESULT** errors) override;
    HRESULT GetItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, float** percentDeadbands,
                            HRESULT** errors) override;
    HRESULT ClearItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors) override;

    // IOPCSyncIO
    HRESULT Read(OPCDATASOURCE source, uint32_t count, const OPCHANDLE* serverHandles, OPCITEMSTATE** states,
                 HRESULT** errors) override;
    // The main thread keeps serving calls while the devices write.
    HRESULT Write(uint32_t count, const OPCHANDLE* serverHandles, const Variant* values, HRESULT** errors) override;

    // IOPCAsyncIO2. Reads and refreshes are queued to the main thread and
    // answered through the client's callback thread; writes run on the
    // shared write threads.
    HRESULT Read(uint32_t count, const OPCHANDLE* serverHandles, uint32_t transactionId, uint32_t* cancelId,
                 HRESULT** errors) override;
    HRESULT Write(uint32_t count, const OPCHANDLE* serverHandles, const Variant* values, uint32_t transactionId,
                  uint32_t* cancelId, HRESULT** errors) override;
    HRESULT Refresh2(OPCDATASOURCE source, uint32_t transactionId, uint32_t* cancelId) override;
    HRESULT Cancel2(uint32_t cancelId) override;
    HRESULT SetEnable(bool enable) override;
    HRESULT GetEnable(bool* enable) override;

    // IOPCSyncIO2. A read takes the cache when it is young enough, else
    // the current value; a write writes the values, never quality or stamp.
    HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges, Variant** values,
                       uint16_t** qualities, FILETIME** timeStamps, HRESULT** errors) override;
    HRESULT WriteVQT(uint32_t count, const OPCHANDLE* serverHandles, const OPCITEMVQT* values,
                     HRESULT** errors) override;

    // IOPCAsyncIO3: as Read, Write and Refresh2 with maximum ages.
    HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges,
                       uint32_t transactionId, uint32_t* cancelId, HRESULT** errors) override;
    HRESULT WriteVQT(uint32_t count, const OPCHANDLE* serverHandles, const OPCITEMVQT* values,
                     uint32_t transactionId, uint32_t* cancelId, HRESULT** errors) override;
    HRESULT RefreshMaxAge(uint32_t maxAge, uint32_t transactionId, uint32_t* cancelId) override;

    // IConnectionPointContainer: the IOPCDataCallback point.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(const TIID& iid, IConnectionPoint** point) override;

private:
    ~TGroupImpl() override;
    void* FindExtraInterface(const TIID& iid) override;
    void OnDisconnect() override;

    HRESULT CheckDeleted() const;
    void SetUpdateRate(uint32_t requested);
    void SetActive(bool active);
    void SetPercentDeadband(float percent);
    void StopTimer();
    // Starts the update timer when the group is active and has something
    // to look at (changes waiting, or items read at every tick).
    void StartTimerIfDue();
    // A tick's failure goes to the item server's exception hook.
    void RunGuarded(const std::function<void()>& tick);
    void StopKeepAlive();
    // A device read of every active item to the callback (activation, Advise, enable).
    void RefreshToCallback();
    // Queues an OnDataChange of Items (none: a keep-alive) to the client.
    void SendDataChange(OPCDATASOURCE source, uint32_t transactionId, const std::vector<TGroupItemImpl*>& items);
    // The same with each value by the maximum-age rule against RequestTime.
    void SendDataChangeMaxAge(uint32_t maxAge, const FILETIME& requestTime, uint32_t transactionId,
                              const std::vector<TGroupItemImpl*>& items);
    void SendDataChangeOf(uint32_t transactionId, const std::vector<TGroupItemImpl*>& items,
                          const std::function<TItemVQT(TGroupItemImpl&)>& read);
    // The notice of Items as Read gives them (Read clears their change marks).
    std::unique_ptr<TAsyncCallbackOnDataChange> DataChangeOf(uint32_t transactionId,
                                                             const std::vector<TGroupItemImpl*>& items,
                                                             const std::function<TItemVQT(TGroupItemImpl&)>& read);
    // Hands the notice to the client's callback thread.
    void QueueDataChange(std::unique_ptr<TAsyncCallbackOnDataChange> change);
    // The tick's items to report, in item order, their change marks taken.
    std::vector<TGroupItemImpl*> TakeChanges();
    void OnCallbackConnect(IUnknown* sink, bool connected);

    // Asynchronous calls.
    HRESULT CheckAsyncCall() const;
    // Queued tasks are dropped and write jobs make no callback.
    void FinishAsyncWork();
    uint32_t Enqueue(std::shared_ptr<TGroupTask> task);
    // Read and ReadMaxAge (MaxAges null: current values).
    HRESULT QueueRead(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges, uint32_t transactionId,
                      uint32_t* cancelId, HRESULT** errors);
    // Refresh2 and RefreshMaxAge; Task holds the kind, source or age.
    HRESULT QueueRefresh(std::shared_ptr<TGroupTask> task, uint32_t* cancelId);
    void RunTask(const std::shared_ptr<TGroupTask>& task);

    // Item calls.
    // Hands the items to the item server's reaper (the group ends).
    void ReleaseItems();
    // Lists an item made for this group.
    void Adopt(std::unique_ptr<TGroupItemImpl> item);
    OPCHANDLE NewItemHandle() const;
    void AddItem(const OPCITEMDEF& def, OPCITEMRESULT& result);
    void RemoveItem(OPCHANDLE serverHandle);
    TGroupItemImpl& CheckItemHandle(OPCHANDLE serverHandle) const;
    template <class Step>
    HRESULT ForEachItem(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors, Step&& step);

    TServerImpl* FServer;
    std::shared_ptr<TBurstLog> FLog;
    TGroupState FState;
    std::atomic<float> FGroupDeadband{0};
    bool FDataChangeEnable = true;
    bool FDeleted = false;
    bool FNotified = false;

    std::vector<std::unique_ptr<TGroupItemImpl>> FItems; // in the order added
    std::unordered_map<OPCHANDLE, TGroupItemImpl*> FItemsByHandle;
    uint64_t FNextOrder = 0;
    std::vector<TGroupItemImpl*> FPolled; // items of tags that take no subscription
    // Under the reference lock: items whose change mark was set since the
    // last tick, and whether the main thread was asked to start the timer.
    std::vector<TGroupItemImpl*> FChanged;
    // The main thread's: FChanged as the last tick took it, emptied and
    // handed back by the next (what it holds then is not looked at).
    std::vector<TGroupItemImpl*> FTaken;
    bool FWakePosted = false;
    // The main thread's call to start the timer finds the group, or none
    // once it has gone.
    std::shared_ptr<TGroupImpl*> FAlive = std::make_shared<TGroupImpl*>(this);

    TConnectionPoint FCallbackPoint;
    uint32_t FDataCallbackCookie = 0; // in the process's interface table; 0: none

    std::vector<std::shared_ptr<TGroupTask>> FTaskList; // queued reads and refreshes
    std::vector<std::shared_ptr<TAsyncWriteJob>> FWriteJobs;

    TMainThreadQueue::TTimerId FTimer = 0;
    // When the timer would have run next as a tick stopped it for want of
    // work (the queue's clock; 0: stopped otherwise, or running).
    uint64_t FNextBeatMs = 0;
    TMainThreadQueue::TTimerId FKeepAliveTimer = 0;
    uint32_t FKeepAliveMs = 0;
};

// The enumerator of a group's items; it reads the group's live list.
class TItemEnumerator final : public TComObject<IEnumOPCItemAttributes> {
public:
    explicit TItemEnumerator(TComPtr<TGroupImpl> group) : FGroup(std::move(group)) {}

    HRESULT Next(uint32_t count, OPCITEMATTRIBUTES** items, uint32_t* fetched) override;
    HRESULT Skip(uint32_t count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumOPCItemAttributes** copy) override;

private:
    TComPtr<TGroupImpl> FGroup;
    size_t FIndex = 0;
};

} // namespace quarn
