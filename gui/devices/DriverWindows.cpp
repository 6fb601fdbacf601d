/*
 * Fills the kind tables by calling the four driver families' registration functions in turn.
 */
#include "gui/devices/DriverWindows.h"

namespace quarn {

void RegisterDriverWindows()
{
    RegisterBuiltInWindows();
    RegisterFieldDeviceWindows();
    RegisterMeterWindows();
    RegisterModbusWindows();
}

} // namespace quarn
