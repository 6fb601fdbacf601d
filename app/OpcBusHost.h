#pragma once
// The OPC server on the message bus: clients in other processes activate
// its class and call its objects through the bus. The service uses the
// system bus, the windowed program its user's session bus
// (QUARN_DBUS_ADDRESS overrides both). No reachable bus is one log line,
// and the program runs on without it.
#include "platform/dbus/ComBus.h"

#include <memory>

namespace quarn {

class TOpcServerUnit;

class TOpcBusHost {
public:
    TOpcBusHost(TBusKind kind, TOpcServerUnit& unit);
    ~TOpcBusHost();
    TOpcBusHost(const TOpcBusHost&) = delete;
    TOpcBusHost& operator=(const TOpcBusHost&) = delete;

    bool Serving() const { return FBus != nullptr; }
    // Asks every client to let go before the server stops (while the bus
    // can still carry the request).
    void ShutdownClients();

private:
    TOpcServerUnit& FUnit;
    std::unique_ptr<TBusConnection> FConnection;
    std::unique_ptr<TComBus> FBus;
};

} // namespace quarn
