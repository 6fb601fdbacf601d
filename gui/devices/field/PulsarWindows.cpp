// The Pulsar frames (the pulse counter, the V4 and SANEXT heat meters, the
// counter over Modbus) and their two tag editors.
#include "gui/devices/field/FieldFrames.h"

#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "engine/channels/Channel.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/Frames.h"
#include "gui/devices/field/CatalogueTagEditor.h"
#include "gui/devices/field/FieldFrameParts.h"

namespace quarn {

namespace {

// The device's own tries ("Связь" below the channel group).
template <class Device>
void AddTryFields(TFormModel& form, Device& device, int64_t min)
{
    // Only the sign of min matters: above zero the field refuses 0, otherwise it accepts it. Min
    // is not passed on as a bound. The accessors are auto parameters because each lambda has a
    // type of its own.
    const auto field = [min](const char* name, const char* caption, auto get, auto set) {
        return min > 0 ? PositiveCountField(name, caption, UINT32_MAX, get, set)
                       : CountField(name, caption, UINT32_MAX, get, set);
    };
    form.Add(field(
        "TryCountEdit", "Макс. кол-во отказов", [&device] { return int64_t(device.TryCount()); },
        [&device](int64_t value) { device.SetTryCount(static_cast<uint32_t>(value)); }));
    form.Add(field(
        "TryDelayEdit", "Ожидание после отказа, мс", [&device] { return int64_t(device.TryDelay()); },
        [&device](int64_t value) { device.SetTryDelay(static_cast<uint32_t>(value)); }));
}

// The serial number fills the whole 32 bits, so the field's maximum is UINT32_MAX and the cast
// loses nothing.
TFormField SerialNumberField(TPulsarDevice& device)
{
    return CountField(
        "IDEdit", "Серийный номер", UINT32_MAX, [&device] { return int64_t(device.ID()); },
        [&device](int64_t value) { device.SetID(static_cast<uint32_t>(value)); });
}

void AddPulsarLinkPage(TFormModel& form, TPulsarDevice& device)
{
    form.AddPage("Связь");
    form.Add(CustomField("ChannelsFrame", kChannelsGroup));
    // A minimum of 0 lets both tries settings be zero here, unlike the Modbus frame, which passes
    // 1.
    AddTryFields(form, device, 0);
    AddMQTTBindPage(form);
}

void BuildPulsarFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    // This builder serves two registered kinds, so it casts to the common base and may use only
    // what TPulsarDevice offers.
    auto& pulsar = dynamic_cast<TPulsarDevice&>(device);
    OpenDevicePage(form, device, SerialNumberField(pulsar));
    form.Add(EnablePollField(device));
    AddPulsarLinkPage(form, pulsar);
}

void BuildPulsarCounterFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    // Throws std::bad_cast for any other class, so this frame may be registered only for the pulse
    // counter's kind.
    auto& counter = dynamic_cast<TPulsarPulseCounter&>(device);
    OpenDevicePage(form, device, SerialNumberField(counter));
    form.Add(EnablePollField(device));
    // The table and tags follow the channel count when the copy is taken back.
    form.Add(RadioField(
        "ChannelsCountGroup", "", {"2 канала", "6 каналов", "10 каналов", "16 каналов"},
        {"Channel2RadioButton", "Channel6RadioButton", "Channel10RadioButton", "Channel16RadioButton"},
        {2, 6, 10, 16}, [&counter] { return int64_t(counter.CounterType()); },
        [&counter](int64_t value) { counter.SetCounterType(static_cast<uint8_t>(value)); }));
    // A count none of the buttons shows is taken as 16.
    form.OkCheck = [&form, &counter](std::string&) {
        // A negative index means that no button is on, which happens when the stored count is not
        // among the field's values: a count of 12 matches none of 2, 6, 10 and 16.
        if (form.Field("ChannelsCountGroup").Index < 0)
            counter.SetCounterType(16);
        // The check only adjusts the count; it leaves the message untouched and returns true in
        // both cases, so it never holds OK back.
        return true;
    };
    AddPulsarLinkPage(form, counter);
}

