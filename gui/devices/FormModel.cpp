/*
 * Keeps a form as pages of fields with no widgets, moving values between the fields and their
 * owner through getters and setters. Load reads the values in; EnterText, SetChecked and
 * SelectIndex take user input, which OnChange fields store at once and AtOk fields keep until
 * Accept. Validate marks bad entries red and, for on-change text, chooses between Store and
 * Restore. Refresh follows each input to work out visibility and enabling again and to notify
 * OnChanged.
 */
#include "gui/devices/FormModel.h"

#include "platform/Formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quarn {

TFormPage& TFormModel::AddPage(const std::string& caption)
{
    FPages.push_back(TFormPage{caption, {}});
    return FPages.back();
}

TFormField& TFormModel::Add(TFormField field)
{
    // A field added before the first page gets a page without a caption.
    if (FPages.empty())
        AddPage("");
    // CurrentHint is what changes later: Validate puts the reason of an error there and brings
    // Hint back once the entry is good.
    field.CurrentHint = field.Hint;
    FPages.back().Fields.push_back(std::move(field));
    return FPages.back().Fields.back();
}

TFormField* TFormModel::Find(const std::string& name)
{
    for (TFormPage& page : FPages)
        for (TFormField& field : page.Fields)
            if (field.Name == name)
                return &field;
    return nullptr;
}

// For names that must exist; a wrong one throws, where Find returns nullptr.
TFormField& TFormModel::Field(const std::string& name)
{
    if (TFormField* field = Find(name))
        return *field;
    throw std::out_of_range("no field " + name);
}

// Returns the reason for a refusal, or an empty text when the value is good and within Min..Max,
// both ends included.
std::string TFormModel::ParseInteger(const TFormField& field, const std::string& text, int64_t& value)
{
    // Only an optional minus and decimal digits: no blanks, no hexadecimal.
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [rest, error] = std::from_chars(begin, end, value);
    // Text left over after the digits, as in "12a", is an error. A number too large for 64 bits is
    // not refused here but goes on to the range messages.
    if (text.empty() || text[0] == '+' || rest != end || error == std::errc::invalid_argument)
        return "'" + text + "' is not a valid integer value";
    // On overflow from_chars leaves value unset, so the sign decides: "-99999999999999999999"
    // counts as below and the same digits without the minus as above.
    const bool below = error == std::errc::result_out_of_range ? text[0] == '-' : value < field.Min;
    const bool above = error == std::errc::result_out_of_range ? text[0] != '-' : value > field.Max;
    if (below && !field.BelowMessage.empty())
        return field.BelowMessage;
    // With limits 1..247 and no message of its own, 300 gives "Значение вне диапазона 1..247".
    if (below || above)
        return field.RangeMessage.empty()
                   ? "Значение вне диапазона " + std::to_string(field.Min) + ".." + std::to_string(field.Max)
                   : field.RangeMessage;
    return {};
}

std::string TFormModel::ParseNumber(const std::string& text, double& value)
{
    // The decimal separator is "." whatever the machine's locale says.
    if (text.find(',') == std::string::npos && TryStrToFloat(text, value) && std::isfinite(value))
        return {};
    return "'" + text + "' is not a valid floating point value";
}

int64_t TFormModel::ItemValue(const TFormField& field, int index) const
{
    // Without Values an item's position is its value. With Values {2, 4}, index 1 stands for 4; a
    // list shorter than the index throws.
    return field.Values.empty() ? index : field.Values.at(static_cast<size_t>(index));
}

