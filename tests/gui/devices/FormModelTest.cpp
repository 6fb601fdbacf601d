/*
 * Drives a form model with no window and checks how typed entries are judged, shown and written
 * back. The fixture ties six fields to a plain struct through getter and setter lambdas: Load
 * brings the struct's values into the fields, and the tests then enter text, tick or select as a
 * user would. Accept checks the fields and, in the AtOk mode, is the moment their values reach the
 * struct; in the OnChange mode an accepted entry gets there at once. Tests build their own
 * fixtures, so no state passes between them.
 */
#include "gui/devices/FormModel.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// A working copy with one value per kind of field.
struct TCopy {
    // Refusal tests compare against these starting values to show that nothing was written.
    std::string Name = "old";
    int64_t Period = 1000;
    int64_t Points = 6;
    double Scale = 1.5;
    bool Flag = false;
    // Holds a value from the choice field's Values, not an index: 20 is shown as index 1.
    int64_t Mode = 20;
};

// The field lambdas capture this, so a fixture has to stay where it was built; copying it would
// leave the new model working on the old Copy.
struct TFormFixture {
    TCopy Copy;
    TFormModel Model;

    // The same take mode is given to all six fields, so one fixture serves both ways of storing.
    explicit TFormFixture(TTakeMode take = TTakeMode::AtOk)
    {
        Model.AddPage("Настройки");
        TFormField name = TextField("NameEdit", "Имя", [this] { return Copy.Name; },
                                    [this](const std::string& text) { Copy.Name = text; });
        // A check returns the reason for refusing, or an empty string to accept. Here both "" and
        // "a.b" are refused.
        name.Check = [](const std::string& text) {
            return text.empty() || text.find('.') != std::string::npos ? std::string("Некорректное имя!") : "";
        };
        name.Take = take;
        Model.Add(std::move(name));
        TFormField period = IntegerField("PeriodEdit", "Период", 0, UINT32_MAX, [this] { return Copy.Period; },
                                         [this](int64_t value) { Copy.Period = value; });
        // Used instead of the range text when the number is under the minimum: -1 gives this
        // message, while a number over the maximum gives "Значение вне диапазона 0..4294967295".
        period.BelowMessage = "Период опроса не может быть отрицательным числом!";
        period.Take = take;
        Model.Add(std::move(period));
        TFormField points = IntegerField("PointsEdit", "Знаков", 0, 255, [this] { return Copy.Points; },
                                         [this](int64_t value) { Copy.Points = value; });
        points.BelowMessage = "Допустимо только положительное число";
        points.Take = take;
        Model.Add(std::move(points));
        Model.AddPage("Масштаб");
        TFormField scale = NumberField("ScaleEdit", "Масштаб", [this] { return Copy.Scale; },
                                       [this](double value) { Copy.Scale = value; });
        scale.Take = take;
        Model.Add(std::move(scale));
        TFormField flag =
            CheckField("FlagBox", "Флаг", [this] { return Copy.Flag; }, [this](bool value) { Copy.Flag = value; });
        flag.Take = take;
        Model.Add(std::move(flag));
        TFormField mode = ChoiceField("ModeBox", "Режим", {"a", "b", "c"}, [this] { return Copy.Mode; },
                                      [this](int64_t value) { Copy.Mode = value; });
        // Matches the items by position, so choosing "c" at index 2 stores 30.
        mode.Values = {10, 20, 30};
        mode.Take = take;
        Model.Add(std::move(mode));
        // Comes last, when every field is complete, so that the tests start with the struct's
        // values on show.
        Model.Load();
    }
};

// Hint also decides the expected outcome: any text means red and refused, an empty one means
// accepted.
struct TEntryCase {
    const char* Field;
    const char* Typed;
    const char* Hint; // "" for an accepted entry
};

