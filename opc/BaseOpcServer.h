#pragma once
// The program's item server: the item server of the class QuarnServer that
// writes the server's events to the application log and counts the
// connected clients. Items, values, writes and history come with the tag
// adaptor.
#include "opc/OpcItemServer.h"

#include <atomic>

namespace quarn {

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
};

// The number of connected OPC clients.
int32_t ConnectedClientsCount();

} // namespace quarn