void TFormModel::LoadField(TFormField& field)
{
    switch (field.Kind) {
    case TFieldKind::Text:
        field.Text = field.GetText ? field.GetText() : std::string();
        break;
    case TFieldKind::Integer:
        field.Text = field.GetInt ? std::to_string(field.GetInt()) : std::string();
        break;
    case TFieldKind::Number:
        field.Text = field.GetNumber ? FloatToStr(field.GetNumber()) : std::string();
        break;
    case TFieldKind::Check:
    case TFieldKind::Toggle:
        field.Checked = field.GetCheck && field.GetCheck();
        break;
    case TFieldKind::Choice:
    case TFieldKind::Radio: {
        // -1 means nothing selected. It stays when no item has the stored value, and Store then
        // writes nothing, so an unknown value survives OK.
        field.Index = -1;
        if (!field.GetInt)
            break;
        const int64_t stored = field.GetInt();
        // The loop runs to the end, so among items of equal value the last is selected.
        for (size_t i = 0; i < field.Items.size(); ++i)
            if (ItemValue(field, static_cast<int>(i)) == stored)
                field.Index = static_cast<int>(i);
        break;
    }
    case TFieldKind::Custom:
    case TFieldKind::Button:
    case TFieldKind::List:
        break;
    }
    KeepLoaded(field);
    // Checked without storing: a bad value already in the working copy shows red but is not
    // changed.
    Validate(field, false);
}

// Remembers the value Restore goes back to. It is read through the getter, not from the typed
// text, so it is what the owner really holds.
void TFormModel::KeepLoaded(TFormField& field)
{
    field.LoadedText = field.Kind == TFieldKind::Text && field.GetText ? field.GetText() : std::string();
    field.LoadedInt = field.Kind == TFieldKind::Integer && field.GetInt ? field.GetInt() : 0;
    field.LoadedNumber = field.Kind == TFieldKind::Number && field.GetNumber ? field.GetNumber() : 0;
    field.StoredSinceLoad = false;
}

void TFormModel::EndEntry(const std::string& name)
{
    // A control may outlive a field the form has rebuilt.
    TFormField* field = Find(name);
    // A finished good entry becomes the new fallback. Loaded 10, then 20 entered and ended: typing
    // "2" and then "2x" goes back to 20, not to 10.
    if (field && !field->Red && field->Take == TTakeMode::OnChange)
        KeepLoaded(*field);
}

void TFormModel::Load()
{
    // The steps run before any getter, so the fields see what the steps prepared.
    for (const auto& step : FLoadSteps)
        step();
    for (TFormPage& page : FPages)
        for (TFormField& field : page.Fields)
            LoadField(field);
    Refresh();
}

// For a field whose value was changed behind it; text typed but not stored is lost.
void TFormModel::Reload(const std::string& name)
{
    LoadField(Field(name));
    Refresh();
}

// With store false only the mark and the hint change. With store true a good entry is written at
// once, and a bad one may undo an earlier write.
bool TFormModel::Validate(TFormField& field, bool store)
{
    std::string reason;
    if (field.Kind == TFieldKind::Integer) {
        int64_t value = 0;
        reason = ParseInteger(field, field.Text, value);
    } else if (field.Kind == TFieldKind::Number) {
        double value = 0;
        reason = ParseNumber(field.Text, value);
    }
    // The field's own check runs only on text that already parsed, so it need not handle malformed
    // numbers.
    if (reason.empty() && field.Check && (field.Kind == TFieldKind::Text || field.Kind == TFieldKind::Integer ||
                                          field.Kind == TFieldKind::Number))
        reason = field.Check(field.Text);
    field.Red = !reason.empty();
    field.CurrentHint = field.Red ? reason : field.Hint;
    if (!field.Red && store) {
        Store(field);
        field.StoredSinceLoad = true;
    } else if (field.Red && store && field.StoredSinceLoad) {
        // Typing passes through good values on the way to a bad one. Loaded 50, then "7" is stored
        // as 7; "7x" is red, and 50 is put back.
        Restore(field);
    }
    return !field.Red;
}

