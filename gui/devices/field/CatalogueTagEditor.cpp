/*
 * Builds a tag editor in which the user picks a group and then a row of the device's parameter
 * table. One shared choice object holds the table, the group and the row, and the form's lambdas
 * all work on it. A load step fetches the table and finds the tag's row; the two lists then move
 * the choice and refresh the dependent fields. The row is bound to the tag at OK, followed by
 * access, correction and scaling, which depend on it.
 */
#include "gui/devices/field/CatalogueTagEditor.h"

#include "engine/Tag.h"
#include "gui/devices/field/FieldFrameParts.h"
#include "gui/devices/field/ScalePage.h"
#include "platform/Formats.h"

#include <algorithm>
#include <memory>

namespace quarn {

namespace {

// The editor's choice: a group of the table and one of its rows.
struct TCatalogueChoice {
    // Param is a row of this table, so whoever replaces the table must set Param again, as the
    // load step does.
    TParamCatalogue Catalogue;
    std::string Group;
    const TCatalogueParam* Param = nullptr;

    // Rows and RowNames share one order, so an item number of the parameter list is also an index
    // into Rows.
    std::vector<const TCatalogueParam*> Rows() const { return Catalogue.ParamsOf(Group); }
    std::vector<std::string> RowNames() const
    {
        std::vector<std::string> names;
        for (const TCatalogueParam* row : Rows())
            names.push_back(row->Name);
        return names;
    }
};

// Having no chosen row counts as not scalable.
bool CanScale(const TCatalogueChoice& choice) { return choice.Param && choice.Param->Scale; }

// A correction offset in the row's type: a "." number for reals, a whole number else.
std::string CorrectionError(const std::string& text, VARTYPE type)
{
    // An empty result means the text is acceptable. For a VT_R4 row "1.5" is read as a real
    // number, while for a VT_I4 row it has to pass as an integer.
    if (type == VT_R4 || type == VT_R8) {
        double value = 0;
        return TFormModel::ParseNumber(text, value);
    }
    // A default field supplies the settings that ParseInteger expects; the row adds no range of
    // its own.
    TFormField whole;
    int64_t value = 0;
    return TFormModel::ParseInteger(whole, text, value);
}

Variant CorrectionValue(const std::string& text, VARTYPE type)
{
    // Splits the types exactly as CorrectionError does, so a text that passed the check is read
    // here by the same parser. The two must be changed together. The parser's message is dropped,
    // as there is nobody left to show it to.
    if (type == VT_R4 || type == VT_R8) {
        double value = 0;
        TFormModel::ParseNumber(text, value);
        return Variant(value);
    }
    TFormField whole;
    int64_t value = 0;
    TFormModel::ParseInteger(whole, text, value);
    return Variant(value);
}

// What the rows below the parameter list show for the chosen row.
void ShowParam(TFormModel& form, TCatalogueChoice& choice, const TCatalogueEditorKind& kind)
{
    // With no row the fields keep what they show. Otherwise a writable row starts at access item
    // 0, a write-only one at 2 and the rest at 1; the access list is searched for because some
    // kinds leave it out.
    if (!choice.Param)
        return;
    // A row that is not writable shows its own access: read only, or write only.
    if (TFormField* access = form.Find("AccessBox"))
        access->Index = choice.Param->Writable ? 0 : choice.Param->Access == atWrite ? 2 : 1;
    form.Field("DescrMemo").Text = choice.Param->Description;
    form.Field("ParamsBox").CurrentHint = choice.Param->Name;
    form.Refresh();
    // Unticks scaling when the new row doesn't allow it, so a tick made for the previous row isn't
    // carried over.
    if (kind.Scaling && !CanScale(choice))
        form.SetChecked("EnableScaleBox", false);
}

} // namespace

void BuildCatalogueTagEditor(const TCatalogueEditorKind& kind, TFormModel& form, TTag& tag,
                             const TEditContext& context)
{
    // Shared ownership keeps the choice alive after this function returns, and a change made by
    // one lambda is seen by all the others.
    auto choice = std::make_shared<TCatalogueChoice>();
    TDevice* device = context.Device;
    form.Caption = kind.Caption;
    // The table as the device has it now, and the tag's row in it.
    form.AddLoadStep([&form, &tag, kind, choice, device] {
        // Without a device the table stays empty, and the checks for a missing row below cover
        // that case.
        if (device)
            choice->Catalogue = kind.Catalogue(*device);
        const TCatalogueBinding binding =
            BindToCatalogue(choice->Catalogue, kind.InternalName(tag), std::string(tag.Description()));
        choice->Param = binding.Param;
        // A row that is present but not found is a substitute for a tag that names none. Its
        // settings and description then go into the tag, so the tag agrees with what the lists
        // show. A tag that was found keeps its own description.
        if (binding.Param && !binding.Found) {
            if (kind.TakeFirstRow)
                kind.TakeFirstRow(tag, *binding.Param);
            tag.SetDescription(binding.Description);
        }
        choice->Group = binding.Param ? binding.Param->Group : std::string();
        // Both lists are declared without items and get them here, once the table and the group
        // are known.
        form.Field("GroupsBox").Items = choice->Catalogue.Groups();
        form.Field("ParamsBox").Items = choice->RowNames();
    });

    form.AddPage("Настройки тега");
    form.Add(TagNameField(tag));
    TFormField groups = OnChange(ChoiceField(
        "GroupsBox", "Группа параметров", {},
        [choice] {
            // A group that isn't in the table gives -1, so nothing is selected.
            const auto& all = choice->Catalogue.Groups();
            const auto found = std::find(all.begin(), all.end(), choice->Group);
            return int64_t(found == all.end() ? -1 : found - all.begin());
        },
        [&form, choice, kind](int64_t index) {
            // An index outside the table throws here instead of reading past its end.
            choice->Group = choice->Catalogue.Groups().at(static_cast<size_t>(index));
            const auto rows = choice->Rows();
            // A new group starts at its first row, since the old row belongs to another group. An
            // empty group leaves no row and an index of -1.
            choice->Param = rows.empty() ? nullptr : rows.front();
            TFormField& params = form.Field("ParamsBox");
            params.Items = choice->RowNames();
            params.Index = rows.empty() ? -1 : 0;
            form.Field("GroupsBox").CurrentHint = choice->Group;
            ShowParam(form, *choice, kind);
        }));
    form.Add(std::move(groups));
    TFormField params = OnChange(ChoiceField(
        "ParamsBox", "Параметр", {},
        [choice] {
            const auto rows = choice->Rows();
            const auto found = std::find(rows.begin(), rows.end(), choice->Param);
            return int64_t(found == rows.end() ? -1 : found - rows.begin());
        },
        [&form, choice, kind](int64_t index) {
            // The index counts within the current group, not the whole table.
            choice->Param = choice->Rows().at(static_cast<size_t>(index));
            ShowParam(form, *choice, kind);
        }));
    form.Add(std::move(params));
    // The access is set at OK, after the row's own.
    TFormField access = AccessField(tag);
    // Does nothing on purpose: binding the row also sets access, so a value stored earlier could
    // be overwritten.
    access.SetInt = [](int64_t) {};
    access.EnabledWhen = [choice] { return choice->Param && choice->Param->Writable; };
    if (kind.AccessList)
        form.Add(std::move(access));
    if (kind.CorrectionText) {
        // The setter is empty because the correction is stored at OK, when the row and its type
        // are final.
        TFormField correction = TextField(
            "CorrectValueEdit", "Корректировка", [&tag, kind] { return kind.CorrectionText(tag); },
            [](const std::string&) {});
        correction.VisibleWhen = [choice] { return choice->Param && choice->Param->Correction; };
        // Read in the row's type, which the tag takes at OK.
        correction.Check = [choice](const std::string& text) {
            return choice->Param ? CorrectionError(text, choice->Param->Type) : std::string();
        };
        form.Add(std::move(correction));
    }
    // The box is added further down; that works because it is looked up when the condition is
    // asked, not when it is declared.
    const auto periodsEnabled = [&form] { return !form.Field("PollOnceCheckBox").Checked; };
    // The upper limit of UINT32_MAX keeps the cast to uint32_t lossless. Period 0 is the main
    // channel's and period 1 the reserve channel's.
    TFormField period = CountField("PeriodEdit", "Период опроса, мс", UINT32_MAX,
                                   [&tag] { return int64_t(tag.GetPeriod(0)); },
                                   [&tag](int64_t value) { tag.SetPeriod(0, static_cast<uint32_t>(value)); });
    period.EnabledWhen = periodsEnabled;
    form.Add(std::move(period));
    TFormField reserve = CountField("ResPeriodEdit", "Период опроса по рез. каналу, мс", UINT32_MAX,
                                    [&tag] { return int64_t(tag.GetPeriod(1)); },
                                    [&tag](int64_t value) { tag.SetPeriod(1, static_cast<uint32_t>(value)); });
    reserve.EnabledWhen = periodsEnabled;
    form.Add(std::move(reserve));
    form.Add(OPCUpdateField(tag));
    form.Add(PollOnceField(tag));
    form.Add(TextField("DescrMemo", "Описание", [&tag] { return std::string(tag.Description()); },
                       [&tag](const std::string& text) { tag.SetDescription(text); }));
    if (kind.Scaling)
        AddScalePage(form, tag, [choice] { return CanScale(*choice); });
    AddMQTTTagPage(form, tag, context);

    form.OkCheck = [&form, &tag, choice, kind](std::string&) {
        const TCatalogueParam* param = choice->Param;
        // With no row chosen, OK still succeeds and the tag keeps the binding it had.
        if (!param)
            return true;
        // Comes first because binding sets the type and the read-only state; access and correction
        // are then laid over it.
        kind.Bind(tag, *param);
        const TFormField* accessBox = form.Find("AccessBox");
        // The user's choice counts for a writable row with an item selected. A row that isn't
        // writable takes its own access, and so does one whose form has no access list.
        tag.SetAccessType(param->Writable && accessBox && accessBox->Index >= 0
                              ? static_cast<TTagAccessType>(accessBox->Index)
                              : param->Access);
        // Reads the correction field, so a kind that has SetCorrection must have CorrectionText as
        // well, or that field won't exist.
        if (kind.SetCorrection && param->Correction)
            kind.SetCorrection(tag, CorrectionValue(form.Field("CorrectValueEdit").Text, param->Type));
        // Clears the flags on the tag too, so a row that can't be scaled never leaves with scaling
        // or limits on.
        if (kind.Scaling && !param->Scale) {
            tag.SetEnableScale(false);
            tag.SetEnableBounds(false);
        }
        return true;
    };
}

} // namespace quarn
