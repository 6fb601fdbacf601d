/*
 * Copies and compares serial port settings; the port name is left out of a copy but counts in a
 * comparison.
 */
#include "engine/channels/ComPortSettings.h"

namespace quarn {

void TComPortSettings::Assign(const TComPortSettings* source)
{
    if (!source)
        return;
    // The whole-object copy overwrites the name, so it is kept aside and put back.
    const std::string name = FPortName;
    *this = *source;
    FPortName = name;
}

bool TComPortSettings::Compare(const TComPortSettings& other) const
{
    return FPortName == other.FPortName && FBaudRate == other.FBaudRate && FByteSize == other.FByteSize &&
           FParity == other.FParity && FStopBits == other.FStopBits && FTimeout == other.FTimeout &&
           FInterval == other.FInterval && FRTSMode == other.FRTSMode && FDTRMode == other.FDTRMode &&
           FCTSEnable == other.FCTSEnable && FDSREnable == other.FDSREnable;
}

} // namespace quarn
