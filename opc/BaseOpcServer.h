#pragma once
// The program's item server: the item server of the class QuarnServer that
// writes the server's events to the application log and counts the
// connected clients. Items, values, writes and history come with the tag
// adaptor.
#include "engine/PollingHooks.h"
#include "opc/OpcItemServer.h"

#include <atomic>

namespace quarn {

class TConfiguration;
class TTag;

class TBaseOpcServer : public TOpcItemServer {
public:
    explicit TBaseOpcServer(TMainThreadQueue& queue);

    void HandleException(const std::exception& e) override;
    uint32_t Options() const override { return TOpcItemServer::Options() | kOptHierarchicalBrowsing; }
    void ClientConnected(TClientInfo& client) override;
    void ClientDisconnected(TClientInfo& client) override;
    void ClientSetName(TClientInfo& client) override;
    void GroupAdded(TGroupImpl& group) override;
    void GroupRemoved(TGroupImpl& group) override;

    // The configuration whose global tag list the items are; none (nullptr)
    // leaves the server without items.
    void SetConfiguration(TConfiguration* configuration) { FConfiguration.store(configuration); }

    // Items (BaseOpcServerItems.cpp): an item ID is a tag's full name, a
    // handle the tag's index in the global tag list.
    void CheckItemID(const std::string& itemId) override;
    int32_t GetItemHandle(const std::string& itemId) override;
    int32_t GetExtendedItemInfo(const std::string& itemId, TItemInfo& info) override;
    void GetItemValue(int32_t handle, Variant& value, uint16_t& quality) override;
    void ListItemIDs(TItemIdList& root) override;
    // Writes (BaseOpcServerWrite.cpp): one write task per run of items of
    // one device, handed over under the device lock, waited for outside it.
    HRESULT SetItemsValues(uint32_t count, const int32_t* handles, const Variant* values, HRESULT* errors,
                           const std::atomic<bool>* canceled) override;

private:
    // The tag at Handle; nullptr when none (or no configuration).
    TTag* TagAt(int32_t handle) const;
    // Waits until every task is ready; the main thread keeps serving its
    // queue meanwhile. False when polling ended first.
    template <class Tasks>
    bool WaitForTasks(const Tasks& tasks, bool serveQueue);

    // Every polling start drops the address space, which the next browse
    // builds from the new global tag list.
    class TNamespaceReset final : public IPollingHook {
    public:
        explicit TNamespaceReset(TBaseOpcServer& server) : FServer(server) {}
        std::string HookName() const override { return "OPC address space"; }
        void Start() override { FServer.ClearSpace(); }
        void ProcessPass() override {}

    private:
        TBaseOpcServer& FServer;
    };

    std::atomic<TConfiguration*> FConfiguration{nullptr};
    TNamespaceReset FNamespaceReset{*this};
    TPollingHookRegistration FNamespaceResetRegistration{FNamespaceReset};
};

// The number of connected OPC clients.
int32_t ConnectedClientsCount();

} // namespace quarn
