#include "opc/OpcItemServer.h"

#include "opc/ClientInfo.h"
#include "opc/OpcError.h"
#include "opc/OpcErrorText.h"
#include "opc/Namespace.h"
#include "platform/opc/OpcErrors.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <utility>

namespace quarn {

namespace {

std::atomic<TOpcItemServer*> GItemServer{nullptr};

// The calls held on the item server by worker threads.
std::mutex GUseLock;
std::condition_variable GUseEnded;
int GUses = 0;

} // namespace

TItemServerUse::TItemServerUse()
{
    std::lock_guard lock(GUseLock);
    FServer = GItemServer.load();
    if (FServer)
        ++GUses;
}

TItemServerUse::~TItemServerUse()
{
    if (!FServer)
        return;
    {
        std::lock_guard lock(GUseLock);
        --GUses;
    }
    GUseEnded.notify_all();
}

TOpcItemServer::TOpcItemServer(std::string className, TMainThreadQueue& queue)
    : FClassName(std::move(className)), FQueue(queue)
{
    TOpcItemServer* none = nullptr;
    if (!GItemServer.compare_exchange_strong(none, this))
        throw EOpcServer("OPCSERV: Only one instance of namespace allowed");
    FStartupTime = FileTimeNow(); // GetCurrentTime is not ours to call while constructing
}

TOpcItemServer::~TOpcItemServer() { Withdraw(); }

void TOpcItemServer::Withdraw()
{
    std::unique_lock lock(GUseLock);
    TOpcItemServer* self = this;
    if (GItemServer.compare_exchange_strong(self, nullptr))
        GUseEnded.wait(lock, [] { return GUses == 0; });
}

TOpcItemServer* FindItemServer() { return GItemServer.load(); }

TOpcItemServer& GetItemServer()
{
    TOpcItemServer* server = GItemServer.load();
    if (!server)
        throw EOpcServer("OPCSERV: No item server");
    return *server;
}

std::string TOpcItemServer::GetErrorString(HRESULT code, LCID)
{
    std::string text;
    // The system has no message table for COM codes; a code outside ours has no text.
    if (!OpcErrorText(code, text))
        throw EOpcError(E_INVALIDARG);
    return text;
}

std::string TOpcItemServer::ServerProgID(uint32_t version) const
{
    return VersionIndependentProgID() + "." + std::to_string(version);
}

void TOpcItemServer::CheckItemID(const std::string&) { throw EOpcError(OPC_E_UNKNOWNITEMID); }

int32_t TOpcItemServer::GetExtendedItemInfo(const std::string&, TItemInfo&) { throw EOpcError(OPC_E_INVALIDITEMID); }

void TOpcItemServer::GetItemValue(int32_t, Variant&, uint16_t&)
{
    throw EOpcServer("Called abstract method TOpcItemServer.GetItemValue");
}

void TOpcItemServer::GetItemVQT(int32_t handle, Variant& value, uint16_t& quality, FILETIME& timeStamp)
{
    timeStamp = GetCurrentTime();
    GetItemValue(handle, value, quality);
}

void TOpcItemServer::RunHook(const std::function<void()>& hook)
{
    const auto guarded = [this, &hook] {
        try {
            hook();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    };
    if (FQueue.IsMainThread()) {
        guarded();
        return;
    }
    try {
        FQueue.Send(guarded);
    } catch (const EQueueClosed&) {
        // The program is ending; nobody listens any more.
    }
}

void TOpcItemServer::Notify(TOpcNotice notice, TClientInfo& client)
{
    RunHook([&] {
        switch (notice) {
        case TOpcNotice::ClientConnected:
            ClientConnected(client);
            break;
        case TOpcNotice::ClientDisconnected:
            ClientDisconnected(client);
            break;
        case TOpcNotice::ClientSetName:
            ClientSetName(client);
            break;
        default:
            break; // a group notice given a client: nothing
        }
    });
}

void TOpcItemServer::Notify(TOpcNotice notice, TGroupImpl& group)
{
    RunHook([&] {
        if (notice == TOpcNotice::GroupAdded)
            GroupAdded(group);
        else if (notice == TOpcNotice::GroupRemoved)
            GroupRemoved(group);
    });
}

void TOpcItemServer::Notify(TOpcNotice notice, const std::string& itemId)
{
    RunHook([&] {
        if (notice == TOpcNotice::ItemAdded)
            ItemAdded(itemId);
        else if (notice == TOpcNotice::ItemRemoved)
            ItemRemoved(itemId);
    });
}

bool TOpcItemServer::PostTask(std::function<void()> task)
{
    return FQueue.Post([this, task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    });
}

size_t TOpcItemServer::ClientCount() const
{
    std::lock_guard lock(FClientsLock);
    return FClients.size();
}

TClientInfo* TOpcItemServer::ClientInfo(size_t index) const
{
    std::lock_guard lock(FClientsLock);
    return index < FClients.size() ? FClients[index] : nullptr;
}

void TOpcItemServer::AddClient(TClientInfo& client)
{
    std::lock_guard lock(FClientsLock);
    FClients.push_back(&client);
}

void TOpcItemServer::RemoveClient(TClientInfo& client)
{
    std::lock_guard lock(FClientsLock);
    std::erase(FClients, &client);
}

int TOpcItemServer::ShutdownRequest(const std::string& reason, int client)
{
    // Each client is held while it is asked: a client may leave from
    // inside the call. One that is ending already is not asked.
    std::vector<std::pair<TComPtr<IUnknown>, TClientInfo*>> clients;
    {
        std::lock_guard lock(FClientsLock);
        for (size_t i = 0; i < FClients.size(); ++i)
            if (client < 0 || static_cast<size_t>(client) == i)
                if (TComPtr<IUnknown> held = FClients[i]->TryReference())
                    clients.emplace_back(std::move(held), FClients[i]);
    }
    int asked = 0;
    for (const auto& [held, each] : clients)
        if (each->ShutdownRequest(reason))
            ++asked;
    return asked;
}

std::vector<std::string> TOpcItemServer::ParseItemId(const std::string& itemId) const
{
    std::vector<std::string> parts;
    const char delimiter = PathDelimiter();
    size_t start = 0;
    for (;;) {
        const size_t end = itemId.find(delimiter, start);
        parts.push_back(itemId.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace quarn