TEST(FormModel, EntriesAreRedWithTheirReasonAndRefuseOk)
{
    // 1099511627776 is 2^40, which would become 0 if cut to 32 bits, and the twenty nines do not
    // fit 64 bits either; both must give the range message. Spaces, hexadecimal and either decimal
    // separator are refused for integers. 4294967295 and 255 are the highest values still
    // accepted.
    const TEntryCase cases[] = {
        {"NameEdit", "a.b", "Некорректное имя!"},
        {"NameEdit", "", "Некорректное имя!"},
        {"NameEdit", "ab", ""},
        {"PeriodEdit", "-1", "Период опроса не может быть отрицательным числом!"},
        {"PeriodEdit", "1099511627776", "Значение вне диапазона 0..4294967295"},
        {"PeriodEdit", "99999999999999999999", "Значение вне диапазона 0..4294967295"},
        {"PeriodEdit", "12,5", "'12,5' is not a valid integer value"},
        {"PeriodEdit", "12.5", "'12.5' is not a valid integer value"},
        {"PeriodEdit", "abc", "'abc' is not a valid integer value"},
        {"PeriodEdit", "TRUE", "'TRUE' is not a valid integer value"},
        {"PeriodEdit", " 5", "' 5' is not a valid integer value"},
        {"PeriodEdit", "0x10", "'0x10' is not a valid integer value"},
        {"PeriodEdit", "", "'' is not a valid integer value"},
        {"PeriodEdit", "4294967295", ""},
        {"PointsEdit", "256", "Значение вне диапазона 0..255"},
        {"PointsEdit", "-1", "Допустимо только положительное число"},
        {"PointsEdit", "255", ""},
        {"ScaleEdit", "12,5", "'12,5' is not a valid floating point value"},
        {"ScaleEdit", "NAN", "'NAN' is not a valid floating point value"},
        {"ScaleEdit", "12.5", ""},
        {"ScaleEdit", "-1E3", ""},
    };
    for (const TEntryCase& entry : cases) {
        SCOPED_TRACE(std::string(entry.Field) + " <- \"" + entry.Typed + "\"");
        // A new form per case, so a red field from one entry cannot make the next one fail.
        TFormFixture form;
        form.Model.EnterText(entry.Field, entry.Typed);
        const TFormField& field = form.Model.Field(entry.Field);
        const bool refused = *entry.Hint != 0;
        EXPECT_EQ(field.Red, refused);
        EXPECT_EQ(field.CurrentHint, entry.Hint);
        std::string focus;
        // Accept reports the refused field through focus and leaves it empty on success.
        EXPECT_EQ(form.Model.Accept(focus), !refused);
        EXPECT_EQ(focus, refused ? entry.Field : "");
        if (refused) { // nothing was cut to fit or half-taken
            EXPECT_EQ(form.Copy.Name, "old");
            EXPECT_EQ(form.Copy.Period, 1000);
            EXPECT_EQ(form.Copy.Points, 6);
            EXPECT_EQ(form.Copy.Scale, 1.5);
        }
    }
}

TEST(FormModel, CorrectingARedEntryRestoresItAndOkStoresTheValues)
{
    TFormFixture form;
    // The second entry has to clear both the colour and the hint left by the first.
    form.Model.EnterText("NameEdit", "a.b");
    form.Model.EnterText("NameEdit", "ab");
    EXPECT_FALSE(form.Model.Field("NameEdit").Red);
    EXPECT_EQ(form.Model.Field("NameEdit").CurrentHint, "");
    form.Model.EnterText("PeriodEdit", "2500");
    form.Model.EnterText("ScaleEdit", "0.25");
    form.Model.SetChecked("FlagBox", true);
    form.Model.SelectIndex("ModeBox", 2);
    // Taken at OK: nothing before it.
    EXPECT_EQ(form.Copy.Name, "old");
    // The selection is already at index 2, yet the copy still holds 20 until Accept writes 30.
    EXPECT_EQ(form.Copy.Mode, 20);
    std::string focus;
    ASSERT_TRUE(form.Model.Accept(focus));
    EXPECT_EQ(form.Copy.Name, "ab");
    EXPECT_EQ(form.Copy.Period, 2500);
    EXPECT_EQ(form.Copy.Scale, 0.25);
    EXPECT_TRUE(form.Copy.Flag);
    EXPECT_EQ(form.Copy.Mode, 30);
}

TEST(FormModel, FieldsTakenOnChangeReachTheCopyAtOnceButOnlyWhenAccepted)
{
    TFormFixture form(TTakeMode::OnChange);
    // The value to fall back on, 1000, kept before anything is typed.
    const int64_t loaded = form.Copy.Period;
    form.Model.EnterText("PeriodEdit", "15");
    EXPECT_EQ(form.Copy.Period, 15);
    // The same entry ends red: "15" was only on the way.
    form.Model.EnterText("PeriodEdit", "15a");
    // A refused entry undoes what the same entry had stored on the way: the copy went from 1000 to
    // 15 and is back at 1000.
    EXPECT_EQ(form.Copy.Period, loaded);
    // An entry the user left accepted stays when the next one is refused.
    form.Model.EnterText("PeriodEdit", "15");
    // Ends the entry, which makes 15 the value to fall back on. The refused "15a" after it returns
    // to 15 and not to 1000.
    form.Model.EndEntry("PeriodEdit");
    form.Model.EnterText("PeriodEdit", "15a");
    EXPECT_EQ(form.Copy.Period, 15);
    form.Model.SelectIndex("ModeBox", 0);
    EXPECT_EQ(form.Copy.Mode, 10);
}

