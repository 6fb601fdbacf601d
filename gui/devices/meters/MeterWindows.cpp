#include "gui/devices/DriverWindows.h"

namespace quarn {

void RegisterMeterWindows() {}

} // namespace quarn
