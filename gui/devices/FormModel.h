#pragma once
// The generic form behind every device frame and tag editor: pages of
// fields, each bound to the dialog's working copy, with enable and visible
// rules and one read-only switch. It holds no Qt type, so a window's logic
// is tested without a screen; FormView draws it.
//
// The entry rule of every field: numbers are written with "." only; a text
// that does not parse, or a value outside the field's range or stored
// width, turns the field red with the reason beside it and as its hint,
// and the working copy keeps the value it had before the entry. OK is
// refused while a field is red.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quarn {

enum class TFieldKind {
    Text,    // a line edit; with Items an editable combo box
    Integer, // a line edit holding a decimal integer in [Min, Max]
    Number,  // a line edit holding a real written with "."
    Check,   // a check box
    Choice,  // a drop-down list; the item carries Values[index] (or its index)
    Radio,   // a group of radio buttons, stored like a choice
    Custom,  // a widget the view makes by the field's name
    Button,  // a push button; a click runs Changed
    List,    // a multi-select list of Items; the selection is Selection
    Toggle,  // a checkable button showing one of two pictures, stored like a check
};

// When an entry reaches the working copy.
enum class TTakeMode { OnChange, AtOk };

struct TFormField {
    std::string Name;    // the control name (the widget's objectName)
    std::string Caption; // label, check-box text or group title
    std::string Hint;    // the tooltip while the entry is accepted
    std::string Group;   // fields with the same group share a group box
    TFieldKind Kind = TFieldKind::Text;
    TTakeMode Take = TTakeMode::AtOk;
    std::vector<std::string> Items;
    std::vector<int64_t> Values; // stored value per item; empty: the index
    std::vector<std::string> ItemNames; // Radio: each button's objectName
    int64_t Min = std::numeric_limits<int64_t>::min();
    int64_t Max = std::numeric_limits<int64_t>::max();
    // The hint of a value outside [Min, Max]; empty: "Значение вне диапазона Min..Max".
    std::string RangeMessage;
    // The hint of a value below Min when it differs from RangeMessage.
    std::string BelowMessage;
    // A password: the view shows "*" for every character.
    bool Masked = false;

    // Binding to the working copy (the pair for the field's kind).
    std::function<std::string()> GetText;
    std::function<void(const std::string&)> SetText;
    std::function<int64_t()> GetInt; // Integer, Choice, Radio
    std::function<void(int64_t)> SetInt;
    std::function<double()> GetNumber;
    std::function<void(double)> SetNumber;
    std::function<bool()> GetCheck;
    std::function<void(bool)> SetCheck;
    // A further check of a text entry: the refusal's message, "" when accepted.
    std::function<std::string(const std::string&)> Check;
    // Called after the field's value reached the working copy.
    std::function<void()> Changed;
    std::function<bool()> EnabledWhen;
    std::function<bool()> VisibleWhen;
    // Stays enabled on a read-only form: a list that is only looked at.
    bool Browsable = false;
    // Drawn at the right of the previous field's control, on its row.
    bool Beside = false;

    // ---- what the view shows ----
    std::string Text;  // Text, Integer, Number
    bool Checked = false;
    int Index = -1;    // Choice, Radio
    std::vector<int> Selection; // List: the selected rows, ascending
    // List: the Delete key released in the list.
    std::function<void()> DeleteKey;
    bool Enabled = true;
    bool Visible = true;
    bool Red = false;
    std::string CurrentHint;
    // What the working copy held when the field was filled or last left
    // with an accepted entry: an entry taken while typed that ends red gives
    // it back, so that no prefix of what the user typed ("7000" of "70000")
    // stays behind.
    std::string LoadedText;
    int64_t LoadedInt = 0;
    double LoadedNumber = 0;
    bool StoredSinceLoad = false;
};

struct TFormPage {
    std::string Caption;
    std::vector<TFormField> Fields;
};

class TFormModel {
public:
    TFormModel() = default;
    TFormModel(const TFormModel&) = delete;
    TFormModel& operator=(const TFormModel&) = delete;

    TFormPage& AddPage(const std::string& caption);
    // Appends to the last page.
    TFormField& Add(TFormField field);
    std::vector<TFormPage>& Pages() { return FPages; }
    TFormField* Find(const std::string& name);
    TFormField& Field(const std::string& name); // std::out_of_range when missing