// "RTU через TCP" of a channel: only for a chosen channel that is not serial.
TFormField RTUOverIPField(TPulsarModbusCounter& counter, const char* name, int index)
{
    // The index ties the box to one channel: the same number selects the flag to read and write
    // and the channel that decides whether the box is visible.
    TFormField field = CheckField(
        name, "RTU через TCP", [&counter, index] { return counter.RTUOverIP(index); },
        [&counter, index](bool value) { counter.SetRTUOverIP(index, value); });
    field.Group = kChannelsGroup;
    field.VisibleWhen = [&counter, index] {
        // The channel is fetched at each evaluation, so a newly chosen one counts at the next
        // check. A null pointer means no channel is chosen, and the box is hidden.
        const TChannel* channel = counter.GetChannel(index);
        return channel && channel->ChannelType() != ctSerial;
    };
    return field;
}

void BuildPulsarModbusFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    // This counter is not handled through TPulsarDevice as the other frames are, so the page is
    // built here without SerialNumberField and AddPulsarLinkPage.
    auto& counter = dynamic_cast<TPulsarModbusCounter&>(device);
    // The counter's one-byte unit id; 0 is the broadcast no counter answers.
    TFormField id = IntegerField(
        "IDEdit", "Modbus ID", 1, UINT8_MAX, [&counter] { return int64_t(counter.ID()); },
        [&counter](int64_t value) { counter.SetID(static_cast<uint8_t>(value)); });
    OpenDevicePage(form, device, std::move(id));
    form.Add(EnablePollField(device));
    // The getter turns any type other than pmtCH16 into pmtCH10, so one of the two buttons is
    // always on and no OkCheck is needed, as it is in the pulse counter's frame.
    form.Add(RadioField(
        "ChannelsCountGroup", "", {"10 каналов", "16 каналов"}, {"Channel10RadioButton", "Channel16RadioButton"},
        {pmtCH10, pmtCH16}, [&counter] { return int64_t(counter.CounterType() == pmtCH16 ? pmtCH16 : pmtCH10); },
        [&counter](int64_t value) { counter.SetCounterType(static_cast<TPulsarModbusType>(value)); }));
    form.AddPage("Связь");
    form.Add(CustomField("ChannelsFrame", kChannelsGroup));
    // Index 0 is the main channel and index 1 the reserve one; the two boxes appear independently
    // of each other.
    form.Add(RTUOverIPField(counter, "RTUOverIPCheckBox", 0));
    form.Add(RTUOverIPField(counter, "ResRTUOverIPCheckBox", 1));
    // Modbus allows at most 125 registers in one read request, which sets the upper bound; a block
    // needs at least one register.
    TFormField regs = IntegerField(
        "RegsCountEdit", "Размер блока в регистрах", 1, 125, [&counter] { return int64_t(counter.MaxRegsCount()); },
        [&counter](int64_t value) { counter.SetMaxRegsCount(static_cast<uint32_t>(value)); });
    regs.BelowMessage = "Параметр не может быть меньше 0!";
    regs.RangeMessage = "Параметр не может быть больше 125!";
    regs.Group = kChannelsGroup;
    form.Add(std::move(regs));
    // With a minimum of 1, both the try count and the delay refuse zero.
    AddTryFields(form, counter, 1);
    AddMQTTBindPage(form);
}

// ---- tag editors ----

void BuildPulsarTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    // The helper supplies the parts that go by internal name; the catalogue and the correction
    // accessors are added below. They capture nothing, so they depend on no local of this
    // function.
    TCatalogueEditorKind kind = InternalNameEditorKind<TPulsarTag>("Настройки тега Пульсар");
    // The const reference cast throws if the tag's device is not a TPulsarDevice, so this editor
    // suits only tags of that family.
    kind.Catalogue = [](const TDevice& device) { return MakeCatalogue(dynamic_cast<const TPulsarDevice&>(device)); };
    kind.CorrectionText = [](const TTag& t) {
        // Reading the correction as text may throw. The editor then shows "0" and still opens; a
        // failed cast to TPulsarTag ends in the same place, since std::bad_cast derives from
        // std::exception.
        try {
            return dynamic_cast<const TPulsarTag&>(t).CorrectValueAsString();
        } catch (const std::exception&) {
            return std::string("0");
        }
    };
    kind.SetCorrection = [](TTag& t, const Variant& value) { dynamic_cast<TPulsarTag&>(t).SetCorrectValue(value); };
    BuildCatalogueTagEditor(kind, form, tag, context);
}

void BuildModbusPulsarTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    // Starts from an empty kind and sets its members by hand; no correction accessors are assigned
    // for these tags.
    TCatalogueEditorKind kind;
    kind.Caption = "Настройки тега Пульсар";
    kind.Catalogue = [](const TDevice& device) {
        return MakeCatalogue(dynamic_cast<const TPulsarModbusCounter&>(device));
    };
    kind.InternalName = [](const TTag& t) { return dynamic_cast<const TPulsarModbusTag&>(t).InternalName(); };
    // Points the tag at the chosen catalogue entry. When CatalogueRow gives null, nothing is bound
    // and the tag keeps the parameter it had.
    kind.Bind = [](TTag& t, const TCatalogueParam& param) {
        if (const auto* row = CatalogueRow<const TPulsarModbusParam*>(param))
            dynamic_cast<TPulsarModbusTag&>(t).BindParam(*row);
    };
    BuildCatalogueTagEditor(kind, form, tag, context);
}

} // namespace

void RegisterPulsarWindows()
{
    // The three kinds other than the Modbus counter name the same tag editor, PulsarTag, and the
    // Modbus counter has its own. Each editor named in these entries is registered at the end of
    // this function.
    RegisterKindWindows({.Kind = dtPulsarPulseCounter, .DialogCaption = "Настройка счётчика импульсов Пульсар",
                         .Frame = BuildPulsarCounterFrame, .NewTagEditor = TTagEditorKind::PulsarTag,
                         .ColumnLayout = "pulsar"});
    RegisterKindWindows({.Kind = dtPulsarModbusCounter,
                         .DialogCaption = "Настройка счётчика импульсов Пульсар (Modbus)",
                         .Frame = BuildPulsarModbusFrame, .NewTagEditor = TTagEditorKind::PulsarModbusTag,
                         .ChooserCaption = "Счётчик импульсов Пульсар (Modbus)", .ChooserPlace = 38,
                         .ColumnLayout = "pulsarmodbus"});
    RegisterKindWindows({.Kind = dtPulsarV4, .DialogCaption = "Настройка теплосчётчика Пульсар V4",
                         .Frame = BuildPulsarFrame, .NewTagEditor = TTagEditorKind::PulsarTag,
                         .ChooserCaption = "Теплосчётчик Пульсар (V4)", .ChooserPlace = 39, .ColumnLayout = "pulsar"});
    RegisterKindWindows({.Kind = dtSANEXT, .DialogCaption = "Настройка теплосчётчика SANEXT mono RM",
                         .Frame = BuildPulsarFrame, .NewTagEditor = TTagEditorKind::PulsarTag,
                         .ChooserCaption = "Теплосчётчик SANEXT mono RM", .ChooserPlace = 40,
                         .ColumnLayout = "pulsar"});
    // Ties an editor kind to a tag class and a builder. The builder casts to that same class, so
    // the three must be changed together.
    RegisterTagEditor<TPulsarTag>(TTagEditorKind::PulsarTag, BuildPulsarTagEditor);
    RegisterTagEditor<TPulsarModbusTag>(TTagEditorKind::PulsarModbusTag, BuildModbusPulsarTagEditor);
}

} // namespace quarn
