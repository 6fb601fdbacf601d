#include "gui/devices/DeviceKinds.h"
#include "gui/devices/DriverWindows.h"
#include "gui/devices/modbus/AbakFrame.h"
#include "gui/devices/modbus/ModbusFrame.h"
#include "gui/devices/modbus/ModbusTagEditor.h"
#include "gui/devices/modbus/OmniWindows.h"

namespace quarn {

void RegisterModbusWindows()
{
    RegisterFrame(dtModbus, BuildModbusFrame);
    RegisterTagEditor(TTagEditorKind::ModbusTag, BuildModbusTagEditor);
    RegisterFrame(dtOmni, BuildOmniFrame);
    RegisterTagEditor(TTagEditorKind::OmniTag, BuildOmniTagEditor);
    RegisterFrame(dtProstarPR6100, BuildPR6100Frame);
    RegisterTagEditor(TTagEditorKind::ProstarTag, BuildProstarTagEditor);
    RegisterFrame(dtAbak, BuildAbakFrame);
    RegisterTagEditor(TTagEditorKind::AbakTag, BuildAbakTagEditor);
}

} // namespace quarn
