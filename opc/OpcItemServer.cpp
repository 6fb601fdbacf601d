#include "opc/OpcItemServer.h"

#include "opc/AsyncCallbackThread.h"
#include "opc/ClientInfo.h"
#include "opc/ItemReaper.h"
#include "opc/OpcError.h"
#include "opc/OpcErrorText.h"
#include "opc/Namespace.h"
#include "platform/opc/OpcErrors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <utility>

namespace quarn {

namespace {

std::atomic<TOpcItemServer*> GItemServer{nullptr};

// The calls held on the item server by worker threads. Never destroyed: a
// detached worker may still let go of its hold while the process exits.
struct TServerUses {
    std::mutex Lock;
    std::condition_variable Ended;
    int Count = 0;
};

TServerUses& Uses()
{
    static TServerUses* uses = new TServerUses;
    return *uses;
}

// The shutdown requests of one round still under way.
struct TShutdownRound {
    std::mutex Lock;
    std::condition_variable Done;
    size_t Pending = 0;

    void Finish()
    {
        {
            std::lock_guard lock(Lock);
            --Pending;
        }
        Done.notify_all();
        const TItemServerUse server;
        if (server.Get())
            server.Get()->Queue().Wake();
    }
    bool Finished()
    {
        std::lock_guard lock(Lock);
        return Pending == 0;
    }
};

} // namespace

TItemServerUse::TItemServerUse()
{
    TServerUses& uses = Uses();
    std::lock_guard lock(uses.Lock);
    FServer = GItemServer.load();
    if (FServer)
        ++uses.Count;
}

TItemServerUse::~TItemServerUse()
{
    if (!FServer)
        return;
    TServerUses& uses = Uses();
    {
        std::lock_guard lock(uses.Lock);
        --uses.Count;
    }
    uses.Ended.notify_all();
}

TOpcItemServer::TOpcItemServer(std::string className, TMainThreadQueue& queue)
    : FClassName(std::move(className)), FQueue(queue)
{
    TOpcItemServer* none = nullptr;
    if (!GItemServer.compare_exchange_strong(none, this))
        throw EOpcServer("OPCSERV: Only one instance of namespace allowed");
    FStartupTime = FileTimeNow(); // GetCurrentTime is not ours to call while constructing
    FReaper = std::make_unique<TItemReaper>([this](std::function<void()> task) { return PostTask(std::move(task)); });
}

TOpcItemServer::~TOpcItemServer() { Withdraw(); }

void TOpcItemServer::Withdraw()
{
    // Items still waiting tell their removal while the server still serves.
    if (GItemServer.load() == this)
        FReaper->Drain();
    TServerUses& uses = Uses();
    std::unique_lock lock(uses.Lock);
    TOpcItemServer* self = this;
    if (GItemServer.compare_exchange_strong(self, nullptr))
        uses.Ended.wait(lock, [&] { return uses.Count == 0; });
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
    // The system has no message table for COM codes: the OPC table, then
    // our own texts of the codes the bus hands to clients; any other has none.
    if (!OpcErrorText(code, text) && !SystemErrorText(code, text))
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

size_t TOpcItemServer::ClientsOfConnection(const std::string& connection) const
{
    std::lock_guard lock(FClientsLock);
    size_t count = 0;
    for (const TClientInfo* client : FClients)
        count += client->Connection() == connection ? 1 : 0;
    return count;
}

size_t TOpcItemServer::GroupsOfConnection(const std::string& connection) const
{
    std::lock_guard lock(FClientsLock);
    size_t count = 0;
    for (const TClientInfo* client : FClients)
        count += client->Connection() == connection ? client->GroupCount() : 0;
    return count;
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
    // A client in another process is asked on its callback thread, all of
    // them at once: one that does not answer holds up nobody else, and the
    // wait for them is bounded as a whole. A client in this process is
    // asked here, in connection order.
    const auto round = std::make_shared<TShutdownRound>();
    int asked = 0;
    for (const auto& [held, each] : clients) {
        TAsyncCallbackThread* thread = each->Connection().empty() ? nullptr : each->CallbackThread();
        if (!thread || !each->ShutdownRequestAvail())
            continue;
        {
            std::lock_guard lock(round->Lock);
            ++round->Pending;
        }
        const bool queued = thread->CallFirst([held = held, each = each, reason, round]() mutable {
            each->ShutdownRequest(reason);
            {
                // The client's end, should this be its last reference, belongs to the main thread.
                const TItemServerUse server;
                if (server.Get())
                    server.Get()->PostTask([held = std::move(held)] {});
            }
            round->Finish();
        });
        if (queued)
            ++asked;
        else
            round->Finish();
    }
    for (const auto& [held, each] : clients)
        if (each->Connection().empty() || !each->CallbackThread())
            if (each->ShutdownRequest(reason))
                ++asked;
    if (FQueue.IsMainThread()) {
        FQueue.WaitServing([&] { return round->Finished(); }, kShutdownWaitMs);
    } else {
        std::unique_lock lock(round->Lock);
        round->Done.wait_for(lock, std::chrono::milliseconds(kShutdownWaitMs), [&] { return round->Pending == 0; });
    }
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
