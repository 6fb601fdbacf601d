#pragma once
// The OPC server on the message bus: clients in other processes activate
// its class and call its objects through the bus. The service uses the
// system bus, the windowed program its user's session bus
// (QUARN_DBUS_ADDRESS overrides both). No reachable bus is one log line and
// the program runs on without it, trying again now and then; a bus that
// goes away is left behind (its clients count as gone) and found again
// when it comes back.
#include "platform/MainThreadQueue.h"
#include "platform/dbus/ComBus.h"

#include <memory>

namespace quarn {

class TOpcServerUnit;

class TOpcBusHost {
public:
    // How often a missing bus is looked for again.
    static constexpr uint32_t RetryMs = 2000;
    // How long the end waits for callbacks and history reads under way (past a
    // sink's time limit).
    static constexpr int CallbackThreadsWaitMs = 10000;

    // Main thread.
    TOpcBusHost(TBusKind kind, TOpcServerUnit& unit);
    ~TOpcBusHost();
    TOpcBusHost(const TOpcBusHost&) = delete;
    TOpcBusHost& operator=(const TOpcBusHost&) = delete;

    bool Serving() const { return FBus != nullptr; }
    // Asks every client to let go before the server stops (while the bus
    // can still carry the request).
    void ShutdownClients();

private:
    // False (and nothing held) when the bus cannot be reached.
    bool Connect(bool logFailure);
    void Lost();
    void LetGoOfBus();
    void Retry();

    const TBusKind FKind;
    TOpcServerUnit& FUnit;
    std::unique_ptr<TBusConnection> FConnection;
    std::unique_ptr<TComBus> FBus;
    TMainThreadQueue::TTimerId FRetryTimer = 0;
};

} // namespace quarn
