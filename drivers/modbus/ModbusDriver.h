#pragma once
// Wires the Modbus driver into the engine: the "modbus" device kind in the
// device factory, and the polling hook that gives every engine run a fresh
// request pool, runs it once per pass before the devices step and frees it
// after they have stopped. Called once at program start (and by tests);
// calling it again does nothing more.
namespace quarn {

void RegisterModbusDriver();

} // namespace quarn
