#pragma once
// Wires the electricity meter drivers into the device factory. Called once at program start (and by
// tests); calling it again does nothing more.
namespace quarn {

void RegisterElectricityDrivers();

} // namespace quarn
