#include "drivers/spbus/RegisterSpBusDriver.h"

#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterSpBusDriver()
{
    // Each kind of this folder adds its RegisterDeviceClass line here.
}

} // namespace quarn
