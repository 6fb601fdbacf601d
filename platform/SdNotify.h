#pragma once
// The service manager's readiness protocol: one datagram per state change
// ("READY=1", "STOPPING=1") to the socket named by NOTIFY_SOCKET.
#include <string>

namespace quarn {

// Sends State to NOTIFY_SOCKET (a path, or "@name" for the abstract
// namespace). True when it was sent or when no service manager listens
// (the variable is unset); false when the variable names no usable socket
// or the datagram could not be sent.
bool SdNotify(const std::string& state);

} // namespace quarn
