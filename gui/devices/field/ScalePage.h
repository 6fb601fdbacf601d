#pragma once
// The page "Масштабирование" of the field tag editors: the four range
// values are "." numbers, and equal raw bounds are refused (scaling divides
// by their difference).
#include "gui/devices/FormModel.h"

#include <functional>

namespace quarn {

class TTag;

// CanScale: whether the tag's parameter or type allows scaling now; when it
// does not, the page is disabled and OK leaves scaling off.
void AddScalePage(TFormModel& form, TTag& tag, std::function<bool()> canScale);

} // namespace quarn
