#include "drivers/electricity/RegisterElectricityDrivers.h"

#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterElectricityDrivers()
{
    // Each kind of this folder adds its RegisterDeviceClass line here.
}

} // namespace quarn
