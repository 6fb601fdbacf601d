#include "gui/devices/DriverWindows.h"

namespace quarn {

void RegisterDriverWindows()
{
    RegisterFieldDeviceWindows();
    RegisterMeterWindows();
    RegisterModbusWindows();
}

} // namespace quarn
