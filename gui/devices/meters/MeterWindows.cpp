#include "gui/devices/DriverWindows.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/meters/MeterFrames.h"
#include "gui/devices/meters/MeterTagEditors.h"
#include "gui/devices/meters/SpParamEditor.h"

namespace quarn {

void RegisterMeterWindows()
{
    RegisterFrame(dtMercury230, BuildMercuryFrame);
    for (int kind = dtPSCh405; kind <= dtSeb1TM03; ++kind)
        RegisterFrame(static_cast<TDeviceType>(kind), BuildPsCh4Frame);
    for (TDeviceType kind : {dtMercury200, dtMercury203, dtMercury206})
        RegisterFrame(kind, BuildMercury200Frame);
    for (int kind = dtSPT961_1; kind <= dtSPT962; ++kind)
        RegisterFrame(static_cast<TDeviceType>(kind), BuildSpBusDeviceFrame);
    RegisterTagEditor(TTagEditorKind::SpParam, BuildSpParamEditor);
    RegisterTagEditor(TTagEditorKind::MercuryTag, BuildMercuryTagEditor);
    RegisterTagEditor(TTagEditorKind::Merc200Tag, BuildMerc200TagEditor);
}

} // namespace quarn
