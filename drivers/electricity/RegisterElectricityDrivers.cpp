#include "drivers/electricity/RegisterElectricityDrivers.h"

#include "drivers/electricity/Mercury200Models.h"

#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterElectricityDrivers()
{
    // Each kind of this folder adds its RegisterDeviceClass line here.
    RegisterMercury20xDrivers();
}

} // namespace quarn
