#pragma once
// Wires the field-device drivers (I/O modules, heat and flow meters, regulators, SNMP agents) into the device factory. Called once at program start (and by
// tests); calling it again does nothing more.
namespace quarn {

void RegisterFieldDrivers();

} // namespace quarn
