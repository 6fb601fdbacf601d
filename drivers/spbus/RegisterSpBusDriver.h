#pragma once
// Wires the SPBus flow-computer driver into the device factory. Called once at program start (and by
// tests); calling it again does nothing more.
namespace quarn {

void RegisterSpBusDriver();

} // namespace quarn
