#pragma once
// The program's item server (class QuarnServer): it maps OPC items onto the
// engine's tags. An item ID is a tag's full name, an item handle the tag's
// index in the global tag list (valid while polling runs: the list is
// rebuilt at every engine start), a subscription the tag's update event.
// It writes the server's events to the application log, counts the
// connected clients and, in the windowed program (an engine host is set),
// starts polling for the first client and lets the host stop an engine
// started on demand when the last one leaves.
#include "engine/PollingHooks.h"
#include "opc/OpcItemServer.h"

#include <atomic>
#include <memory>
#include <set>
#include <shared_mutex>

namespace quarn {

class TConfiguration;
class TTag;
class TTagsList;

class TBaseOpcServer : public TOpcItemServer {
public:
    explicit TBaseOpcServer(TMainThreadQueue& queue);
    // A write running on a worker thread ends before the members it uses go.
    ~TBaseOpcServer() override { Withdraw(); }

    // The configuration whose tags are served; none before it is made.
    void SetConfiguration(TConfiguration* configuration) { FConfiguration = configuration; }
    TConfiguration* Configuration() const { return FConfiguration.load(); }

    void HandleException(const std::exception& e) override;
    uint32_t Options() const override { return TOpcItemServer::Options() | kOptHierarchicalBrowsing; }

    void CheckItemID(const std::string& itemId) override;
    int32_t GetItemHandle(const std::string& itemId) override;
    int32_t GetExtendedItemInfo(const std::string& itemId, TItemInfo& info) override;
    void GetItemValue(int32_t handle, Variant& value, uint16_t& quality) override;
    bool SubscribeItem(int32_t handle, TSubscriptionEvent* callback) override;
    void UnsubscribeItem(int32_t handle, TSubscriptionEvent* callback) override;

    void ClientConnected(TClientInfo& client) override;
    void ClientDisconnected(TClientInfo& client) override;
    void ClientSetName(TClientInfo& client) override;
    void GroupAdded(TGroupImpl& group) override;
    void GroupRemoved(TGroupImpl& group) override;
    void ItemAdded(const std::string& itemId) override;
    void ItemRemoved(const std::string& itemId) override;
    void DataCallbackFailed(HRESULT error, TClientInfo& client, bool readComplete) override;
    // The address space's items (BaseOpcServerItems.cpp).
    void ListItemIDs(TItemIdList& root) override;
    // Writes (BaseOpcServerWrite.cpp): one write task per run of items of
    // one device, handed over under the device lock, waited for outside it.
    HRESULT SetItemsValues(uint32_t count, const int32_t* handles, const Variant* values, HRESULT* errors,
                           const std::atomic<bool>* canceled) override;
    // The history paths: one history operation per run of consecutive
    // items of one device, handed over under the device lock and waited
    // for outside it.
    HRESULT HDAReadRaw(uint32_t maxValues, bool bounds, const std::atomic<bool>* canceled, HRESULT* errors,
                       OPCHDA_ITEM* items, const OPCHANDLE* handles, uint32_t count, TDateTime startTime,
                       TDateTime endTime) override;
    HRESULT HDAAdviseRaw(TDateTime* lastTimes, uint32_t count, const std::atomic<bool>* canceled, HRESULT* errors,
                         OPCHDA_ITEM* items, const OPCHANDLE* handles) override;
    std::vector<std::string> HistoryItemIDs() override;
    HRESULT HDAReadAttributes(OPCHANDLE handle, uint32_t count, const uint32_t* attributeIds,
                              OPCHDA_ATTRIBUTE* attributes, HRESULT* errors) override;

    // Asynchronous writes: the first half of SetItemsValues.
    std::unique_ptr<TPendingWrite> StartItemsValues(uint32_t count, const int32_t* handles, const Variant* values,
                                                    HRESULT* errors, const std::atomic<bool>* canceled) override;

    // The global tag list whose tags are the items, held against the
    // engine's rebuild of it while this lives (keep it short, and take the
    // device lock before it); empty while polling is stopped.
    class TServedTags {
    public:
        explicit TServedTags(const TBaseOpcServer& server);
        const TTagsList* List() const { return FTags; }
        // nullptr for a handle of no tag.
        TTag* At(int32_t handle) const;
        // -1 for an unknown full name.
        int32_t Find(const std::string& itemId) const;

    private:
        std::shared_lock<std::shared_mutex> FLock;
        const TTagsList* FTags = nullptr;
    };
    TServedTags ServedTags() const { return TServedTags(*this); }

private:
    // The tag with that full name, or nullptr; none while polling is stopped.
    TTag* FindTag(const std::string& itemId) const;
    int32_t FindHandle(const std::string& itemId) const;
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
    std::set<const TClientInfo*> FCounted; // main thread
    TNamespaceReset FNamespaceReset{*this};
    TPollingHookRegistration FNamespaceResetRegistration{FNamespaceReset};
};

// The number of connected OPC clients.
int32_t ConnectedClientsCount();

} // namespace quarn
