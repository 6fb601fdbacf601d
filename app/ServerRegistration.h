#pragma once
// The OPC server's COM registration as the host sees it. The program's
// entry wires in the OPC server's routines; without them the server counts
// as registered and the registration switches have nothing to do.
#include "platform/Process.h"

#include <functional>
#include <string>

namespace quarn {

struct TServerRegistration {
    std::function<bool()> IsServerRegistered;
    std::function<void()> RegisterServer;
    std::function<void()> UnregisterServer;
};

// The OPC server's own routines for one registration scope: the service
// registers for the machine, the windowed program for its user.
TServerRegistration OpcServerRegistration(bool machineScope);

// Runs the routine the command line asks for ("-UNREGSERVER" or
// "-REGSERVER"); a failure goes to the log.
void RunServerRegistration(const TServerRegistration& registration);

// How long a windowed start waits for its "-REGSERVER" child.
constexpr int kRegServerWaitMs = 30'000;

// Starts Program with "-REGSERVER" and waits at most TimeoutMs; a child
// still running then is killed and the start goes on without it.
TProcessOutcome RegisterServerInChild(const std::string& program, int timeoutMs);

} // namespace quarn
