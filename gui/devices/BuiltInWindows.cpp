/*
 * Sets up the windows of the service, simulation and MQTT device kinds: one row per kind with its
 * caption, frame builder and optional extras, then the builder of the tag editor that the MQTT row
 * names.
 */
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/DriverWindows.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTDeviceTag.h"

namespace quarn {

void RegisterBuiltInWindows()
{
    RegisterKindWindows({.Kind = dtService, .DialogCaption = "Управление службой Windows", .Frame = BuildServiceFrame,
                         .ChooserCaption = "Управление службами Windows", .ChooserPlace = 43});
    RegisterKindWindows({.Kind = dtSimulation, .DialogCaption = "Симуляция", .Frame = BuildSimulationFrame,
                         .NewTagEditor = TTagEditorKind::SimulationTag, .ChooserCaption = "Симуляция",
                         .ChooserPlace = 44});
    // Designated members left out, here the chooser caption and place, keep the defaults of the
    // struct.
    RegisterKindWindows({.Kind = dtMQTT, .DialogCaption = "Настройка MQTT", .Frame = BuildMQTTDeviceFrame,
                         .NewTagEditor = TTagEditorKind::MQTTDeviceTag, .ColumnLayout = "simulation"});
    RegisterTagEditor<TMQTTDeviceTag>(TTagEditorKind::MQTTDeviceTag, BuildMQTTDeviceTagEditor);
}

} // namespace quarn
