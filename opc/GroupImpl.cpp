/*
 * Runs a group's life: its state, its update timer and the notices it sends to the client's
 * callback. Changed items come in through QueueChange, which wakes the main queue; StartTimerIfDue
 * sets the timer, and UpdateTick takes the changes, packs them with their values and hands them to
 * the server's callback thread. With nothing left to watch, the timer stops. FChanged, FWakePosted
 * and FAlive are guarded by the server item list's RefLock. A group is built inactive, set going
 * by Start, and shut down by ServerGone or the destructor.
 */
#include "opc/GroupImpl.h"

#include "opc/AsyncCallbackThread.h"
#include "opc/AsyncWriteJob.h"
#include "opc/GroupTask.h"
#include "opc/ItemReaper.h"
#include "opc/OpcChecks.h"
#include "opc/OpcItemServer.h"
#include "opc/ServerImpl.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/TextEncoding.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/com/TaskMem.h"
#include "platform/opc/OpcConstants.h"
#include "platform/opc/OpcErrors.h"

#include <algorithm>

namespace quarn {

TGroupImpl::TGroupImpl(TServerImpl& server, TGroupState state)
    : FServer(&server), FLog(server.GroupLog()), FState(std::move(state)),
      FCallbackPoint(*this, IOPCDataCallback::IID, 1,
                     [this](IUnknown* sink, bool connected) { OnCallbackConnect(sink, connected); })
{
    FGroupDeadband = FState.PercentDeadband;
    // Start compares with this: were the wanted state kept here, SetActive would see no change and
    // skip the first refresh.
    FState.Active = false;
}

// FNotified is set after the activation, so a group whose SetActive throws is not reported as
// removed when it was not reported as added.
void TGroupImpl::Start(bool active)
{
    SetActive(active);
    FNotified = true;
    GetItemServer().Notify(TOpcNotice::GroupAdded, *this);
}

// The order counts. Pending work and both timers go first, as their calls reach into the group.
// GroupRemoved is sent while the items are still there, and the handle map is emptied before
// ReleaseItems gives up the objects its raw pointers refer to.
TGroupImpl::~TGroupImpl()
{
    FinishAsyncWork();
    StopTimer();
    StopKeepAlive();
    if (FNotified)
        if (TOpcItemServer* server = FindItemServer())
            server->Notify(TOpcNotice::GroupRemoved, *this);
    FItemsByHandle.clear();
    ReleaseItems();
    FCallbackPoint.DisconnectAll();
}

void TGroupImpl::ReleaseItems()
{
    {
        // One lock for all: the updates pass them by from now on.
        std::lock_guard lock(ServerItemList().RefLock());
        for (const auto& item : FItems)
            item->Orphan();
        // These are raw pointers, so they go in the same lock that orphans the items. Without
        // FAlive, QueueChange posts nothing more and a wake already posted finds no group.
        FChanged.clear();
        FAlive.reset();
    }
    FPolled.clear();
    // Each removal is announced as the item is freed.
    if (TOpcItemServer* server = FindItemServer()) {
        server->Reaper().Release(std::move(FItems));
    } else {
        const TItemLinesOfCall lines;
        FItems.clear();
    }
}

void* TGroupImpl::FindExtraInterface(const TIID& iid)
{
    if (iid == IOPCGroupStateMgt::IID)
        return static_cast<IOPCGroupStateMgt*>(static_cast<IOPCGroupStateMgt2*>(this));
    if (iid == IOPCSyncIO::IID)
        return static_cast<IOPCSyncIO*>(static_cast<IOPCSyncIO2*>(this));
    if (iid == IOPCAsyncIO2::IID)
        return static_cast<IOPCAsyncIO2*>(static_cast<IOPCAsyncIO3*>(this));
    return nullptr;
}

void TGroupImpl::OnDisconnect() { FCallbackPoint.DisconnectAll(); }

// FDeleted comes first, so the calls that check it are refused from here on. FServer is cleared
// last, because the disconnect runs OnCallbackConnect, which needs it to reach the callback thread
// and drop the notices still queued.
void TGroupImpl::ServerGone()
{
    FDeleted = true;
    FinishAsyncWork();
    StopTimer();
    StopKeepAlive();
    FCallbackPoint.DisconnectAll();
    FServer = nullptr;
}

HRESULT TGroupImpl::CheckDeleted() const { return FDeleted ? E_FAIL : S_OK; }

TGroupItemImpl* TGroupImpl::FindItem(OPCHANDLE serverHandle) const
{
    const auto found = FItemsByHandle.find(serverHandle);
    return found == FItemsByHandle.end() ? nullptr : found->second;
}

// ---- state ----

HRESULT TGroupImpl::GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias,
                             float* percentDeadband, LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!updateRate || !active || !name || !timeBias || !percentDeadband || !locale || !clientGroup || !serverGroup)
        return E_INVALIDARG;
    *name = nullptr;
    if (FDeleted)
        return E_FAIL;
    // The one step that can fail comes before the other values are written. The text is task
    // memory, which the client frees.
    if (!(*name = TaskMemWideString(std::string_view(FState.Name))))
        return E_OUTOFMEMORY;
    *updateRate = FState.UpdateRate;
    *active = FState.Active;
    *timeBias = FState.TimeBias;
    *percentDeadband = FState.PercentDeadband;
    *locale = FState.Locale;
    *clientGroup = FState.ClientGroup;
    *serverGroup = FState.ServerGroup;
    return S_OK;
}

