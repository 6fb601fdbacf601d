/*
 * Answers the OPC layer's questions about items from the engine's tag list, and turns the coming
 * and going of clients into starts and stops of polling. Item lookups go through TServedTags,
 * which holds the list's shared lock and stays empty unless the engine is running, so while
 * polling is stopped a name gives -1 and a handle gives no tag. Lookups that need a tag then throw
 * an OPC error, while unsubscribing and the item notices pass over it. A process-wide client count
 * decides which client is the first and when the last has left.
 */
#include "opc/BaseOpcServer.h"

#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/EngineHost.h"
#include "engine/TagsList.h"
#include "foundation/AppLog.h"
#include "opc/ClientInfo.h"
#include "opc/GroupImpl.h"
#include "opc/LogLimits.h"
#include "opc/ServerImpl.h"
#include "platform/opc/OpcErrors.h"

namespace quarn {

namespace {

// Shared by all server objects of the process, while FCounted belongs to one server and keeps it
// from counting a client twice.
std::atomic<int32_t> GClientCount{0};

// ": name" when the client gave one.
std::string NameSuffix(const TClientInfo& client)
{
    const std::string name = client.ClientName();
    return name.empty() ? std::string() : ": " + name;
}

// Tag types whose items get analog engineering units.
bool HasAnalogLimits(VARTYPE type)
{
    // Types not listed, such as VT_BOOL or VT_BSTR, get no limits.
    switch (type) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
        return true;
    default:
        return false;
    }
}

void GroupLine(TGroupImpl& group, const std::string& text) { group.Log().Add(text); }

} // namespace

int32_t ConnectedClientsCount() { return GClientCount.load(); }

TBaseOpcServer::TBaseOpcServer(TMainThreadQueue& queue) : TOpcItemServer("QuarnServer", queue) {}

void TBaseOpcServer::HandleException(const std::exception& e) { AddAppLog(e.what()); }

TTag* TBaseOpcServer::FindTag(const std::string& itemId) const
{
    // One TServedTags covers both steps, so the list cannot be rebuilt between finding the index
    // and using it. An unknown name gives -1, for which At returns nullptr.
    const TServedTags tags = ServedTags();
    return tags.At(tags.Find(itemId));
}

TBaseOpcServer::TServedTags::TServedTags(const TBaseOpcServer& server)
{
    TConfiguration* configuration = server.Configuration();
    const TAppState* state = FindAppState();
    // The global list is built by the engine start (in the service on a
    // thread of its own) and is the items' list only once polling runs.
    if (!configuration || !state || !state->Running())
        return;
    // The lock is taken before FTags is set. A null FTags is what marks the list as not served,
    // and At and Find both test for it.
    FLock = std::shared_lock(configuration->TagsListLock());
    FTags = &configuration->TagsList();
}

TTag* TBaseOpcServer::TServedTags::At(int32_t handle) const { return FTags ? FTags->GetItem(handle) : nullptr; }

int32_t TBaseOpcServer::TServedTags::Find(const std::string& itemId) const
{
    return FTags ? FTags->GetIndexByTagName(itemId) : -1;
}

// The temporary lives until the end of the full expression, so the list stays locked during the
// lookup.
int32_t TBaseOpcServer::FindHandle(const std::string& itemId) const { return ServedTags().Find(itemId); }

TTag* TBaseOpcServer::TagAt(int32_t handle) const { return ServedTags().At(handle); }

void TBaseOpcServer::CheckItemID(const std::string& itemId)
{
    if (!FindTag(itemId)) {
        AddItemLogLine("CheckItemID", "CheckItemID OPC_E_UNKNOWNITEMID - " + itemId);
        throw EOpcError(OPC_E_UNKNOWNITEMID);
    }
}

int32_t TBaseOpcServer::GetItemHandle(const std::string& itemId)
{
    const int32_t handle = FindHandle(itemId);
    // Index 0 is a valid handle; only a negative one means that the name is unknown.
    if (handle < 0) {
        AddItemLogLine("GetItemHandle", "GetItemHandle OPC_E_UNKNOWNITEMID - " + itemId);
        throw EOpcError(OPC_E_UNKNOWNITEMID);
    }
    return handle;
}

