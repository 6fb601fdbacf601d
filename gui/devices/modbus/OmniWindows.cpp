/*
 * Declares the device frames and tag editors of the Omni and PR6100 devices. In the Omni editor
 * the point number leads: OmniPointOf maps it to a data space and, outside the free points, to a
 * type, byte order and size, which are written to the tag as soon as an address is accepted. The
 * PR6100 editor works on a separate choice of group and parameter shared by its lambdas, and the
 * parameter's address reaches the tag only in the OK check. Both frames come from one template,
 * with two extra boxes for the Omni.
 */
#include "gui/devices/modbus/OmniWindows.h"

#include "drivers/modbus/enron/EnronDevice.h"
#include "drivers/modbus/enron/EnronTag.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "drivers/modbus/pr6100/ProstarTag.h"
#include "gui/devices/modbus/ModbusFrame.h"
#include "platform/Exception.h"
#include "platform/Formats.h"

#include <memory>

namespace quarn {

namespace {

// Both ends belong to the range.
bool Between(int value, int first, int last) { return value >= first && value <= last; }

// The settings both frames share; T is the device class with the tries.
template <class T>
void AddFrameFields(TFormModel& form, T& device, bool omni)
{
    OpenDevicePage(form, device, ModbusIDField(device));
    form.Add(EnablePollField(device, "EnableBlockCheckBox"));
    if (omni) {
        // This branch is compiled for both device classes, so the cast goes through TDevice and is
        // resolved at run time. It is reached only when omni is set, which BuildOmniFrame does for
        // a TEnronDevice.
        auto& enron = dynamic_cast<TEnronDevice&>(static_cast<TDevice&>(device));
        form.Add(CheckField("ModiconCheckBox", "Modicon совместимый", [&enron] { return enron.Modicon(); },
                            [&enron](bool value) { enron.SetModicon(value); }));
        form.Add(CheckField("WritePollBox", "Опрашивать теги после записи", [&device] { return device.PollAfterWrite(); },
                            [&device](bool value) { device.SetPollAfterWrite(value); }));
    }
    form.AddPage("Связь");
    AddModbusChannelFields(form, device, " Каналы связи ");
    form.Add(AllTagsBadField(device));
    // Taken at once; a negative count or delay means nothing to the driver.
    form.Add(OnChange(IntegerField("TryCountEdit", "Макс. кол-во отказов", 0, UINT32_MAX,
                                   [&device] { return int64_t(device.TryCount()); },
                                   [&device](int64_t value) { device.SetTryCount(static_cast<uint32_t>(value)); })));
    form.Add(OnChange(IntegerField("TryDelayEdit", "Ожидание после отказа, мс", 0, UINT32_MAX,
                                   [&device] { return int64_t(device.TryDelay()); },
                                   [&device](int64_t value) { device.SetTryDelay(static_cast<uint32_t>(value)); })));
    AddMQTTBindPage(form);
}

// A tag polled once has no period.
TFormField PeriodField(TFormModel& form, TTag& tag, const char* name, const char* caption, int index)
{
    // Index 0 is the period on the main channel and 1 the one on the reserve channel. The upper
    // limit matches uint32_t, so the cast back loses nothing.
    TFormField period = IntegerField(name, caption, 0, UINT32_MAX, [&tag, index] { return int64_t(tag.GetPeriod(index)); },
                                     [&tag, index](int64_t value) { tag.SetPeriod(index, static_cast<uint32_t>(value)); });
    // The state of the box on the form is asked, not the tag, so the period follows what the user
    // sees ticked.
    period.EnabledWhen = [&form] { return !form.Field("PollOnceCheckBox").Checked; };
    return period;
}

TFormField DescriptionField(TTag& tag, const char* name, const char* caption)
{
    return TextField(name, caption, [&tag] { return std::string(tag.Description()); },
                     [&tag](const std::string& text) { tag.SetDescription(text); });
}

// ---- the Omni tag editor ----

struct TOmniType {
    const char* Text;
    VARTYPE Type;
};
const TOmniType kOmniTypes[] = {{"Word", VT_UI2}, {"Float", VT_R4},   {"ShortInt", VT_I2}, {"Integer", VT_I4},
                                {"DWord", VT_UI4}, {"Bool", VT_BOOL}, {"DateTime", VT_DATE}, {"Double", VT_R8},
                                {"Int64", VT_I8},  {"String", VT_BSTR}};

// Only texts and flags are refused; a date passes, unlike in the editor of plain Modbus tags.
bool OmniCanScale(const TTag& tag) { return tag.vType() != VT_BSTR && tag.vType() != VT_BOOL; }

// The tag's point decides what the user may choose.
bool FreePoint(const TModbusRegister& tag, bool modicon)
{
    // A point outside all ranges counts as not free, so the fields that depend on this stay
    // disabled for it.
    const auto point = OmniPointOf(tag.Addr(), modicon);
    return point && point->Free;
}

// The checks run from cheap to full: the text must be a number, the number a used point, and the
// address must then parse for that point. An empty result means the text is accepted, and the tag
// is not changed in any case.
std::string OmniAddressError(const TModbusRegister& tag, const std::string& text, bool modicon)
{
    const auto point = OmniPointText(text);
    if (!point)
        return "'" + text + "' is not a valid integer value";
    const auto meaning = OmniPointOf(*point, modicon);
    if (!meaning)
        return "Неиспользуемый адрес!";
    TModbusRegister probe;
    // The probe takes the type the point dictates, because that is the type the tag would get. A
    // free point dictates none, so the tag's present type is used.
    probe.SetvType(meaning->Type.value_or(tag.vType()));
    probe.SetSpaceType(meaning->Space);
    try {
        probe.StringToAddr(text, false);
        return {};
    } catch (const Exception& error) {
        return error.what();
    }
}

void TakeOmniAddress(TModbusRegister& tag, const std::string& text, bool modicon)
{
    // Both optionals are read without a test, so the text must already have passed
    // OmniAddressError with the same modicon value.
    const TOmniPoint point = *OmniPointOf(*OmniPointText(text), modicon);
    // Type and space are set before the address is parsed, as in the check. Entering 4001 makes
    // the tag a VT_BSTR in msRHR with order mf_01 and 4 registers; entering 1001 sets VT_BOOL and
    // msRC but leaves order and size alone.
    if (point.Type)
        tag.SetvType(*point.Type);
    tag.SetSpaceType(point.Space);
    if (point.Format)
        tag.SetDataFormat(*point.Format);
    if (point.Regs)
        tag.SetRegsCount(*point.Regs);
    tag.StringToAddr(text, false);
    // This editor has no field for a write address, so writes go to the point that is read.
    tag.SetWriteAddr(tag.Addr());
    tag.SetWriteBitAddr(tag.BitAddr());
}

// ---- the PR6100 tag editor ----

// What the editor has chosen; the tag takes the parameter at OK.
struct TProstarChoice {
    std::string Group;
    // Points at a parameter handed out by the device and is not owned here. It is null when the
    // chosen group lists no parameters.
    const TProstarParam* Param = nullptr;
    std::vector<const TProstarParam*> Listed; // the parameters of the group, by item
};

// Group must be set before the call. Items and Listed are filled in step, so an item number finds
// its parameter; Param is left alone and may point outside the new list until the caller sets it.
void ListGroupParams(TFormModel& form, const TProstarPR6100& device, TProstarChoice& choice)
{
    TFormField& params = form.Field("ParamsBox");
    params.Items.clear();
    choice.Listed.clear();
    for (const auto& [text, param] : device.GetParamsList(choice.Group)) {
        params.Items.push_back(text);
        choice.Listed.push_back(param);
    }
}

// The parameter shown: its description, and its access when read-only.
void ShowParam(TFormModel& form, const TTag& tag, TProstarChoice& choice)
{
    TFormField& params = form.Field("ParamsBox");
    // The parameter is found by pointer, not by text. If it is not in the list, the index stays -1
    // and the hint becomes empty.
    params.Index = -1;
    for (size_t i = 0; i < choice.Listed.size(); ++i)
        if (choice.Listed[i] == choice.Param)
            params.Index = static_cast<int>(i);
    params.CurrentHint = params.Index >= 0 ? params.Items[static_cast<size_t>(params.Index)] : std::string();
    if (choice.Param)
        form.Field("DescrMemo").Text = choice.Param->Description;
    TFormField& access = form.Field("AccessBox");
    // This changes only what the box shows; the tag's access for a read-only parameter is set in
    // the OK check.
    access.Index = choice.Param && choice.Param->ReadOnly ? 1 : static_cast<int>(tag.AccessType());
    form.Refresh();
}

} // namespace

std::optional<int> OmniPointText(const std::string& text)
{
    // Without a dot, substr(0, npos) takes the whole text. "1005.3" gives 1005: the part after the
    // dot must be a number but is not returned, while "1005." followed by letters is refused.
    const size_t dot = text.find('.');
    int64_t point = 0;
    int64_t bit = 0;
    if (!TryStrToInt64(text.substr(0, dot), point))
        return std::nullopt;
    if (dot != std::string::npos && !TryStrToInt64(text.substr(dot + 1), bit))
        return std::nullopt;
    // The number is parsed as 64 bits, so 70000 is turned away here before it is narrowed to int.
    if (point < 0 || point > 65535)
        return std::nullopt;
    return static_cast<int>(point);
}

std::optional<TOmniPoint> OmniPointOf(int point, bool modicon)
{
    // Free points set no type, order or size. Without Modicon mode only three stretches of 126
    // points are used: 150 is free with the mode on and unused with it off.
    if (Between(point, 1, 600)) {
        if (!modicon && !Between(point, 1, 126) && !Between(point, 201, 326) && !Between(point, 401, 526))
            return std::nullopt;
        TOmniPoint free;
        free.Free = true;
        return free;
    }
    struct TRange {
        int First, Last;
        VARTYPE Type;
        TModbusSpaceType Space;
        std::optional<TModbusFormat> Format;
        std::optional<int> Regs;
    };
    // The ranges do not overlap, so their order does not affect the result. The gaps are meant to
    // find nothing: 4995 lies between 4992 and 5001 and gives nullopt. An empty format or size
    // tells TakeOmniAddress to keep what the tag has.
    static const TRange ranges[] = {
        {1001, 3000, VT_BOOL, msRC, std::nullopt, std::nullopt},
        {3001, 4000, VT_UI2, msRHR, mf_10, std::nullopt},
        {4001, 4992, VT_BSTR, msRHR, mf_01, 4},
        {5001, 5999, VT_UI4, msRHR, mf_3210, std::nullopt},
        {6001, 8999, VT_R4, msRHR, mf_1032, std::nullopt},
        {13001, 14000, VT_UI2, msRHR, mf_10, std::nullopt},
        {14001, 14499, VT_BSTR, msRHR, mf_01, 8},
        {15001, 16999, VT_UI4, msRHR, mf_3210, std::nullopt},
        {17001, 18999, VT_R4, msRHR, mf_1032, std::nullopt},
    };
    for (const TRange& range : ranges)
        if (Between(point, range.First, range.Last))
            return TOmniPoint{false, range.Type, range.Space, range.Format, range.Regs};
    return std::nullopt;
}

void BuildOmniFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    // Throws std::bad_cast for a device of another class, before any field is added.
    AddFrameFields(form, dynamic_cast<TEnronDevice&>(device), true);
}

