/*
 * Builds form models for devices and their serial settings. Builders open a page and then add
 * fields whose getter and setter lambdas work straight on the given object. Fields that several
 * frames or tag editors share come from small functions, and the device frames put them together
 * in the order they are declared. The lambdas hold references, so the device, tag or settings must
 * outlive the form. A value reaches the object when the form model runs the setter; fields wrapped
 * in OnChange are taken at once, without waiting for OK.
 */
#include "gui/devices/Frames.h"

#include "engine/Device.h"
#include "engine/MQTTBrokersStore.h"
#include "engine/ServiceDevice.h"
#include "gui/devices/DeviceKinds.h"
#include "mqtt/MQTTDevice.h"

#include <algorithm>

namespace quarn {

std::string DeviceNameError(const std::string& name)
{
    // Only an empty name or a dot is refused: "Pump.1" gives the error, while "Pump 1" gives "",
    // which means no error.
    return name.empty() || name.find('.') != std::string::npos ? "Некорректное имя!" : "";
}

std::string TagNameError(const std::string& name)
{
    return name.empty() || name.find('.') != std::string::npos ? "Некорректное имя тега!" : "";
}

TFormField DeviceNameField(TDevice& device)
{
    // The placeholder is swapped in the getter only. The device keeps it as its name until the
    // setter runs with the text of the entry.
    TFormField field = TextField(
        "DeviceNameEdit", "Имя устройства",
        [&device] { return device.Name() == kPlaceholderDeviceName ? std::string(kNewDeviceName) : device.Name(); },
        [&device](const std::string& text) { device.SetName(text); });
    field.Check = DeviceNameError;
    return field;
}

TFormField DeviceDescriptionField(TDevice& device)
{
    return TextField("DescrEdit", "Описание устройства", [&device] { return device.Description(); },
                     [&device](const std::string& text) { device.SetDescription(text); });
}

TFormField TagNameField(TTag& tag)
{
    TFormField field = TextField("TagNameEdit", "Имя тега", [&tag] { return std::string(tag.Name()); },
                                 [&tag](const std::string& text) { tag.SetName(text); });
    field.Check = TagNameError;
    return field;
}

TFormField OPCUpdateField(TTag& tag)
{
    TFormField field = CheckField("OPCUpdateCheckBox", "Обновлять в OPC при отсутствии изменений",
                                  [&tag] { return tag.UpdateWithoutChanges(); },
                                  [&tag](bool value) { tag.SetUpdateWithoutChanges(value); });
    field.Hint = "Обновляет значение тега в OPC пространстве даже если оно не изменилось.";
    return field;
}

// The page has to be opened first, as the fields added next go onto it. The caller supplies the
// number field because its kind differs between devices; it lands between name and description.
void OpenDevicePage(TFormModel& form, TDevice& device, TFormField id)
{
    form.AddPage("Устройство");
    form.Add(DeviceNameField(device));
    form.Add(std::move(id));
    form.Add(DeviceDescriptionField(device));
}

TFormField EnablePollField(TDevice& device, const std::string& name)
{
    return CheckField(name, "Разрешить опрос", [&device] { return device.EnablePoll(); },
                      [&device](bool value) { device.SetEnablePoll(value); });
}

void AddMQTTBindPage(TFormModel& form, const std::string& caption)
{
    form.AddPage(caption);
    // The field carries just a name. TFormView makes its control with the factory registered under
    // that name, so the dialog must use the same spelling.
    form.Add(CustomField("MQTTBind"));
}

TFormField MQTTBrokerField(const TEditContext& context, std::function<TGUID()> boundGuid,
                           std::function<void(const std::string& name, const TGUID& guid)> bind)
{
    // Item 0 means no broker, so the broker at index i is item i + 1, and the lambdas below shift
    // by one to match. With brokers A and B, B has index 1 and is item 2. The names are gathered
    // once, here, so the order in the store must not change while the form is in use.
    std::vector<std::string> items{"Не выбран"};
    if (context.Brokers)
        for (int i = 0; i < context.Brokers->Count(); ++i)
            items.push_back(context.Brokers->GetBinding(i)->Name());
    // The lambdas copy the context, which copies the pointer and not the store, so the store must
    // outlive the field. A search result of -1 shows item 0, the same as having no store.
    return OnChange(ChoiceField(
        "MQTTBrokersBox", "MQTT брокер", std::move(items),
        [context, boundGuid] { return int64_t(context.Brokers ? context.Brokers->FindBrokerByUID(boundGuid()) + 1 : 0); },
        [context, bind](int64_t item) {
            if (item > 0 && context.Brokers) {
                // Undoes the shift: item 3 fetches binding 2. Name and GUID are passed on
                // together, so that both describe the same broker.
                const IMQTTBrokerBinding* chosen = context.Brokers->GetBinding(static_cast<int>(item - 1));
                bind(chosen->Name(), chosen->UniqueNumber());
            } else {
                bind("", TGUID{});
            }
        }));
}

TFormField AccessField(TTag& tag)
{
    // The item number is cast straight to TTagAccessType, so the order of the texts must follow
    // the values of that enum. Inserting or moving a text would change what a choice stores.
    return ChoiceField("AccessBox", "Доступ", {"Чтение и запись", "Только чтение", "Только запись"},
                       [&tag] { return int64_t(tag.AccessType()); },
                       [&tag](int64_t value) { tag.SetAccessType(static_cast<TTagAccessType>(value)); });
}

TFormField PollOnceField(TTag& tag)
{
    TFormField once = OnChange(CheckField("PollOnceCheckBox", "Однократный опрос", [&tag] { return tag.PollOnce(); },
                                          [&tag](bool value) { tag.SetPollOnce(value); }));
    once.Hint = "Параметр будет опрошен один раз";
    return once;
}

// The page is written out here because OpenDevicePage needs a number field, which this frame does
// not have.
void BuildSimulationFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    form.AddPage("Устройство");
    form.Add(DeviceNameField(device));
    form.Add(DeviceDescriptionField(device));
    AddMQTTBindPage(form);
}

void BuildServiceFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    // A cast to a reference throws std::bad_cast for a device of another class, so this builder
    // may be used for service devices only. The reference names the same object as device and
    // lives as long.
    auto& service = dynamic_cast<TServiceDevice&>(device);
    form.AddPage("Устройство");
    form.Add(DeviceNameField(device));
    TFormField name = TextField("ServiceEdit", "Служба Windows", [&service] { return service.ServiceName(); },
                                [&service](const std::string& text) { service.SetServiceName(text); });
    name.Items = SystemServiceNames();
    // Only names a unit can have reach the service manager.
    name.Check = [](const std::string& text) {
        return ServiceUnitName(text).empty() ? std::string("Недопустимое имя службы") : std::string();
    };
    form.Add(std::move(name));
    // The bounds are those of uint32_t, so the cast in the setter loses nothing for a value within
    // them. int64_t carries even 4294967295 without turning it negative.
    form.Add(IntegerField("PeriodEdit", "Период, мс", 0, UINT32_MAX, [&service] { return int64_t(service.Period()); },
                          [&service](int64_t value) { service.SetPeriod(static_cast<uint32_t>(value)); }));
    form.Add(DeviceDescriptionField(device));
    AddMQTTBindPage(form);
}

void BuildMQTTDeviceFrame(TFormModel& form, TDevice& device, const TEditContext& context)
{
    auto& mqtt = dynamic_cast<TMQTTDevice&>(device);
    form.AddPage("Устройство");
    form.Add(DeviceNameField(device));
    form.Add(DeviceDescriptionField(device));
    // The shown broker is looked up by GUID alone. The stored name plays no part in that, so a
    // broker renamed since is still found.
    form.Add(MQTTBrokerField(context, [&mqtt] { return mqtt.MQTTBrokerGuid(); },
                             [&mqtt](const std::string& name, const TGUID& guid) {
                                 mqtt.SetMQTTBroker(name);
                                 mqtt.SetMQTTBrokerGuid(guid);
                             }));
}

} // namespace quarn

