#pragma once
// The program's item server (class QuarnServer): it maps OPC items onto the
// engine's tags. An item ID is a tag's full name, an item handle the tag's
// index in the global tag list (valid while polling runs: the list is
// rebuilt at every engine start), a subscription the tag's update event.
// It writes the server's events to the application log, counts the
// connected clients and, in the windowed program (an engine host is set),
// starts polling for the first client and lets the host stop an engine
// started on demand when the last one leaves.
#include "opc/OpcItemServer.h"

#include <atomic>
#include <set>

namespace quarn {

class TConfiguration;
class TTag;

class TBaseOpcServer : public TOpcItemServer {
public:
    explicit TBaseOpcServer(TMainThreadQueue& queue);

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

private:
    // The tag with that full name, or nullptr; none while polling is stopped.
    TTag* FindTag(const std::string& itemId) const;
    int32_t FindHandle(const std::string& itemId) const;
    TTag* TagAt(int32_t handle) const;

    std::atomic<TConfiguration*> FConfiguration{nullptr};
    std::set<const TClientInfo*> FCounted; // main thread
};

// The number of connected OPC clients.
int32_t ConnectedClientsCount();

} // namespace quarn
