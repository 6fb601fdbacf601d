#pragma once
// The program's item server: the item server of the class QuarnServer that
// writes the server's events to the application log and counts the
// connected clients. Items, values, writes and history come with the tag
// adaptor.
#include "opc/OpcItemServer.h"

#include <atomic>

namespace quarn {

class TTagsList;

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

    // The global tag list that item handles index (the configuration's; it
    // is rebuilt at every engine start). Without one there are no items.
    void SetTagsList(TTagsList* tags) { FTags = tags; }
    void CheckItemID(const std::string& itemId) override;
    int32_t GetItemHandle(const std::string& itemId) override;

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

private:
    TTagsList* FTags = nullptr;
};

// The number of connected OPC clients.
int32_t ConnectedClientsCount();

} // namespace quarn