HRESULT TGroupImpl::SetState(const uint32_t* requestedRate, uint32_t* revisedRate, const bool* active,
                             const int32_t* timeBias, const float* percentDeadband, const LCID* locale,
                             const OPCHANDLE* clientGroup)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (FDeleted)
        return E_FAIL;
    return OpcCall([&] {
        if (requestedRate) {
            SetUpdateRate(*requestedRate);
            if (revisedRate)
                *revisedRate = FState.UpdateRate;
        }
        if (active)
            SetActive(*active);
        if (timeBias)
            FState.TimeBias = *timeBias;
        if (percentDeadband)
            SetPercentDeadband(*percentDeadband);
        if (locale)
            FState.Locale = *locale;
        if (clientGroup)
            FState.ClientGroup = *clientGroup;
        // A rate below the server's minimum was raised: asked for 50 with a minimum of 100, the
        // client gets 100 in revisedRate and OPC_S_UNSUPPORTEDRATE.
        return requestedRate && FState.UpdateRate != *requestedRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
    });
}

void TGroupImpl::SetPercentDeadband(float percent)
{
    if (!ValidPercentDeadband(percent))
        throw EOpcError(E_INVALIDARG);
    FState.PercentDeadband = percent;
    FGroupDeadband = percent;
}

void TGroupImpl::SetUpdateRate(uint32_t requested)
{
    const uint32_t revised = std::max(requested, GetItemServer().MinUpdateRate());
    if (revised == FState.UpdateRate)
        return;
    // StartTimerIfDue does nothing while a timer is set, so the old one must go first. StopTimer
    // also drops the kept beat, which belonged to the old rate.
    StopTimer();
    FState.UpdateRate = revised;
    StartTimerIfDue();
}

// Becoming active brings the items up to date: through a refresh sent to the client if it listens,
// else by renewing the caches alone, with an OpcCall per item so that one failure does not stop
// the rest. The timer is settled even when the state stays the same.
void TGroupImpl::SetActive(bool active)
{
    if (active != FState.Active) {
        FState.Active = active;
        if (active) {
            if (HasDataCallback() && FDataChangeEnable)
                RefreshToCallback();
            else
                for (const auto& item : FItems)
                    OpcCall([&] {
                        item->RefreshCache();
                        return S_OK;
                    });
        }
    }
    if (active)
        StartTimerIfDue();
    else
        StopTimer();
}