int32_t TBaseOpcServer::GetExtendedItemInfo(const std::string& itemId, TItemInfo& info)
{
    int32_t handle = -1;
    TTag* tag = nullptr;
    {
        // Handle and tag are taken under the same lock, so they belong to the same state of the
        // list.
        const TServedTags tags = ServedTags();
        handle = tags.Find(itemId);
        tag = tags.At(handle);
    }
    if (!tag) {
        AddItemLogLine("GetExtendedItemInfo", "GetExtendedItemInfo OPC_E_INVALIDITEMID - " + itemId);
        throw EOpcError(OPC_E_INVALIDITEMID);
    }
    // Clears whatever the caller left in info, so an item without analog limits does not show
    // those of an earlier one.
    info = TItemInfo();
    if (HasAnalogLimits(tag->vType()))
        info.EUInfo = TAnalogLimits{0, 0};
    info.Description = tag->Description();
    // A write-only tag is offered for reading as well.
    info.AccessRights = tag->OnlyForRead() ? OPC_READABLE : OPC_READABLE | OPC_WRITEABLE;
    // The type offered to the client is OPCType, whereas the limits above were chosen by vType.
    info.DataType = tag->OPCType();
    return handle;
}

void TBaseOpcServer::GetItemValue(int32_t handle, Variant& value, uint16_t& quality)
{
    TTag* tag = TagAt(handle);
    if (!tag)
        throw EOpcError(OPC_E_INVALIDHANDLE);
    quality = tag->Quality();
    value = tag->Value();
}

bool TBaseOpcServer::SubscribeItem(int32_t handle, TSubscriptionEvent* callback)
{
    TTag* tag = TagAt(handle);
    if (!tag)
        throw EOpcError(OPC_E_INVALIDHANDLE);
    // False tells the caller that no update event was set, so the tag will not report through this
    // callback.
    if (tag->UpdateWithoutChanges())
        return false;
    tag->SetUpdateEvent(callback);
    return true;
}

void TBaseOpcServer::UnsubscribeItem(int32_t handle, TSubscriptionEvent* callback)
{
    // A missing tag is no error here, unlike in SubscribeItem: the list may have been rebuilt or
    // polling stopped since the subscription.
    if (TTag* tag = TagAt(handle))
        tag->ClearUpdateEvent(callback);
}

void TBaseOpcServer::ClientConnected(TClientInfo& client)
{
    client.ConnectionLog().Arrivals.Add("Подключение OPC клиента" + NameSuffix(client));
    // The client counts whatever the start does: it is connected.
    const bool first = GClientCount.load() == 0;
    // The insert fails for a client already in the set, so a repeated notice leaves the count as
    // it is.
    if (FCounted.insert(&client).second)
        ++GClientCount;
    if (IEngineHost* host = EngineHost(); host && first)
        host->StartPolling(false);
}

void TBaseOpcServer::ClientDisconnected(TClientInfo& client)
{
    client.ConnectionLog().Departures.Add("Отключение OPC клиента" + NameSuffix(client));
    // Each client leaves the count once, whatever forced it off before.
    if (FCounted.erase(&client) != 0) {
        int32_t count = GClientCount.load();
        // Lowers the count without going below zero. If another thread changed it from 2 to 1 in
        // between, the exchange fails, count becomes 1 and the next try stores 0.
        while (count > 0 && !GClientCount.compare_exchange_weak(count, count - 1)) {
        }
    }
    // Tested even when this client was not in the set, so the host can be asked to stop more than
    // once while the count is zero.
    if (IEngineHost* host = EngineHost(); host && GClientCount.load() == 0)
        host->StopPolling();
}

void TBaseOpcServer::ClientSetName(TClientInfo& client) { AddAppLog("Имя OPC клиента: " + client.ClientName()); }

// A client that adds and removes groups in a loop fills no log.
void TBaseOpcServer::GroupAdded(TGroupImpl& group) { GroupLine(group, "Добавление OPC группы: " + group.Name()); }

void TBaseOpcServer::GroupRemoved(TGroupImpl& group) { GroupLine(group, "Удаление OPC группы: " + group.Name()); }

void TBaseOpcServer::ItemAdded(const std::string& itemId)
{
    AddItemLogLine("ItemAdded", "Добавление OPC тега: " + itemId);
    // The tag's owner is told that a client uses the item; a tag without an owner, or a name not
    // found, leaves only the log line.
    if (TTag* tag = FindTag(itemId); tag && tag->Owner())
        tag->Owner()->AddItemFromOPC(*tag);
}

void TBaseOpcServer::ItemRemoved(const std::string& itemId)
{
    AddItemLogLine("ItemRemoved", "Удаление OPC тега: " + itemId);
    if (TTag* tag = FindTag(itemId); tag && tag->Owner())
        tag->Owner()->RemoveItemFromOPC(*tag);
}

// The error code and the kind of callback make no difference: each failure reported here
// disconnects the client.
void TBaseOpcServer::DataCallbackFailed(HRESULT, TClientInfo& client, bool)
{
    AddAppLog("Сбой при callback вызове, отключение от OPC клиента");
    // The counter drops once, when the client's disconnection is noticed.
    client.ForceDisconnect();
}

} // namespace quarn
