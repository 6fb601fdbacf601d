/*
 * Binds each flow computer class of this driver to its device kind in the device factory. Every
 * pair must match, since the kind decides which class is registered for it; a further model needs
 * its own line.
 */
#include "drivers/spbus/RegisterSpBusDriver.h"

#include "drivers/spbus/SPT961_1.h"
#include "drivers/spbus/SpBusModels.h"
#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterSpBusDriver()
{
    RegisterDeviceClass<TSPT961_1>(dtSPT961_1);
    RegisterDeviceClass<TSPG761>(dtSPG761);
    RegisterDeviceClass<TSPG761_1>(dtSPG761_1);
    RegisterDeviceClass<TSPG762>(dtSPG762);
    RegisterDeviceClass<TSPG762_1>(dtSPG762_1);
    RegisterDeviceClass<TSPG763>(dtSPG763);
    RegisterDeviceClass<TSPG763_1>(dtSPG763_1);
    RegisterDeviceClass<TSPT961>(dtSPT961);
    RegisterDeviceClass<TSPT961M>(dtSPT961M);
    RegisterDeviceClass<TSPT961_1M>(dtSPT961_1M);
    RegisterDeviceClass<TSPT962>(dtSPT962);
}

} // namespace quarn
