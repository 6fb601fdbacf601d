/*
 * Registers the dialogs of four Modbus-family device kinds and the editors of their tags. Each
 * kind gets its caption, frame builder, chooser entry and column layout, and names a tag editor
 * kind; the second half binds each of those editor kinds to a tag class and a form builder. The
 * two halves meet only through TTagEditorKind.
 */
#include "drivers/modbus/ModbusRegister.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/enron/EnronTag.h"
#include "drivers/modbus/omni/OmniDevice.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "drivers/modbus/pr6100/ProstarTag.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/DriverWindows.h"
#include "gui/devices/modbus/AbakFrame.h"
#include "gui/devices/modbus/ModbusFrame.h"
#include "gui/devices/modbus/ModbusTagEditor.h"
#include "gui/devices/modbus/OmniWindows.h"

namespace quarn {

// The driver has a BuildModbusFrame of its own, for the wire.
void (*const kModbusFrame)(TFormModel&, TDevice&, const TEditContext&) = BuildModbusFrame;

void RegisterModbusWindows()
{
    // Naming the target type in kModbusFrame picks the overload that takes a form, which the bare
    // name might leave ambiguous.
    RegisterKindWindows({.Kind = dtModbus, .DialogCaption = "Настройка Modbus устройства", .Frame = kModbusFrame,
                         .NewTagEditor = TTagEditorKind::ModbusTag, .ChooserCaption = "Modbus", .ChooserPlace = 1,
                         .ColumnLayout = "modbus"});
    RegisterKindWindows({.Kind = dtAbak, .DialogCaption = "Настройка ИВК АБАК+", .Frame = BuildAbakFrame,
                         .NewTagEditor = TTagEditorKind::AbakTag, .ChooserCaption = "ИВК АБАК+", .ChooserPlace = 2,
                         .ColumnLayout = "ivkabak"});
    RegisterKindWindows({.Kind = dtOmni, .DialogCaption = "Настройка вычислителя OmniCom", .Frame = BuildOmniFrame,
                         .NewTagEditor = TTagEditorKind::OmniTag, .ChooserCaption = "Поточный вычислитель Omni",
                         .ChooserPlace = 3, .ColumnLayout = "omni"});
    RegisterKindWindows({.Kind = dtProstarPR6100, .DialogCaption = "Настройка Prostar PR6100",
                         .Frame = BuildPR6100Frame, .NewTagEditor = TTagEditorKind::ProstarTag,
                         .ChooserCaption = "PROSTAR PR6100", .ChooserPlace = 36, .ColumnLayout = "pr6100"});
    // A tag editor kind named above needs its line here as well. The Omni kind is bound to
    // TEnronTag, so the class does not share the name of the device kind.
    RegisterTagEditor<TModbusRegister>(TTagEditorKind::ModbusTag, BuildModbusTagEditor);
    RegisterTagEditor<TEnronTag>(TTagEditorKind::OmniTag, BuildOmniTagEditor);
    RegisterTagEditor<TProstarTag>(TTagEditorKind::ProstarTag, BuildProstarTagEditor);
    RegisterTagEditor<TAbakTag>(TTagEditorKind::AbakTag, BuildAbakTagEditor);
}

} // namespace quarn
