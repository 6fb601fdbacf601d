#include "gui/devices/DriverWindows.h"

namespace quarn {

void RegisterModbusWindows() {}

} // namespace quarn
