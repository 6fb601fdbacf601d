/*
 * Connects device type identifiers to the driver classes that implement them, so that the factory
 * can create a field device from its type. A driver added to this family needs its own call here,
 * or, like the Pulsar models, a registration function called from here.
 */
#include "drivers/field/RegisterFieldDrivers.h"

#include "drivers/field/dcon/DCONModules.h"
#include "drivers/field/dlms/DLMSDevice.h"
#include "drivers/field/ivtm/IVTM7Device.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "drivers/field/rt2010/RT2010Device.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "drivers/field/vkt7/VKT7Groups.h"
#include "drivers/field/vse/VSEDevice.h"
#include "drivers/field/wake/WAKEGroups.h"
#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterFieldDrivers()
{
    RegisterDeviceClass<TSNMPDevice>(dtSNMP);
    RegisterPulsarDrivers();
    RegisterDeviceClass<TI7012Device>(dtI7012);
    RegisterDeviceClass<TI7017Device>(dtI7017);
    RegisterDeviceClass<TI7041Device>(dtI7041);
    RegisterDeviceClass<TI7043Device>(dtI7043);
    RegisterDeviceClass<TI7050Device>(dtI7050);
    RegisterDeviceClass<TIVTM7Device>(dtIVTM7M);
    RegisterDeviceClass<TDLMSDevice>(dtDLMS);
    RegisterDeviceClass<TVSEDevice>(dtVSE);
    // The groups functions run now, at registration, and not when a device is created.
    RegisterDeviceClass<TVKT7Device>(dtVKT7, VKT7Groups());
    RegisterDeviceClass<TRT2010Device>(dtRT2010, WAKEGroups());
}

} // namespace quarn
