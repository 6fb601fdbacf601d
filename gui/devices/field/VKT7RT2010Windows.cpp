// The VKT-7 and RT-2010 frames and their tag editors.
#include "gui/devices/field/FieldFrames.h"

#include "drivers/field/rt2010/RT2010Device.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/Frames.h"
#include "gui/devices/field/CatalogueTagEditor.h"
#include "gui/devices/field/FieldFrameParts.h"

namespace quarn {

namespace {

// Name, the one-byte address, description and the poll switch.
template <class Device>
void AddDevicePage(TFormModel& form, Device& device)
{
    // The getter widens the ID to int64_t for the form and the setter narrows it back to uint8_t.
    // The bound has to stay UINT8_MAX to match that cast: a wider one would let 256 through and
    // store it as 0.
    OpenDevicePage(form, device,
                   CountField(
                       "IDEdit", "ID", UINT8_MAX, [&device] { return int64_t(device.ID()); },
                       [&device](int64_t value) { device.SetID(static_cast<uint8_t>(value)); }));
    form.Add(EnablePollField(device));
}

// A template, because the try count and delay are called on the concrete device class. Both frame
// builders call it last, as AddPage starts a new page and the fields added after it belong there.
template <class Device>
void AddLinkPages(TFormModel& form, Device& device)
{
    form.AddPage("Связь");
    form.Add(CustomField("ChannelsFrame", kChannelsGroup));
    form.Add(CountField(
        "TryCountEdit", "Макс. кол-во отказов", UINT32_MAX, [&device] { return int64_t(device.TryCount()); },
        [&device](int64_t value) { device.SetTryCount(static_cast<uint32_t>(value)); }));
    form.Add(CountField(
        "TryDelayEdit", "Ожидание после отказа, мс", UINT32_MAX, [&device] { return int64_t(device.TryDelay()); },
        [&device](int64_t value) { device.SetTryDelay(static_cast<uint32_t>(value)); }));
    AddMQTTBindPage(form);
}

void BuildVKT7Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    // The cast throws std::bad_cast for a device of another class. The field lambdas keep this
    // reference, so the device must outlive the form.
    auto& meter = dynamic_cast<TVKT7Device&>(device);
    AddDevicePage(form, meter);
    // The position in the list is cast straight to TVKTAddresType, so the order of the captions
    // must follow the values of that enum.
    form.Add(ChoiceField(
        "AddrTypeBox", "Пакеты", {"Простой", "FFFF перед пакетом", "Расширенный адрес"},
        [&meter] { return int64_t(meter.AddrType()); },
        [&meter](int64_t item) { meter.SetAddrType(static_cast<TVKTAddresType>(item)); }));
    TFormField extID = CountField(
        "ExtIDEdit", "Расш. ID", UINT8_MAX, [&meter] { return int64_t(meter.ExtID()); },
        [&meter](int64_t value) { meter.SetExtID(static_cast<uint8_t>(value)); });
    // Asks the form's current choice and not the meter, so the field follows the box while the
    // user edits. Comparing Index with vatExt relies on that value being the position of the
    // extended address item.
    extID.VisibleWhen = [&form] { return form.Field("AddrTypeBox").Index == vatExt; };
    form.Add(std::move(extID));
    AddLinkPages(form, meter);
}

void BuildRT2010Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& regulator = dynamic_cast<TRT2010Device&>(device);
    AddDevicePage(form, regulator);
    form.Add(CheckField("ReadTagsAfterWriteBox", "Опрашивать теги после записи",
                        [&regulator] { return regulator.PollAfterWrite(); },
                        [&regulator](bool value) { regulator.SetPollAfterWrite(value); }));
    AddLinkPages(form, regulator);
}

// ---- tag editors ----

// The editors take the row's settings without joining the working tag to
// the parameter's tag list: the working tag dies with the dialog, and the
// device binds its own tags when it starts.
void BuildVKT7TagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    TCatalogueEditorKind kind = InternalNameEditorKind<TVKT7Tag>("Настройки тега ВКТ-7");
    kind.Catalogue = [](const TDevice& device) { return MakeCatalogue(dynamic_cast<const TVKT7Device&>(device)); };
    BuildCatalogueTagEditor(kind, form, tag, context);
}

void BuildRT2010TagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    TCatalogueEditorKind kind = InternalNameEditorKind<TWAKETag>("RT2010TagForm");
    kind.Catalogue = [](const TDevice& device) { return MakeCatalogue(dynamic_cast<const TWAKEDevice&>(device)); };
    // Copies the settings of the table row into the tag. CatalogueRow may give null, and then the
    // tag stays as it was.
    kind.TakeFirstRow = [](TTag& t, const TCatalogueParam& param) {
        if (const TParam* row = CatalogueRow<TParam*>(param))
            dynamic_cast<TWAKETag&>(t).SetSettingsFromParam(*row);
    };
    kind.Scaling = true;
    BuildCatalogueTagEditor(kind, form, tag, context);
}

} // namespace

// Joins each device kind to its frame and tag editor. The NewTagEditor value given for a kind must
// be the one its editor is registered under below, or a new tag would not find its editor.
void RegisterVKT7RT2010Windows()
{
    RegisterKindWindows({.Kind = dtVKT7, .DialogCaption = "Настройка теплосчётчика ВКТ-7", .Frame = BuildVKT7Frame,
                         .NewTagEditor = TTagEditorKind::VKT7Tag, .ChooserCaption = "Теплосчётчик ВКТ-7",
                         .ChooserPlace = 41, .ColumnLayout = "vkt7"});
    RegisterKindWindows({.Kind = dtRT2010, .DialogCaption = "Настройка терморегулятора РТ2010",
                         .Frame = BuildRT2010Frame, .NewTagEditor = TTagEditorKind::RT2010Tag,
                         .ChooserCaption = "Терморегулятор РТ2010", .ChooserPlace = 42, .ColumnLayout = "rt2010"});
    RegisterTagEditor<TVKT7Tag>(TTagEditorKind::VKT7Tag, BuildVKT7TagEditor);
    // The RT-2010 editor is registered for TWAKETag, the same class its callbacks cast to.
    RegisterTagEditor<TWAKETag>(TTagEditorKind::RT2010Tag, BuildRT2010TagEditor);
}

} // namespace quarn
