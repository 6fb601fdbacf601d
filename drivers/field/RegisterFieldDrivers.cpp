#include "drivers/field/RegisterFieldDrivers.h"

#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterFieldDrivers()
{
    // Each kind of this folder adds its RegisterDeviceClass line here.
    RegisterDeviceClass<TSNMPDevice>(dtSNMP);
    RegisterPulsarDrivers();
}

} // namespace quarn
