#pragma once
// The marshalling of the OPC interfaces on the bus: what the server's
// objects answer and what its clients' proxies call. The server adds the
// tables at start; a client adds them before it makes its first proxy.
namespace quarn {

// Adds the OPC tables after the bus's own; again, it changes nothing.
void RegisterOpcBusInterfaces();

} // namespace quarn
