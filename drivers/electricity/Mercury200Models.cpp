/*
 * Connects each model class to its dictionary and registers the three classes with the device
 * factory, all with the same groups. The dictionaries are built on the first Table() call, not at
 * registration.
 */
#include "drivers/electricity/Mercury200Models.h"

#include "drivers/electricity/Mercury200Tables.h"
#include "drivers/electricity/MeterGroups.h"
#include "engine/DeviceFactory.h"

namespace quarn {

const TMerc200Table& TMercury200::Table() const { return Mercury200Table(); }
const TMerc200Table& TMercury203::Table() const { return Mercury203Table(); }
const TMerc200Table& TMercury206::Table() const { return Mercury206Table(); }

void RegisterMercury20xDrivers()
{
    RegisterDeviceClass<TMercury200>(dtMercury200, Mercury20xGroups());
    RegisterDeviceClass<TMercury203>(dtMercury203, Mercury20xGroups());
    RegisterDeviceClass<TMercury206>(dtMercury206, Mercury20xGroups());
}

} // namespace quarn