void TGroupImpl::StartTimerIfDue()
{
    if (!FState.Active || FTimer != 0 || !FServer)
        return;
    {
        std::lock_guard lock(ServerItemList().RefLock());
        if (FChanged.empty() && FPolled.empty())
            return; // an idle group costs nothing
    }
    // A group that fell idle at its last tick and has changes again before
    // its timer would have run next keeps its beat: changes that come a
    // little less often than the rate go out once per rate, not once per
    // rate and the wait for them.
    TMainThreadQueue& queue = GetItemServer().Queue();
    // With a rate of 1000, a kept beat of 5000 and now at 4700, the first tick comes after 300 ms.
    // At 5200 the beat is past, so the full 1000 applies. The exchange uses a beat once.
    const uint64_t beat = std::exchange(FNextBeatMs, 0);
    const uint64_t now = TMainThreadQueue::NowMs();
    const uint32_t first = beat > now ? static_cast<uint32_t>(beat - now) : FState.UpdateRate;
    FTimer = queue.SetTimer(FState.UpdateRate, [this] { RunGuarded([this] { UpdateTick(); }); }, first);
    if (FTimer == 0)
        throw EOpcError(E_FAIL);
}

// Takes no lock itself: the caller must hold RefLock, under which the other methods use FChanged,
// FWakePosted and FAlive. Many changes cost one wake, as further ones return early while
// FWakePosted is set.
void TGroupImpl::QueueChange(TGroupItemImpl& item)
{
    FChanged.push_back(&item);
    if (FWakePosted || !FAlive)
        return;
    TOpcItemServer* server = FindItemServer();
    if (!server)
        return;
    FWakePosted = true;
    const std::weak_ptr<TGroupImpl*> alive = FAlive;
    // If the post fails, the flag falls back to false and the next change tries again. The task
    // cannot clear the flag too early, since it waits for the lock the caller holds.
    FWakePosted = server->PostTask([alive] {
        const auto group = alive.lock();
        if (!group)
            return;
        TGroupImpl& self = **group;
        {
            std::lock_guard lock(ServerItemList().RefLock());
            // Cleared before the lists are looked at: a change that comes later posts a wake of
            // its own instead of being missed.
            self.FWakePosted = false;
        }
        self.RunGuarded([&] { self.StartTimerIfDue(); });
    });
}

uint64_t TGroupImpl::TimerDue() const
{
    const TOpcItemServer* server = FTimer != 0 ? FindItemServer() : nullptr;
    return server ? server->Queue().TimerDue(FTimer) : 0;
}

void TGroupImpl::StopTimer()
{
    // An ordinary stop forgets the beat; UpdateTick, which wants it kept, sets it again
    // afterwards.
    FNextBeatMs = 0;
    if (FTimer == 0)
        return;
    if (TOpcItemServer* server = FindItemServer())
        server->Queue().KillTimer(FTimer);
    FTimer = 0;
}

void TGroupImpl::StopKeepAlive()
{
    if (FKeepAliveTimer == 0)
        return;
    if (TOpcItemServer* server = FindItemServer())
        server->Queue().KillTimer(FKeepAliveTimer);
    FKeepAliveTimer = 0;
}

// Wraps what the queue runs for the group, timers and posted tasks alike. A standard exception
// goes to the server's handler instead of into the queue; with the server gone it is dropped.
void TGroupImpl::RunGuarded(const std::function<void()>& tick)
{
    try {
        tick();
    } catch (const std::exception& e) {
        if (TOpcItemServer* server = FindItemServer())
            server->HandleException(e);
    }
}

HRESULT TGroupImpl::SetName(LPCWSTR name)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (FDeleted || !FServer)
        return E_FAIL;
    if (!name || !ClientTextFits(name))
        return E_INVALIDARG;
    const std::string trimmed = TrimmedName(name);
    if (trimmed.empty())
        return E_INVALIDARG;
    if (FServer->GroupNameUsed(trimmed))
        return OPC_E_DUPLICATENAME;
    FState.Name = trimmed;
    return S_OK;
}

