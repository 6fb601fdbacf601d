#include "gui/devices/DeviceKinds.h"
#include "gui/devices/DriverWindows.h"
#include "gui/devices/modbus/ModbusFrame.h"
#include "gui/devices/modbus/ModbusTagEditor.h"

namespace quarn {

void RegisterModbusWindows()
{
    RegisterFrame(dtModbus, BuildModbusFrame);
    RegisterTagEditor(TTagEditorKind::ModbusTag, BuildModbusTagEditor);
}

} // namespace quarn
