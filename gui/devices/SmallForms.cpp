/*
 * Describes the fields of the small dialogs and converts a typed value for a manual write. Each
 * builder adds fields whose getters and setters hold references to the caller's variables, so
 * those variables must outlive the use of the form. ManualValue does the conversion by tag type,
 * and BuildValueForm calls it twice: once to check the entry and once to store it.
 */
#include "gui/devices/SmallForms.h"

#include "engine/Tag.h"
#include "gui/devices/Frames.h"
#include "gui/main/PredefinedGroups.h"

#include <limits>

namespace quarn {

void BuildGroupNameForm(TFormModel& form, std::string& name)
{
    form.AddPage("");
    TFormField field = TextField("GroupNameEdit", "Введите название группы", [&name] { return name; },
                                 [&name](const std::string& text) { name = text; });
    // Group names follow the same rule as device names, through the same check function.
    field.Check = DeviceNameError;
    form.Add(std::move(field));
}

void BuildTagsSettingsForm(TFormModel& form, TTagsSettings& settings)
{
    form.AddPage("");
    // The check box is looked up by name each time the rule is evaluated, so it can be added after
    // the two period fields that depend on it.
    const auto periods = [&form] { return !form.Field("PollOnceCheckBox").Checked; };
    // Both periods share one description; the pointer picks the member of settings that the field
    // reads and writes.
    for (auto [name, caption, period] :
         {std::tuple{"PeriodEdit", "Период опроса, мс", &settings.Period},
          std::tuple{"ResPeriodEdit", "Период опроса по рез. каналу, мс", &settings.ResPeriod}}) {
        TFormField field = IntegerField(name, caption, 0, UINT32_MAX, [period] { return int64_t(*period); },
                                        [period](int64_t value) { *period = static_cast<uint32_t>(value); });
        field.BelowMessage = "Период опроса не может быть отрицательным числом!";
        field.EnabledWhen = periods;
        form.Add(std::move(field));
    }
    form.Add(CheckField("PollOnceCheckBox", "Однократный опрос", [&settings] { return settings.PollOnce; },
                        [&settings](bool value) { settings.PollOnce = value; }));
}

namespace {

// Gives the limits for integer types a 64-bit signed value can cover. For other types it returns
// false and leaves min and max alone, and ManualValue then converts the text directly.
bool IntegerRange(VARTYPE type, int64_t& min, int64_t& max)
{
    switch (type) {
    case VT_I1: min = INT8_MIN; max = INT8_MAX; return true;
    case VT_UI1: min = 0; max = UINT8_MAX; return true;
    case VT_I2: min = INT16_MIN; max = INT16_MAX; return true;
    case VT_UI2: min = 0; max = UINT16_MAX; return true;
    case VT_I4: min = INT32_MIN; max = INT32_MAX; return true;
    case VT_UI4: min = 0; max = UINT32_MAX; return true;
    case VT_I8: min = INT64_MIN; max = INT64_MAX; return true;
    default: return false;
    }
}

} // namespace

Variant ManualValue(const TTag& tag, const std::string& text, std::string& error)
{
    error.clear();
    const VARTYPE type = tag.vType();
    try {
        // The order of the tests matters: flags, dates and texts are settled before EnableScale is
        // asked, so scaling has no effect on them.
        if (type == VT_BOOL) {
            // The match is exact, so "true" or "1" is refused with an error.
            if (text == "TRUE" || text == "FALSE")
                return Variant(text == "TRUE");
            error = "'" + text + "' is not a valid boolean value";
            return Variant::Null();
        }
        if (type == VT_DATE || type == VT_BSTR)
            return Variant(text).ChangeType(type);
        if (tag.EnableScale() || type == VT_R4 || type == VT_R8) {
            double value = 0;
            error = TFormModel::ParseNumber(text, value);
            if (!error.empty())
                return Variant::Null();
            // A scaled tag keeps the real number whatever its own type is: "12.5" for a scaled
            // VT_I2 tag stays 12.5. Without scaling, VT_R4 is narrowed from the parsed double.
            return tag.EnableScale() || type == VT_R8 ? Variant(value) : Variant(value).ChangeType(type);
        }
        // A bare field serves only to carry the limits to ParseInteger. For VT_UI1 they are 0 and
        // 255, so "300" comes back as an error and Null.
        TFormField range;
        if (IntegerRange(type, range.Min, range.Max)) {
            int64_t value = 0;
            error = TFormModel::ParseInteger(range, text, value);
            if (!error.empty())
                return Variant::Null();
            return Variant(value).ChangeType(type);
        }
        return Variant(text).ChangeType(type);
    } catch (const std::exception& failure) {
        // A failed conversion becomes an error text, so the form can show it as an ordinary
        // refused entry.
        error = failure.what();
        return Variant::Null();
    }
}

void BuildValueForm(TFormModel& form, const TTag& tag, std::string& text, Variant& value)
{
    const bool flag = tag.vType() == VT_BOOL;
    form.AddPage("");
    // Only reserves the place and name for a widget that the dialog supplies itself.
    TFormField name;
    name.Name = "ValNameLabel";
    name.Kind = TFieldKind::Custom;
    form.Add(std::move(name));
    TFormField edit = TextField("ValEdit", "", [&tag] { return tag.ValueAsString(); },
                                [&tag, &text, &value](const std::string& entry) {
                                    std::string error;
                                    text = entry;
                                    // The error is dropped here because the check below runs the
                                    // same conversion and reports its reason.
                                    value = ManualValue(tag, entry, error);
                                });
    edit.Check = [&tag](const std::string& entry) {
        std::string error;
        ManualValue(tag, entry, error);
        return error;
    };
    // Both inputs are always declared and exactly one is shown, depending on whether the tag is a
    // flag.
    edit.VisibleWhen = [flag] { return !flag; };
    form.Add(std::move(edit));
    // A flag opens on "TRUE" unless it holds false.
    TFormField box = ChoiceField(
        "ValBox", "", {"TRUE", "FALSE"},
        [&tag] {
            const Variant current = tag.Value();
            bool on = true;
            // A null, empty or unconvertible value leaves the box on "TRUE"; a stored 0 converts
            // to false and gives item 1, "FALSE".
            if (!current.IsNull() && !current.IsEmpty()) {
                try {
                    on = current.ChangeType(VT_BOOL) == Variant(true);
                } catch (const std::exception&) {
                    on = true;
                }
            }
            return int64_t(on ? 0 : 1);
        },
        [&text, &value](int64_t item) {
            // Item 0 is "TRUE", matching the order of the choices above, and text and value are
            // set together so they agree.
            text = item == 0 ? "TRUE" : "FALSE";
            value = Variant(item == 0);
        });
    box.VisibleWhen = [flag] { return flag; };
    form.Add(std::move(box));
}

std::vector<std::string> PredefinedGroups(const TDevice& device) { return PredefinedGroupNames(device); }

} // namespace quarn
