#pragma once
// The editor of an SPBus parameter tag ("Настройки тега"): channel type,
// channel number, parameter and array element, chosen from the model's
// dictionary. A tag without a parameter takes the name and description of
// the entry chosen.
#include "gui/devices/Frames.h"

namespace quarn {

// Context.Device must be the tag's SPBus device.
void BuildSpParamEditor(TFormModel& form, TTag& tag, const TEditContext& context);

} // namespace quarn
