#pragma once
// A frame protocol over the pipe server: greets every new client and keeps
// the list of clients that may receive frames.
#include "foundation/LightLock.h"
#include "foundation/Locks.h"
#include "foundation/PipeServer.h"

#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

class TPipeProtocolServer {
public:
    explicit TPipeProtocolServer(TMainThreadQueue& queue, const std::string& pipeName = "QUARNPIPE");
    virtual ~TPipeProtocolServer();
    TPipeProtocolServer(const TPipeProtocolServer&) = delete;
    TPipeProtocolServer& operator=(const TPipeProtocolServer&) = delete;

    // Starts listening. Separate from construction because connections
    // reach the virtual handlers.
    void Init();

    // Queues bytes for one client; false when it is gone.
    bool SendData(TPipeId pipe, const std::vector<uint8_t>& frame);
    bool SendHello(TPipeId pipe);

    // The client-list lock; Clients() is read under it. Light: every
    // traffic record of every channel takes it on its way to the cache.
    [[nodiscard]] std::unique_lock<TLightCriticalSection> Lock() { return std::unique_lock(FLock); }
    const std::vector<TPipeId>& Clients() const { return FPipesClients; }

    TPipeServer& PipeServer() { return *FPipeServer; }

protected:
    // Whether a greeted pipe becomes a client; the base says no.
    virtual bool OnClientConnected(TPipeId pipe);
    // Main thread: a pipe has connected.
    virtual void OnPipeConnect(TPipeId pipe);
    // Main thread: a pipe has gone.
    void OnPipeDisconnect(TPipeId pipe);
    // Stops the pipe server; subclasses call it first in their destructor.
    void Shutdown();

    TLightCriticalSection FLock;
    std::vector<TPipeId> FPipesClients;

private:
    std::unique_ptr<TPipeServer> FPipeServer;
};

} // namespace quarn