// Copies the state under a fresh server handle and the items under fresh item handles. Without a
// usable name the server supplies one. The clone starts inactive whatever the source's state is,
// and is announced by Start once the requested interface has been obtained.
HRESULT TGroupImpl::CloneGroup(LPCWSTR name, const TIID& iid, IUnknown** group)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!group)
        return E_INVALIDARG;
    *group = nullptr;
    if (FDeleted || !FServer)
        return E_FAIL;
    if (const HRESULT hr = FServer->CheckRoomForGroup(); FAILED(hr))
        return hr;
    return OpcCall([&] {
        TGroupState state = FState;
        state.Name = name ? TrimmedName(name) : std::string();
        if (state.Name.empty())
            state.Name = FServer->UniqueGroupName();
        if (FServer->GroupNameUsed(state.Name))
            return OPC_E_DUPLICATENAME;
        state.ServerGroup = FServer->NewGroupHandle();
        TComPtr<TGroupImpl> clone = MakeObject<TGroupImpl>(*FServer, state);
        for (const auto& item : FItems) {
            auto copy = std::make_unique<TGroupItemImpl>(*clone, NewItemHandle(), *item);
            clone->Adopt(std::move(copy));
        }
        // Listed first, so that a failure below takes it off again.
        FServer->AppendGroup(clone);
        if (FAILED(clone->QueryInterface(iid, reinterpret_cast<void**>(group)))) {
            FServer->DropGroup(*clone);
            return E_NOINTERFACE;
        }
        clone->Start(false);
        return S_OK;
    });
}

// A period of 0 turns the keep-alive off, 1 is refused and leaves the running timer as it is, and
// other values are taken unchanged.
HRESULT TGroupImpl::SetKeepAlive(uint32_t keepAliveMs, uint32_t* revisedMs)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!revisedMs)
        return E_INVALIDARG;
    if (keepAliveMs == 1) {
        *revisedMs = FKeepAliveMs; // refused: the time in force
        return OPC_S_UNSUPPORTEDRATE;
    }
    StopKeepAlive();
    FKeepAliveMs = keepAliveMs;
    *revisedMs = keepAliveMs;
    if (keepAliveMs != 0) {
        FKeepAliveTimer =
            GetItemServer().Queue().SetTimer(keepAliveMs, [this] { RunGuarded([this] { KeepAliveTick(); }); });
        if (FKeepAliveTimer == 0) {
            FKeepAliveMs = 0;
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT TGroupImpl::GetKeepAlive(uint32_t* keepAliveMs)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!keepAliveMs)
        return E_INVALIDARG;
    *keepAliveMs = FKeepAliveMs;
    return S_OK;
}

// ---- enable switch and connection point ----

HRESULT TGroupImpl::SetEnable(bool enable)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (FDeleted)
        return E_FAIL;
    if (!HasDataCallback())
        return CONNECT_E_NOCONNECTION;
    FDataChangeEnable = enable;
    // Sends the active items in full even if the switch was already on. An inactive group sends
    // nothing, as SendDataChangeOf checks.
    if (enable)
        RefreshToCallback();
    return S_OK;
}

HRESULT TGroupImpl::GetEnable(bool* enable)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (FDeleted)
        return E_FAIL;
    if (!enable)
        return E_INVALIDARG;
    if (!HasDataCallback())
        return CONNECT_E_NOCONNECTION;
    *enable = FDataChangeEnable;
    return S_OK;
}

HRESULT TGroupImpl::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    return EnumConnectionPointsOf({&FCallbackPoint}, points);
}

HRESULT TGroupImpl::FindConnectionPoint(const TIID& iid, IConnectionPoint** point)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    return FindConnectionPointIn({&FCallbackPoint}, iid, point);
}

