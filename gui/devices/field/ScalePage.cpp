#include "gui/devices/field/ScalePage.h"

#include "engine/Tag.h"

namespace quarn {

namespace {

// A stored bound as a number; an empty or unreadable one shows 0.
double BoundValue(const Variant& bound)
{
    if (bound.IsEmpty() || bound.IsNull())
        return 0;
    try {
        return bound.AsDouble();
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

void AddScalePage(TFormModel& form, TTag& tag, std::function<bool()> canScale)
{
    form.AddPage("Масштабирование");
    TFormField scale = CheckField("EnableScaleBox", "Включить масштабирование",
                                  [&tag, canScale] { return canScale() && tag.EnableScale(); },
                                  [&tag](bool value) { tag.SetEnableScale(value); });
    scale.EnabledWhen = canScale;
    // The bounds are judged again: equal ones matter only while scaling is on.
    scale.Take = TTakeMode::OnChange;
    scale.Changed = [&form] { form.EnterText("MaxRawEdit", form.Field("MaxRawEdit").Text); };
    form.Add(std::move(scale));
    const auto ranges = [&form, canScale] { return canScale() && form.Field("EnableScaleBox").Checked; };
    struct TBound {
        const char* Name;
        const char* Caption;
        Variant (TTag::*Get)() const;
        void (TTag::*Set)(const Variant&);
    };
    const TBound bounds[] = {
        {"MinRawEdit", "Минимальное значение датчика", &TTag::MinRaw, &TTag::SetMinRaw},
        {"MaxRawEdit", "Максимальное значение датчика", &TTag::MaxRaw, &TTag::SetMaxRaw},
        {"MinEuEdit", "Минимальное значение результата", &TTag::MinEu, &TTag::SetMinEu},
        {"MaxEuEdit", "Максимальное значение результата", &TTag::MaxEu, &TTag::SetMaxEu},
    };
    for (const TBound& bound : bounds) {
        TFormField field = NumberField(
            bound.Name, bound.Caption, [&tag, get = bound.Get] { return BoundValue((tag.*get)()); },
            [&tag, set = bound.Set](double value) { (tag.*set)(Variant(value)); });
        field.EnabledWhen = ranges;
        if (std::string(bound.Name) == "MaxRawEdit")
            field.Check = [&form, ranges](const std::string& text) {
                if (!ranges())
                    return std::string();
                double min = 0;
                double max = 0;
                if (TFormModel::ParseNumber(form.Field("MinRawEdit").Text, min).empty() &&
                    TFormModel::ParseNumber(text, max).empty() && min == max)
                    return std::string("Границы значений датчика совпадают");
                return std::string();
            };
        form.Add(std::move(field));
    }
    TFormField limit = CheckField("BoundsCheckBox", "Ограничить результат границами",
                                  [&tag] { return tag.EnableBounds(); }, [&tag](bool value) { tag.SetEnableBounds(value); });
    limit.EnabledWhen = ranges;
    form.Add(std::move(limit));
}

} // namespace quarn
