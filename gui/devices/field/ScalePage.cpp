/*
 * Builds the scaling page: a switch for the tag's scaling and the bound fields, which depend on
 * both the canScale callback and that switch.
 */
#include "gui/devices/field/ScalePage.h"

#include "engine/Tag.h"
#include "gui/devices/Frames.h"

namespace quarn {

void AddScalePage(TFormModel& form, TTag& tag, std::function<bool()> canScale)
{
    form.AddPage("Масштабирование");
    // The box shows unchecked while canScale is false, even if the tag's own flag is set.
    TFormField scale = CheckField("EnableScaleBox", "Включить масштабирование",
                                  [&tag, canScale] { return canScale() && tag.EnableScale(); },
                                  [&tag](bool value) { tag.SetEnableScale(value); });
    scale.EnabledWhen = canScale;
    // The bounds are judged again: equal ones matter only while scaling is on.
    scale.Take = TTakeMode::OnChange;
    scale.Changed = [&form] { form.EnterText("MaxRawEdit", form.Field("MaxRawEdit").Text); };
    form.Add(std::move(scale));
    const auto ranges = [&form, canScale] { return canScale() && form.Field("EnableScaleBox").Checked; };
    AddScaleBoundFields(form, tag, ranges, ranges);
}

} // namespace quarn
