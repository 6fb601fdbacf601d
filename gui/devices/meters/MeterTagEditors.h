#pragma once
// The tag editors of the electricity meters: a parameter of the meter's
// table picked by group and name.
#include "gui/devices/Frames.h"

namespace quarn {

void BuildMercuryTagEditor(TFormModel& form, TTag& tag, const TEditContext& context); // Mercury 230, SET, PSCh, SEB
void BuildMerc200TagEditor(TFormModel& form, TTag& tag, const TEditContext& context); // Mercury 200, 203, 206

} // namespace quarn
