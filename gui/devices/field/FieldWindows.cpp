#include "gui/devices/DriverWindows.h"

namespace quarn {

void RegisterFieldDeviceWindows() {}

} // namespace quarn