#include "engine/channels/ComPortSettings.h"

namespace quarn {

const std::vector<int64_t>& CommPortSpeeds()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<int64_t> speeds = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                                19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return speeds;
}

void BuildCommPortForm(TFormModel& form, TComPortSettings& settings, bool& useChannel)
{
    form.AddPage("");
    TFormField use = CheckField("UseChannelCheckBox", "Использовать настройки канала", [&useChannel] { return useChannel; },
                                [&useChannel](bool value) { useChannel = value; });
    form.Add(std::move(use));
    // Reads the box's state in the form and not useChannel, which changes only when the setter
    // runs. The name must match that of the field added above. The lambda refers to the form, so
    // it must not outlive it.
    const auto own = [&form] { return !form.Field("UseChannelCheckBox").Checked; };
    std::vector<std::string> speedItems;
    for (int64_t speed : CommPortSpeeds())
        speedItems.push_back(std::to_string(speed));
    // A rate not in the list shows 9600.
    TFormField speed = ChoiceField(
        "SpeedBox", "Скорость передачи", speedItems,
        [&settings] {
            const auto& speeds = CommPortSpeeds();
            const bool listed = std::find(speeds.begin(), speeds.end(), int64_t(settings.BaudRate())) != speeds.end();
            // Only the answer is replaced: with 12345 stored the getter gives 9600, and the
            // settings keep 12345 until the setter runs.
            return listed ? int64_t(settings.BaudRate()) : int64_t(9600);
        },
        [&settings](int64_t value) { settings.SetBaudRate(static_cast<uint32_t>(value)); });
    // Pairs each text with its rate by position, so the getter and setter deal in rates and not in
    // item numbers. Texts and values come from the same list, which keeps them in step.
    speed.Values = CommPortSpeeds();
    speed.EnabledWhen = own;
    form.Add(std::move(speed));
    // An unknown code shows the first item.
    TFormField parity = ChoiceField(
        "ParityBox", "Бит паритета", {"нет", "нечетный", "четный"},
        [&settings] { return int64_t(settings.Parity() <= 2 ? settings.Parity() : 0); },
        [&settings](int64_t value) { settings.SetParity(static_cast<uint8_t>(value)); });
    parity.EnabledWhen = own;
    form.Add(std::move(parity));
    // The item number is the stored code and not the number of bits: "1" is stored as 0, "1,5" as
    // 1 and "2" as 2. Parity above works the same way, so the order of either list must not
    // change.
    TFormField stopBits = ChoiceField(
        "StopBitsBox", "Стоп биты", {"1", "1,5", "2"},
        [&settings] { return int64_t(settings.StopBits() <= 2 ? settings.StopBits() : 0); },
        [&settings](int64_t value) { settings.SetStopBits(static_cast<uint8_t>(value)); });
    stopBits.EnabledWhen = own;
    form.Add(std::move(stopBits));
    TFormField timeout = IntegerField("TimeoutEdit", "Таймаут, мс", 0, UINT32_MAX,
                                      [&settings] { return int64_t(settings.Timeout()); },
                                      [&settings](int64_t value) { settings.SetTimeout(static_cast<uint32_t>(value)); });
    timeout.EnabledWhen = own;
    form.Add(std::move(timeout));
    TFormField interval = IntegerField("IntervalEdit", "Межбайтовый интервал, мс", 0, UINT32_MAX,
                                       [&settings] { return int64_t(settings.Interval()); },
                                       [&settings](int64_t value) { settings.SetInterval(static_cast<uint32_t>(value)); });
    interval.EnabledWhen = own;
    form.Add(std::move(interval));
}

} // namespace quarn