// The sink goes into the global interface table because the callbacks are made on another thread;
// they carry the cookie, not the pointer. If registering fails, the cookie is left as it was and
// no refresh is sent.
void TGroupImpl::OnCallbackConnect(IUnknown* sink, bool connected)
{
    if (connected) {
        uint32_t cookie = 0;
        if (FAILED(GlobalInterfaceTable().RegisterInterfaceInGlobal(sink, IOPCDataCallback::IID, &cookie)))
            return;
        FDataCallbackCookie = cookie;
        if (FState.Active && FDataChangeEnable)
            RefreshToCallback();
        return;
    }
    const uint32_t cookie = std::exchange(FDataCallbackCookie, 0);
    if (cookie == 0)
        return;
    // Notices waiting under this cookie are cleared before it is revoked, or the thread could look
    // up a cookie that no longer exists.
    if (FServer)
        if (TAsyncCallbackThread* thread = FServer->CallbackThread())
            thread->ClearOperationsOnInterface(cookie);
    GlobalInterfaceTable().RevokeInterfaceFromGlobal(cookie);
}

// ---- ticks and notices ----

void TGroupImpl::UpdateTick()
{
    if (!FState.Active)
        return;
    // Taken even when nothing can be sent, so the changes do not pile up while the client is not
    // listening.
    const std::vector<TGroupItemImpl*> changed = TakeChanges();
    if (!changed.empty() && HasDataCallback() && FDataChangeEnable && FServer) {
        std::unique_ptr<TAsyncCallbackOnDataChange> change;
        {
            // The caches of the whole notice under one lock, not one per item.
            std::lock_guard lock(ServerItemList().RefLock());
            change = DataChangeOf(0, changed, [](TGroupItemImpl& item) { return item.TakeCache(); });
        }
        QueueDataChange(std::move(change));
    }
    bool idle = false;
    {
        std::lock_guard lock(ServerItemList().RefLock());
        idle = FChanged.empty() && FPolled.empty();
    }
    if (idle) {
        // Read before StopTimer, which clears both the timer and FNextBeatMs, and stored after it.
        const uint64_t beat = TimerDue();
        StopTimer();
        FNextBeatMs = beat;
    }
}

// Gives the items to report, without duplicates and by Order. If FChanged holds items of order 7
// and 3 and FPolled the one of order 3, sorting gives 3, 3, 7 and unique leaves 3, 7; unique needs
// the sorting, as it drops neighbours only.
std::vector<TGroupItemImpl*> TGroupImpl::TakeChanges()
{
    // Only what changed since the last tick is looked at, in item order.
    std::vector<TGroupItemImpl*>& candidates = FTaken;
    {
        std::lock_guard lock(ServerItemList().RefLock());
        // The list of the last tick, emptied, takes the changes to come:
        // no list grows anew from nothing at every tick.
        candidates.clear();
        candidates.swap(FChanged);
        for (TGroupItemImpl* item : candidates)
            item->Unqueue();
    }
    candidates.insert(candidates.end(), FPolled.begin(), FPolled.end());
    const auto byOrder = [](const TGroupItemImpl* a, const TGroupItemImpl* b) { return a->Order() < b->Order(); };
    // Tags mostly change in the order their items were added.
    if (!std::is_sorted(candidates.begin(), candidates.end(), byOrder))
        std::sort(candidates.begin(), candidates.end(), byOrder);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<TGroupItemImpl*> changed;
    std::vector<TGroupItemImpl*> polled;
    {
        // The marks under one lock; the items of tags that take no
        // subscription are read outside it, as reading a tag takes its lock.
        std::lock_guard lock(ServerItemList().RefLock());
        for (TGroupItemImpl* item : candidates) {
            if (item->Polled())
                polled.push_back(item);
            else if (item->TakeMark())
                changed.push_back(item);
        }
    }
    if (!polled.empty()) {
        for (TGroupItemImpl* item : polled)
            if (item->TakeChange())
                changed.push_back(item);
        // The polled items came in behind the others: 2, 5 and then 3 become 2, 3, 5.
        std::sort(changed.begin(), changed.end(), byOrder);
    }
    return changed;
}

