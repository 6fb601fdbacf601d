#include "drivers/spbus/RegisterSpBusDriver.h"

#include "drivers/spbus/SPT961_1.h"
#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterSpBusDriver()
{
    RegisterDeviceClass<TSPT961_1>(dtSPT961_1);
}

} // namespace quarn
