/*
 * Registers the electricity meter classes with the device factory, one family after another; the
 * SET models share the Mercury 230's group builder, while the Modbus driver goes first.
 */
#include "drivers/electricity/RegisterElectricityDrivers.h"

#include "drivers/electricity/Mercury200Models.h"
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/MeterGroups.h"
#include "drivers/electricity/SetCounter.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/DeviceFactory.h"

namespace quarn {

void RegisterElectricityDrivers()
{
    RegisterModbusDriver(); // the meters send through its request pool
    RegisterDeviceClass<TMercury230>(dtMercury230, ElectricCounterGroups());
    RegisterMercury20xDrivers();
    RegisterSetFamilyDrivers();
}

} // namespace quarn
