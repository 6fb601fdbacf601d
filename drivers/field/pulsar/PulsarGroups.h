#pragma once
// The Pulsar devices' predefined parameter groups: one ready-made tag, bound
// to its parameter, per parameter of a group of the device's table.
#include "engine/DeviceFactory.h"

namespace quarn {

TPredefinedGroups PulsarGroups();        // the pulse counter, V4 and SANEXT
TPredefinedGroups PulsarModbusGroups();  // the counter over Modbus

} // namespace quarn