// Puts the remembered value back through the setter but leaves the typed text, so the user still
// sees what is wrong.
void TFormModel::Restore(TFormField& field)
{
    switch (field.Kind) {
    case TFieldKind::Text:
        if (field.SetText)
            field.SetText(field.LoadedText);
        break;
    case TFieldKind::Integer:
        if (field.SetInt)
            field.SetInt(field.LoadedInt);
        break;
    case TFieldKind::Number:
        if (field.SetNumber)
            field.SetNumber(field.LoadedNumber);
        break;
    default:
        return;
    }
    // Further bad keystrokes then have nothing to undo and do not call the setter again.
    field.StoredSinceLoad = false;
    if (field.Changed)
        field.Changed();
}

void TFormModel::Store(TFormField& field)
{
    switch (field.Kind) {
    case TFieldKind::Text:
        if (field.SetText)
            field.SetText(field.Text);
        break;
    case TFieldKind::Integer:
        if (field.SetInt) {
            int64_t value = 0;
            // The result is not looked at because typed fields are stored only after Validate has
            // passed the text.
            ParseInteger(field, field.Text, value);
            field.SetInt(value);
        }
        break;
    case TFieldKind::Number:
        if (field.SetNumber) {
            double value = 0;
            ParseNumber(field.Text, value);
            field.SetNumber(value);
        }
        break;
    case TFieldKind::Check:
    case TFieldKind::Toggle:
        if (field.SetCheck)
            field.SetCheck(field.Checked);
        break;
    case TFieldKind::Choice:
    case TFieldKind::Radio:
        // No selection, or an index past the items, writes nothing, but Changed below still runs.
        if (field.SetInt && field.Index >= 0 && field.Index < static_cast<int>(field.Items.size()))
            field.SetInt(ItemValue(field, field.Index));
        break;
    case TFieldKind::Custom:
    case TFieldKind::Button: // holds no value: only a click runs it
        return;
    // A list has no setter here; its Changed callback is all that runs.
    case TFieldKind::List:
        break;
    }
    if (field.Changed)
        field.Changed();
}

void TFormModel::EnterText(const std::string& name, const std::string& text)
{
    TFormField& field = Field(name);
    field.Text = text;
    // A field taken at OK is still checked on each entry, so it turns red at once although nothing
    // is stored.
    Validate(field, field.Take == TTakeMode::OnChange);
    Refresh();
}

void TFormModel::SetChecked(const std::string& name, bool checked)
{
    TFormField& field = Field(name);
    field.Checked = checked;
    if (field.Take == TTakeMode::OnChange)
        Store(field);
    Refresh();
}

void TFormModel::SelectIndex(const std::string& name, int index)
{
    TFormField& field = Field(name);
    field.Index = index;
    if (field.Take == TTakeMode::OnChange)
        Store(field);
    Refresh();
}

void TFormModel::SelectRows(const std::string& name, std::vector<int> rows)
{
    TFormField& field = Field(name);
    // Sorting comes first because unique drops only equal neighbours: {3, 1, 3} becomes {1, 3}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    field.Selection = std::move(rows);
    if (field.Changed)
        field.Changed();
    Refresh();
}

void TFormModel::Click(const std::string& name)
{
    TFormField& field = Field(name);
    // Enabled is the state from the last Refresh; a click on a disabled field runs nothing.
    if (field.Enabled && field.Changed)
        field.Changed();
    Refresh();
}

void TFormModel::PressDelete(const std::string& name)
{
    TFormField& field = Field(name);
    if (field.Enabled && field.DeleteKey)
        field.DeleteKey();
    Refresh();
}

void TFormModel::SetReadOnly(bool value)
{
    FReadOnly = value;
    Refresh();
}

void TFormModel::Refresh()
{
    for (TFormPage& page : FPages)
        for (TFormField& field : page.Fields) {
            field.Visible = !field.VisibleWhen || field.VisibleWhen();
            // Read-only disables all but Browsable fields, and those must still meet their own
            // EnabledWhen.
            field.Enabled = (!FReadOnly || field.Browsable) && (!field.EnabledWhen || field.EnabledWhen());
        }
    // Called after the loop, so the listener finds the state of all fields already updated.
    if (OnChanged)
        OnChanged();
}