// Sends a notice without items. It goes straight to the thread, not through QueueDataChange, so it
// neither stamps the update time nor restarts the timer.
void TGroupImpl::KeepAliveTick()
{
    if (!HasDataCallback() || !FServer)
        return;
    if (TAsyncCallbackThread* thread = FServer->CallbackThread())
        thread->Invoke(std::make_unique<TAsyncCallbackOnDataChange>(FDataCallbackCookie, FState.ClientGroup, 0));
}

void TGroupImpl::RefreshToCallback()
{
    std::vector<TGroupItemImpl*> active;
    for (const auto& item : FItems)
        if (item->Active())
            active.push_back(item.get());
    if (!active.empty())
        SendDataChange(OPC_DS_DEVICE, 0, active);
}

void TGroupImpl::SendDataChange(OPCDATASOURCE source, uint32_t transactionId, const std::vector<TGroupItemImpl*>& items)
{
    SendDataChangeOf(transactionId, items, [source](TGroupItemImpl& item) {
        item.ClearChange();
        return source == OPC_DS_DEVICE ? item.ReadDevice() : item.ReadCache();
    });
}

void TGroupImpl::SendDataChangeMaxAge(uint32_t maxAge, const FILETIME& requestTime, uint32_t transactionId,
                                      const std::vector<TGroupItemImpl*>& items)
{
    SendDataChangeOf(transactionId, items, [&](TGroupItemImpl& item) {
        item.ClearChange();
        return item.ReadMaxAge(maxAge, requestTime);
    });
}

// Also the last gate for a queued refresh: if the group was made inactive or lost its callback
// since the request, the notice is dropped here, before an item is read.
void TGroupImpl::SendDataChangeOf(uint32_t transactionId, const std::vector<TGroupItemImpl*>& items,
                                  const std::function<TItemVQT(TGroupItemImpl&)>& read)
{
    if (!HasDataCallback() || !FState.Active || !FServer)
        return;
    QueueDataChange(DataChangeOf(transactionId, items, read));
}

// An EOpcError from one item becomes that item's error code, beside a default value, and the rest
// go on; other exceptions leave the method. UpdateTick calls this with RefLock held,
// SendDataChangeOf does not take it, so the read function must suit its caller.
std::unique_ptr<TAsyncCallbackOnDataChange> TGroupImpl::DataChangeOf(
    uint32_t transactionId, const std::vector<TGroupItemImpl*>& items,
    const std::function<TItemVQT(TGroupItemImpl&)>& read)
{
    auto change = std::make_unique<TAsyncCallbackOnDataChange>(FDataCallbackCookie, FState.ClientGroup, transactionId);
    change->Reserve(items.size());
    for (TGroupItemImpl* item : items) {
        TItemVQT vqt;
        HRESULT error = S_OK;
        try {
            vqt = read(*item);
        } catch (const EOpcError& e) {
            error = e.ErrorCode();
        }
        change->Add(item->ServerHandle(), item->ClientHandle(), std::move(vqt.Value), vqt.Quality, vqt.TimeStamp,
                    error);
    }
    return change;
}

void TGroupImpl::QueueDataChange(std::unique_ptr<TAsyncCallbackOnDataChange> change)
{
    try {
        TAsyncCallbackThread* thread = FServer->CallbackThread();
        if (!thread)
            return;
        thread->Invoke(std::move(change));
        FServer->StampLastUpdateTime();
        // With a keep-alive of 10 seconds and data sent at second 7, the next empty notice is due
        // at 17, not at 10.
        if (FKeepAliveTimer != 0) { // the period starts again
            StopKeepAlive();
            FKeepAliveTimer =
                GetItemServer().Queue().SetTimer(FKeepAliveMs, [this] { RunGuarded([this] { KeepAliveTick(); }); });
        }
    } catch (const std::exception&) {
        // A notice that cannot be queued is lost; the next change brings it.
    }
}

} // namespace quarn
