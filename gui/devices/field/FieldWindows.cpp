#include "gui/devices/DriverWindows.h"
#include "gui/devices/field/FieldFrames.h"

namespace quarn {

void RegisterFieldDeviceWindows()
{
    RegisterDCONFrames();
    RegisterPulsarWindows();
}

} // namespace quarn