bool TFormModel::Accept(std::string& focus)
{
    focus.clear();
    if (FReadOnly)
        return false;
    // All usable fields are checked before any is stored, so one bad entry keeps every AtOk value
    // out of the working copy. Hidden and disabled fields are passed over, as the user could not
    // correct them.
    for (TFormPage& page : FPages)
        for (TFormField& field : page.Fields)
            if (field.Visible && field.Enabled && !Validate(field, false)) {
                focus = field.Name;
                Refresh();
                return false;
            }
    for (TFormPage& page : FPages)
        for (TFormField& field : page.Fields)
            if (field.Visible && field.Enabled && field.Take == TTakeMode::AtOk)
                Store(field);
    // The form's own check runs after storing and so sees the new values. It may name the field to
    // focus; its refusal does not take the stored values back.
    const bool accepted = !OkCheck || OkCheck(focus);
    Refresh();
    return accepted;
}

namespace {

TFormField NamedField(std::string name, std::string caption, TFieldKind kind)
{
    TFormField field;
    field.Name = std::move(name);
    field.Caption = std::move(caption);
    field.Kind = kind;
    return field;
}

} // namespace

// Either function may be empty: without a getter the field loads as empty text, without a setter
// nothing is written.
TFormField TextField(std::string name, std::string caption, std::function<std::string()> get,
                     std::function<void(const std::string&)> set)
{
    TFormField field = NamedField(std::move(name), std::move(caption), TFieldKind::Text);
    field.GetText = std::move(get);
    field.SetText = std::move(set);
    return field;
}

TFormField IntegerField(std::string name, std::string caption, int64_t min, int64_t max,
                        std::function<int64_t()> get, std::function<void(int64_t)> set)
{
    TFormField field = NamedField(std::move(name), std::move(caption), TFieldKind::Integer);
    field.Min = min;
    field.Max = max;
    field.GetInt = std::move(get);
    field.SetInt = std::move(set);
    return field;
}

TFormField NumberField(std::string name, std::string caption, std::function<double()> get,
                       std::function<void(double)> set)
{
    TFormField field = NamedField(std::move(name), std::move(caption), TFieldKind::Number);
    field.GetNumber = std::move(get);
    field.SetNumber = std::move(set);
    return field;
}

TFormField CheckField(std::string name, std::string caption, std::function<bool()> get,
                      std::function<void(bool)> set)
{
    TFormField field = NamedField(std::move(name), std::move(caption), TFieldKind::Check);
    field.GetCheck = std::move(get);
    field.SetCheck = std::move(set);
    return field;
}

// Values stays empty here, so get and set work with item positions unless the caller fills it.
TFormField ChoiceField(std::string name, std::string caption, std::vector<std::string> items,
                       std::function<int64_t()> get, std::function<void(int64_t)> set)
{
    TFormField field = NamedField(std::move(name), std::move(caption), TFieldKind::Choice);
    field.Items = std::move(items);
    field.GetInt = std::move(get);
    field.SetInt = std::move(set);
    return field;
}

TFormField ButtonField(std::string name, std::string caption, std::function<void()> clicked)
{
    TFormField field = NamedField(std::move(name), std::move(caption), TFieldKind::Button);
    // A button's click handler sits in Changed, which is why Store must leave buttons alone.
    field.Changed = std::move(clicked);
    return field;
}

TFormField CustomField(std::string name, std::string group)
{
    TFormField field = NamedField(std::move(name), {}, TFieldKind::Custom);
    field.Group = std::move(group);
    return field;
}

// Takes and returns the field by value, so it can be wrapped around a maker or InGroup inside an
// Add call.
TFormField OnChange(TFormField field)
{
    field.Take = TTakeMode::OnChange;
    return field;
}

TFormField InGroup(TFormField field, std::string group)
{
    field.Group = std::move(group);
    return field;
}

} // namespace quarn
