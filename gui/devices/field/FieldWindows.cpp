/*
 * Runs the five registration functions declared in FieldFrames.h behind a single entry point.
 */
#include "gui/devices/DriverWindows.h"
#include "gui/devices/field/FieldFrames.h"

namespace quarn {

void RegisterFieldDeviceWindows()
{
    RegisterDCONFrames();
    RegisterPulsarWindows();
    RegisterVKT7RT2010Windows();
    RegisterVSESNMPWindows();
    RegisterDLMSFrame();
}

} // namespace quarn
