// The item server's address space and the clients' browse positions.
#include "opc/BrowseFilter.h"
#include "opc/ClientInfo.h"
#include "opc/Namespace.h"
#include "opc/OpcItemServer.h"
#include "platform/opc/OpcErrors.h"

namespace quarn {

HRESULT TOpcItemServer::SetItemsValues(uint32_t, const int32_t*, const Variant*, HRESULT*, const std::atomic<bool>*)
{
    throw EOpcServer("Called abstract method TOpcItemServer.SetItemsValues");
}

std::unique_ptr<TPendingWrite> TOpcItemServer::StartItemsValues(uint32_t, const int32_t*, const Variant*, HRESULT*,
                                                                const std::atomic<bool>*)
{
    // The null pointer is an answer, not a failure: it sends the caller to the waiting write.
    return nullptr;
}

// Remembers each client's browse position as a path, changes the tree, and looks the paths up
// again, since node pointers may not outlive Clear.
void TOpcItemServer::InvalidateNamespace(bool keepExisting)
{
    // The namespace lock comes before the client-list lock, here and in ClearSpace; the opposite
    // order elsewhere could deadlock. It must be recursive, as RootNode and InitBrowsing call in
    // while holding it.
    std::lock_guard namespaceLock(FNamespaceLock);
    std::vector<std::pair<TClientInfo*, std::string>> positions;
    {
        std::lock_guard lock(FClientsLock);
        for (TClientInfo* client : FClients) {
            TItemIdList* position = client->BrowsePos();
            positions.emplace_back(client, position ? position->Path() : std::string());
            // Cleared before the tree changes, so no client points at a destroyed node while the
            // items are listed.
            client->SetBrowsePos(nullptr);
        }
    }
    if (!FRootNode)
        FRootNode = std::make_unique<TItemIdList>(HierarchicalBrowsing());
    else if (!keepExisting)
        FRootNode->Clear();
    // Positions come back also when listing fails half-way.
    struct TRestore {
        TOpcItemServer& Server;
        std::vector<std::pair<TClientInfo*, std::string>>& Positions;
        ~TRestore()
        {
            std::lock_guard lock(Server.FClientsLock);
            for (auto& [client, path] : Positions) {
                bool present = false;
                // The client-list lock is free during ListItemIDs, so a client may have left
                // meanwhile. Its saved pointer is only compared until it is found in the list.
                for (TClientInfo* c : Server.FClients)
                    present = present || c == client;
                if (!present || path.empty())
                    continue;
                TNamespaceNode* node = Server.FRootNode->Find(path);
                // A path that is gone or now names a leaf leaves the position null, which
                // InitBrowsing later turns into the root.
                client->SetBrowsePos(node && node->IsBranch() ? static_cast<TItemIdList*>(node) : nullptr);
            }
        }
    } restore{*this, positions};
    // Set before listing, so that ListItemIDs can ask whether names met again are allowed.
    FIgnoreDuplicates = keepExisting;
    ListItemIDs(*FRootNode);
}

TItemIdList& TOpcItemServer::RootNode()
{
    std::lock_guard lock(FNamespaceLock);
    if (!FRootNode)
        InvalidateNamespace(false);
    return *FRootNode;
}

void TOpcItemServer::InitBrowsing(TClientInfo& client)
{
    std::lock_guard lock(FNamespaceLock);
    if (!FRootNode) {
        InvalidateNamespace(false);
        client.SetBrowsePos(FRootNode.get());
    } else if (!client.BrowsePos()) {
        client.SetBrowsePos(FRootNode.get());
    }
}

void TOpcItemServer::ClearSpace()
{
    std::lock_guard namespaceLock(FNamespaceLock);
    {
        std::lock_guard lock(FClientsLock);
        for (TClientInfo* client : FClients)
            client->SetBrowsePos(nullptr);
    }
    FRootNode.reset();
}

bool TOpcItemServer::MatchesBrowseFilter(const std::string& mask, uint32_t accessFilter, VARTYPE itemType,
                                         uint32_t itemAccess, const std::string& name, VARTYPE typeFilter)
{
    if (!mask.empty() && !MatchesMask(name, mask))
        return false;
    // One common bit is enough: filter 3 passes an item with rights 1, while filter 2 rejects it.
    if (accessFilter != 0 && (accessFilter & itemAccess) == 0)
        return false;
    const VARTYPE wanted = typeFilter & 0xFFFF;
    return wanted == VT_EMPTY || wanted == itemType;
}

} // namespace quarn
