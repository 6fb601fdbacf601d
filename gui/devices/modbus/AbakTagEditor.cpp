/*
 * Edits one tag of the controller: its binding to a parameter of the device's base, its access,
 * polling and scaling. A typed name is kept in a shared string and only coloured and hinted until
 * OkCheck looks it up and binds or unbinds the tag. The picker button binds the tag directly and
 * then updates the same string. The load step and the picker also switch scaling off when the
 * tag's type cannot be scaled.
 */
#include "drivers/modbus/abak/AbakDevice.h"
#include "gui/devices/modbus/AbakFrame.h"
#include "gui/devices/modbus/AbakPickerPort.h"

#include <memory>

namespace quarn {

namespace {

// Dates, texts and flags are never scaled.
bool CanScale(const TTag& tag) { return tag.vType() != VT_DATE && tag.vType() != VT_BSTR && tag.vType() != VT_BOOL; }

// Null when the context's device is not a TAbakDevice or has no base; name lookups then find
// nothing and the picker gets a null base.
const TXParams* BaseOf(const TEditContext& context)
{
    const auto* device = dynamic_cast<const TAbakDevice*>(context.Device);
    return device ? device->XParams() : nullptr;
}

} // namespace

void BuildAbakTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    auto& abak = dynamic_cast<TAbakTag&>(tag);
    const TXParams* base = BaseOf(context);
    // The name typed, bound to a parameter only at OK.
    auto typed = std::make_shared<std::string>();
    form.AddLoadStep([&abak, typed, base] {
        *typed = abak.AbakTagname();
        // Only an unbound tag is tried again. Scaling is checked afterwards, since a newly bound
        // tag may have another type.
        if (!abak.Param() && base)
            abak.Rebind(base);
        if (!CanScale(abak))
            abak.SetEnableScale(false);
    });
    form.AddPage("Настройки тега");
    form.Add(TagNameField(tag));
    // A name the base lacks is shown red but does not stop OK: the tag then
    // stays without a parameter.
    TFormField name = TextField("AbakTagTagEdit", "Тег ИВК Абак+", [&abak] { return abak.AbakTagname(); },
                                [typed](const std::string& text) { *typed = text; });
    name.Take = TTakeMode::OnChange;
    name.Changed = [&form, base, typed] {
        TFormField& field = form.Field("AbakTagTagEdit");
        const TXParam* param = base ? base->GetParam(*typed) : nullptr;
        field.Red = !param;
        field.CurrentHint = param ? param->Name() : "Указанного параметра нет в базе!";
    };
    form.Add(std::move(name));
    // "...": one parameter from the picker binds the tag at once.
    TFormField dots = ButtonField("SelectTagButton", "...", [&form, &abak, base, typed] {
        TAbakTagsPicker picker(base, TAbakPickMode::Single);
        if (!AskAbakPicker(picker) || picker.ParamsList().empty())
            return;
        TXParam* param = picker.ParamsList().front();
        // The typed name must follow the new binding, or OK would look up the old name and undo
        // the choice.
        abak.SetParam(param);
        *typed = param->Tag();
        form.Reload("AbakTagTagEdit");
        TFormField& field = form.Field("AbakTagTagEdit");
        field.Red = false;
        field.CurrentHint = param->Name();
        if (!CanScale(abak)) {
            abak.SetEnableScale(false);
            form.Reload("EnableScaleBox");
        }
        form.Refresh();
    });
    dots.Beside = true;
    form.Add(std::move(dots));
    TFormField access = AccessField(tag);
    access.EnabledWhen = [&abak] { return abak.Param() && !abak.Param()->ReadOnly(); };
    form.Add(std::move(access));
    form.Add(OPCUpdateField(tag));
    form.Add(PollOnceField(tag));
    form.Add(TextField("TagDescriptionEdit", "Описание тега", [&tag] { return std::string(tag.Description()); },
                       [&tag](const std::string& text) { tag.SetDescription(text); }));
    AddScalingPage(form, tag, "EnableScaleBox", [&tag] { return CanScale(tag); });
    AddMQTTTagPage(form, tag, context);
    form.OkCheck = [&abak, base, typed](std::string&) {
        // Looked up afresh, as the text may have changed since the last binding.
        if (TXParam* param = base ? base->GetParam(*typed) : nullptr)
            abak.SetParam(param);
        else
            abak.SetAbakTagname(*typed); // unbound
        return true;
    };
}

} // namespace quarn
