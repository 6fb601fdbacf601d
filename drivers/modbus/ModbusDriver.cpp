/*
 * Ties the shared request pool to the polling engine and hands the device classes to the factory.
 * The hook keeps no pointer of its own: it asks ModbusTasksPool() in each pass, so a pass that
 * finds no pool does nothing.
 */
#include "drivers/modbus/ModbusDriver.h"

#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/omni/OmniDevice.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "engine/DeviceFactory.h"
#include "engine/PollingHooks.h"

namespace quarn {

namespace {

class TModbusPoolHook : public IPollingHook {
public:
    std::string HookName() const override { return "ModbusTasksPool"; }
    void Start() override { NewModbusTasksPool(); }
    void ProcessPass() override
    {
        if (TModbusTasksPool* pool = ModbusTasksPool())
            pool->ProcessTasks();
    }
    uint64_t NextPassTime() override
    {
        TModbusTasksPool* pool = ModbusTasksPool();
        // UINT64_MAX lies after every real deadline, so without a pool the hook asks for no pass.
        return pool ? pool->NextDeadline() : UINT64_MAX;
    }
    void Stop() override { FreeModbusTasksPool(); }
};

} // namespace

void RegisterModbusDriver()
{
    // Static, so that the address given to RegisterPollingHook stays valid after the return.
    static TModbusPoolHook hook;
    RegisterDeviceClass<TModbusDevice>(dtModbus);
    RegisterDeviceClass<TOmniDevice>(dtOmni);
    RegisterDeviceClass<TProstarPR6100>(dtProstarPR6100);
    RegisterDeviceClass<TAbakDevice>(dtAbak);
    RegisterPollingHook(&hook);
}

} // namespace quarn