void BuildPR6100Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    AddFrameFields(form, dynamic_cast<TProstarPR6100&>(device), false);
}

void BuildOmniTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    auto& reg = dynamic_cast<TModbusRegister&>(tag);
    // The pointer form of the cast accepts a context without an Enron device; the mode then counts
    // as off. The flag is read once and captured by value, so the open editor keeps the mode it
    // started with.
    const auto* enron = dynamic_cast<const TEnronDevice*>(context.Device);
    const bool modicon = enron && enron->Modicon();
    // A new tag starts at point 1.
    form.AddLoadStep([&reg] {
        // Point 0 belongs to no range, so the address check would refuse the very value the field
        // shows.
        if (reg.Addr() == 0) {
            reg.SetAddr(1);
            reg.SetWriteAddr(1);
        }
        if (!OmniCanScale(reg))
            reg.SetEnableScale(false);
    });
    form.AddPage("Настройки тега");
    form.Add(OnChange(TagNameField(tag)));
    TFormField address = OnChange(TextField("TagAddressEdit", "Адрес", [&reg] { return reg.AddrToString(false); },
                                            [&reg, modicon](const std::string& text) { TakeOmniAddress(reg, text, modicon); }));
    address.Check = [&reg, modicon](const std::string& text) { return OmniAddressError(reg, text, modicon); };
    // A new address may have changed type and size too. After 3001, for instance, the tag is a
    // Word and the type box is disabled, since that point is not free; scaling is dropped first so
    // the reloaded box shows it.
    address.Changed = [&form, &reg, context] {
        if (!OmniCanScale(reg))
            reg.SetEnableScale(false);
        for (const char* name : {"TagDataTypeBox", "TagDataSizeEdit", "EnableSacelBox"})
            form.Reload(name);
        RefillMQTTTagPage(form, reg, context);
    };
    form.Add(std::move(address));
    form.Add(OnChange(AccessField(tag)));
    std::vector<std::string> items;
    std::vector<int64_t> values;
    for (const TOmniType& type : kOmniTypes) {
        items.push_back(type.Text);
        values.push_back(type.Type);
    }
    // The box works with VARTYPE values, not item numbers, so the getter returns the type itself.
    // A type missing from the table is shown as Word, and showing it does not change the tag.
    TFormField type = OnChange(ChoiceField(
        "TagDataTypeBox", "Тип данных", items,
        [&reg] {
            for (const TOmniType& known : kOmniTypes)
                if (known.Type == reg.vType())
                    return int64_t(known.Type);
            return int64_t(VT_UI2);
        },
        [&reg](int64_t value) { reg.SetvType(static_cast<VARTYPE>(value)); }));
    type.Values = values;
    type.EnabledWhen = [&reg, modicon] { return FreePoint(reg, modicon); };
    type.Changed = [&form, &reg, context] {
        // A change to Bool or String ends scaling before its box is reloaded.
        if (!OmniCanScale(reg))
            reg.SetEnableScale(false);
        for (const char* name : {"TagDataSizeEdit", "EnableSacelBox"})
            form.Reload(name);
        RefillMQTTTagPage(form, reg, context);
    };
    form.Add(std::move(type));
    TFormField size = OnChange(IntegerField("TagDataSizeEdit", "Размер в регистрах", 1, 125,
                                            [&reg] { return int64_t(reg.RegsCount()); },
                                            [&reg](int64_t value) { reg.SetRegsCount(static_cast<int>(value)); }));
    size.RangeMessage = "Размер строки должен быть от 1 до 125 регистров";
    // Only a text in the free points up to 426 has a size of its own.
    size.EnabledWhen = [&reg, modicon] {
        // A text at point 300 can be sized by hand, while one at 500 cannot, even though the point
        // is free. Texts from 4001 or 14001 on get their size from the range table.
        return reg.vType() == VT_BSTR && FreePoint(reg, modicon) && Between(reg.Addr(), 1, 426);
    };
    form.Add(std::move(size));
    form.Add(OnChange(PeriodField(form, tag, "TagPeriodEdit", "Период опроса, мс", 0)));
    form.Add(OnChange(PeriodField(form, tag, "ResTagPeriodEdit", "Период опроса рез. канала, мс", 1)));
    form.Add(OnChange(OPCUpdateField(tag)));
    form.Add(PollOnceField(tag));
    form.Add(OnChange(DescriptionField(tag, "TagDescriptionEdit", "Описание тега")));
    AddScalingPage(form, tag, "EnableSacelBox", [&tag] { return OmniCanScale(tag); });
    AddMQTTTagPage(form, tag, context);
}

void BuildProstarTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    // The parameter list comes from the device, so the editor refuses to open without one. The
    // lambdas keep this pointer, and the device must outlive the form.
    const auto* device = dynamic_cast<const TProstarPR6100*>(context.Device);
    if (!device)
        throw Exception("the PR6100 tag editor needs its device");
    auto& reg = dynamic_cast<TModbusRegister&>(tag);
    // Shared ownership keeps the choice alive in the lambdas after this function returns, with all
    // of them seeing the same state.
    auto choice = std::make_shared<TProstarChoice>();
    // The tag's parameter, or the first one for a new tag (whose description it takes).
    form.AddLoadStep([&form, &reg, device, choice] {
        // Null here means that no parameter has the tag's address. Keeping the address of the
        // result of GetParam relies on the device holding its parameters in place.
        choice->Param = device->FindParam(reg.Addr());
        if (!choice->Param) {
            choice->Param = &device->GetParam(0);
            reg.SetDescription(choice->Param->Description);
        }
        // The group must follow the parameter before the list is built, or the parameter would not
        // be found in it.
        choice->Group = choice->Param->GroupName;
        ListGroupParams(form, *device, *choice);
    });
    form.AddPage("Настройки тега");
    form.Add(TagNameField(tag));
    TFormField groups = ChoiceField(
        "GroupsBox", "Группы параметров", ProstarGroups(),
        [choice] {
            const auto& names = ProstarGroups();
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == choice->Group)
                    return int64_t(i);
            // A group name that is not listed is shown as the first group.
            return int64_t(0);
        },
        [choice](int64_t item) { choice->Group = ProstarGroups().at(static_cast<size_t>(item)); });
    groups.Take = TTakeMode::OnChange;
    groups.Changed = [&form, &tag, device, choice] {
        // The list is rebuilt first, then its first parameter chosen, and ShowParam last, because
        // it searches the new list for that parameter. An empty group leaves no parameter and no
        // selected item.
        ListGroupParams(form, *device, *choice);
        choice->Param = choice->Listed.empty() ? nullptr : choice->Listed.front();
        form.Field("GroupsBox").CurrentHint = choice->Group;
        ShowParam(form, tag, *choice);
    };
    form.Add(std::move(groups));
    TFormField params = ChoiceField("ParamsBox", "Параметр", {},
                                    [choice] {
                                        for (size_t i = 0; i < choice->Listed.size(); ++i)
                                            if (choice->Listed[i] == choice->Param)
                                                return int64_t(i);
                                        return int64_t(-1);
                                    },
                                    [choice](int64_t item) {
                                        // An item outside the list, such as -1 for no selection,
                                        // leaves the earlier parameter in place.
                                        if (item >= 0 && item < static_cast<int64_t>(choice->Listed.size()))
                                            choice->Param = choice->Listed[static_cast<size_t>(item)];
                                    });
    params.Take = TTakeMode::OnChange;
    params.Changed = [&form, &tag, choice] { ShowParam(form, tag, *choice); };
    form.Add(std::move(params));
    form.Add(PeriodField(form, tag, "PeriodEdit", "Период опроса, мс", 0));
    form.Add(PeriodField(form, tag, "ResPeriodEdit", "Период опроса по рез. каналу, мс", 1));
    TFormField access = AccessField(tag);
    // The getter of the common access field is replaced so that a read-only parameter shows as
    // read whatever the tag stores. The box is also disabled when no parameter is chosen.
    access.GetInt = [&tag, choice] {
        return int64_t(choice->Param && choice->Param->ReadOnly ? atRead : tag.AccessType());
    };
    access.EnabledWhen = [choice] { return choice->Param && !choice->Param->ReadOnly; };
    form.Add(std::move(access));
    form.Add(OPCUpdateField(tag));
    form.Add(PollOnceField(tag));
    form.Add(DescriptionField(tag, "DescrMemo", "Описание"));
    AddScalingPage(form, tag, "EnableScaleBox", [] { return true; });
    AddMQTTTagPage(form, tag, context);
    // The check already on the form is captured before it is replaced, and it runs first; if it
    // refuses, the address and access are left unchanged. Until this point the chosen parameter
    // lives only in the shared choice.
    form.OkCheck = [&reg, choice, previous = form.OkCheck](std::string& focus) {
        if (previous && !previous(focus))
            return false;
        if (choice->Param)
            reg.SetAddr(choice->Param->Addr);
        // The disabled access box is not taken: a read-only parameter is read.
        if (choice->Param && choice->Param->ReadOnly)
            reg.SetAccessType(atRead);
        // Copied after the address is set, so that the write address is that of the chosen
        // parameter and not the earlier one.
        reg.SetWriteAddr(reg.Addr());
        return true;
    };
}

} // namespace quarn