    // Every field from the working copy, then the rules. The load steps run
    // first, in the order they were added (a form that adjusts its copy
    // before showing it).
    void Load();
    void AddLoadStep(std::function<void()> step) { FLoadSteps.push_back(std::move(step)); }
    // Reloads one field (the copy changed behind it).
    void Reload(const std::string& name);
    // What the user does.
    void EnterText(const std::string& name, const std::string& text);
    // The user left the field: an accepted entry is what a later refused
    // one gives back.
    void EndEntry(const std::string& name);
    void SetChecked(const std::string& name, bool checked);
    void SelectIndex(const std::string& name, int index);
    void SelectRows(const std::string& name, std::vector<int> rows); // List
    void Click(const std::string& name);                               // Button
    void PressDelete(const std::string& name);                         // List

    // A Yes/No question in a box with a question icon, titled with the
    // dialog's caption; true for Yes. Without a window to ask in: No.
    std::function<bool(const std::string& text)> Ask;
    bool Confirm(const std::string& text) const { return Ask && Ask(text); }
    // A message box with that title, with an error or an information icon.
    std::function<void(const std::string& title, const std::string& text, bool error)> Tell;

    // Work that runs in the background of a form: Timer(ms) asks the
    // window to run Tick every ms (0 stops it); while Busy the window keeps
    // OK and Cancel disabled and does not close, except when it is
    // cancelled from outside, which runs Cancelled first.
    std::function<void(int ms)> Timer;
    std::function<void()> Tick;
    std::function<void()> Cancelled;
    std::function<void()> BusyChanged;
    void SetBusy(bool value)
    {
        FBusy = value;
        if (BusyChanged)
            BusyChanged();
    }
    bool Busy() const { return FBusy; }

    // Read-only: every field disabled and OK refused.
    void SetReadOnly(bool value);
    bool ReadOnly() const { return FReadOnly; }

    // OK: checks every shown and enabled field; a red one refuses and
    // names itself in Focus. Otherwise the fields taken at OK reach the
    // working copy, then the form's own check (OkCheck) decides.
    bool Accept(std::string& focus);
    std::function<bool(std::string& focus)> OkCheck;
    // Set by OkCheck with a refusal the dialog shows in an error box
    // captioned with its title (then cleared).
    std::string OkMessage;

    // The dialog's caption when the form names its own; "" keeps the dialog's.
    std::string Caption;

    // The view's refresh after any change of the model.
    std::function<void()> OnChanged;
    // Applies the enable and visible rules and tells the view.
    void Refresh();

    // The conversions every field uses; "" when Text is accepted, else the
    // reason (the range message or the conversion's).
    static std::string ParseInteger(const TFormField& field, const std::string& text, int64_t& value);
    static std::string ParseNumber(const std::string& text, double& value);

private:
    void LoadField(TFormField& field);
    // Marks the field and, when it is accepted, stores it for OnChange.
    bool Validate(TFormField& field, bool store);
    // The working copy as it was when the field was filled / remembered so.
    void Restore(TFormField& field);
    void KeepLoaded(TFormField& field);
    void Store(TFormField& field);
    int64_t ItemValue(const TFormField& field, int index) const;

    std::vector<TFormPage> FPages;
    std::vector<std::function<void()>> FLoadSteps;
    bool FReadOnly = false;
    bool FBusy = false;
};

// Small builders for the declarations of frames and editors.
TFormField TextField(std::string name, std::string caption, std::function<std::string()> get,
                     std::function<void(const std::string&)> set);
TFormField IntegerField(std::string name, std::string caption, int64_t min, int64_t max,
                        std::function<int64_t()> get, std::function<void(int64_t)> set);
TFormField NumberField(std::string name, std::string caption, std::function<double()> get,
                       std::function<void(double)> set);
TFormField CheckField(std::string name, std::string caption, std::function<bool()> get,
                      std::function<void(bool)> set);
TFormField ChoiceField(std::string name, std::string caption, std::vector<std::string> items,
                       std::function<int64_t()> get, std::function<void(int64_t)> set);
TFormField ButtonField(std::string name, std::string caption, std::function<void()> clicked);
// A field the dialog draws itself by its name ("ChannelsFrame", "MQTTBind").
TFormField CustomField(std::string name, std::string group = {});
// The field taken into the working copy at every change instead of at OK.
TFormField OnChange(TFormField field);
TFormField InGroup(TFormField field, std::string group);

} // namespace quarn
