#pragma once
// The OPC server's COM registration as the host sees it. The program's
// entry wires in the OPC server's routines; without them the server counts
// as registered and the registration switches have nothing to do. A
// windowed start that finds no registration of its own registers in the
// same process: its user's registration needs no other rights.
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
// "-REGSERVER"); false after a failure, which goes to the log.
bool RunServerRegistration(const TServerRegistration& registration);

} // namespace quarn