// A button holds no value: OK must not press it (a button that reads a
// base or adds a block would run at every OK).
TEST(FormModel, OkDoesNotPressButtons)
{
    // Both modes are tried, since each has its own way of taking values and neither may run a
    // button's handler.
    for (TTakeMode take : {TTakeMode::AtOk, TTakeMode::OnChange}) {
        TFormFixture form(take);
        int pressed = 0;
        form.Model.Add(ButtonField("ReadButton", "Прочитать", [&pressed] { ++pressed; }));
        // Loads again because the button was added after the fixture's own Load.
        form.Model.Load();
        form.Model.EnterText("NameEdit", "new");
        std::string focus;
        ASSERT_TRUE(form.Model.Accept(focus));
        EXPECT_EQ(form.Copy.Name, "new");
        EXPECT_EQ(pressed, 0);
        // Shows that the handler does work, so the zero above is not merely a button that was
        // never connected.
        form.Model.Click("ReadButton");
        EXPECT_EQ(pressed, 1);
    }
}

TEST(FormModel, LoadShowsTheCopyAndAStoredValueNotAmongTheItemsSelectsNothing)
{
    TFormFixture form;
    EXPECT_EQ(form.Model.Field("PeriodEdit").Text, "1000");
    EXPECT_EQ(form.Model.Field("ScaleEdit").Text, "1.5");
    EXPECT_EQ(form.Model.Field("ModeBox").Index, 1);
    // Not among 10, 20 and 30, so the box must show no selection rather than a wrong item.
    form.Copy.Mode = 99;
    form.Copy.Name = "x.y"; // a stored name that breaks the rule shows red at once
    form.Model.Load();
    EXPECT_EQ(form.Model.Field("ModeBox").Index, -1);
    EXPECT_TRUE(form.Model.Field("NameEdit").Red);
}

TEST(FormModel, RulesAndTheReadOnlySwitch)
{
    TFormFixture form;
    TFormField& period = form.Model.Field("PeriodEdit");
    period.EnabledWhen = [&form] { return !form.Model.Field("FlagBox").Checked; };
    form.Model.Field("PointsEdit").VisibleWhen = [&form] { return form.Model.Field("ModeBox").Index == 0; };
    // Rules put straight onto the fields take effect at the next refresh. Later changes through
    // SetChecked and SelectIndex apply them without a further call.
    form.Model.Refresh();
    EXPECT_TRUE(period.Enabled);
    // Mode 20 was loaded as index 1, and the rule wants index 0.
    EXPECT_FALSE(form.Model.Field("PointsEdit").Visible);
    form.Model.SetChecked("FlagBox", true);
    EXPECT_FALSE(period.Enabled);
    form.Model.SelectIndex("ModeBox", 0);
    EXPECT_TRUE(form.Model.Field("PointsEdit").Visible);
    // A disabled or hidden field is neither checked nor taken at OK.
    form.Model.EnterText("PeriodEdit", "bad");
    std::string focus;
    EXPECT_TRUE(form.Model.Accept(focus));
    EXPECT_EQ(form.Copy.Period, 1000);

    form.Model.SetReadOnly(true);
    // Read-only overrides the fields' own rules: not one may stay enabled, whichever page it is
    // on.
    for (TFormPage& page : form.Model.Pages())
        for (TFormField& field : page.Fields)
            EXPECT_FALSE(field.Enabled) << field.Name;
    form.Model.EnterText("NameEdit", "new");
    // In read-only mode OK is refused as a whole, and the name typed above does not reach the
    // copy.
    EXPECT_FALSE(form.Model.Accept(focus));
    EXPECT_EQ(form.Copy.Name, "old");
    form.Model.SetReadOnly(false);
    EXPECT_TRUE(form.Model.Field("NameEdit").Enabled);
    // FlagBox is still ticked, so leaving read-only mode brings back the state given by the rule
    // instead of enabling everything.
    EXPECT_FALSE(period.Enabled); // the rule still holds
}

TEST(FormModel, TheFormsOwnCheckAtOkCanRefuseAndNameTheField)
{
    TFormFixture form;
    int calls = 0;
    // Runs after the fields have passed, and can still refuse and choose the field to focus. The
    // counter shows whether it was reached.
    form.Model.OkCheck = [&](std::string& focus) {
        ++calls;
        focus = "ScaleEdit";
        return false;
    };
    std::string focus;
    EXPECT_FALSE(form.Model.Accept(focus));
    EXPECT_EQ(focus, "ScaleEdit");
    EXPECT_EQ(calls, 1);
    // A red field refuses before the form's check runs.
    form.Model.EnterText("PointsEdit", "300");
    // 300 is above the limit of 255, so the field itself refuses: focus names PointsEdit and the
    // counter stays at 1.
    EXPECT_FALSE(form.Model.Accept(focus));
    EXPECT_EQ(focus, "PointsEdit");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace quarn
