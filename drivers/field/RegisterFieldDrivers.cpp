#include "drivers/field/RegisterFieldDrivers.h"

#include "drivers/field/vkt7/VKT7Device.h"
#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterFieldDrivers()
{
    // Each kind of this folder adds its RegisterDeviceClass line here.
    RegisterDeviceClass<TVKT7Device>(dtVKT7);
}

} // namespace quarn
