#pragma once
// The declarations of the device frames and tag editors: each adds its
// pages and fields to a form, bound to the dialog's working copy. They hold
// no Qt type; the dialogs draw them and add the custom parts (the channel
// choice "ChannelsFrame" and the system tags' MQTT list "MQTTBind").
#include "engine/DeviceType.h"
#include "gui/devices/FormModel.h"
#include "platform/Guid.h"

#include <functional>
#include <string>
#include <vector>

namespace quarn {

class IMQTTBrokersStore;
class TDevice;
class TTag;

// What frames and editors may look at besides their working copy.
struct TEditContext {
    const IMQTTBrokersStore* Brokers = nullptr; // nullptr: no MQTT client
    TDevice* Device = nullptr; // a tag editor's device (its parameter table)
};

// ---- the name rules ----
// "Некорректное имя!" for a device or group name with "." or an empty one; "" else.
std::string DeviceNameError(const std::string& name);
// "Некорректное имя тега!" for a tag name with "." or an empty one; "" else.
std::string TagNameError(const std::string& name);

// The device-name field every frame has ("DeviceNameEdit"): the placeholder
// of a new device shows "Устройство"; taken at OK.
TFormField DeviceNameField(TDevice& device);
// "DescrEdit" "Описание устройства".
TFormField DeviceDescriptionField(TDevice& device);
// The tag-name field of every tag editor ("TagNameEdit"); taken at OK.
TFormField TagNameField(TTag& tag);
// "OPCUpdateCheckBox" with its hint.
TFormField OPCUpdateField(TTag& tag);
// "AccessBox" "Доступ": read and write, read only, write only.
TFormField AccessField(TTag& tag);
// "PollOnceCheckBox" with its hint, taken at once (periods follow it).
TFormField PollOnceField(TTag& tag);
// Opens the page "Устройство" with the device's name, its number Id and
// its description.
void OpenDevicePage(TFormModel& form, TDevice& device, TFormField id);
// "Разрешить опрос": the device's poll switch.
TFormField EnablePollField(TDevice& device, const std::string& name = "EnablePollCheckBox");
// The page "MQTT" with the system tags' bindings.
void AddMQTTBindPage(TFormModel& form, const std::string& caption = "MQTT");
// "MQTTBrokersBox": "Не выбран", then every broker by name, showing the
// broker of BoundGuid; a choice binds at once (Bind gets "" and a null GUID
// for "Не выбран").
TFormField MQTTBrokerField(const TEditContext& context, std::function<TGUID()> boundGuid,
                           std::function<void(const std::string& name, const TGUID& guid)> bind);

// ---- device frames ----
using TFrameBuilder = std::function<void(TFormModel& form, TDevice& device, const TEditContext& context)>;

void BuildSimulationFrame(TFormModel& form, TDevice& device, const TEditContext& context);
void BuildServiceFrame(TFormModel& form, TDevice& device, const TEditContext& context);
void BuildMQTTDeviceFrame(TFormModel& form, TDevice& device, const TEditContext& context);

// The machine's service names, gathered once per run through the service
// control (logged as "Получение списка системных служб"); a failure is
// logged and leaves the list empty for the rest of the run.
const std::vector<std::string>& SystemServiceNames();
void ForgetSystemServiceNames(); // tests

// ---- tag editors ----
using TEditorBuilder = std::function<void(TFormModel& form, TTag& tag, const TEditContext& context)>;
void BuildSimulationTagEditor(TFormModel& form, TTag& tag, const TEditContext& context);
void BuildSimpleTagEditor(TFormModel& form, TTag& tag, const TEditContext& context);
void BuildMQTTDeviceTagEditor(TFormModel& form, TTag& tag, const TEditContext& context);
// The page "Масштабирование": the scaling box ScaleBox (enabled while
// CanScale holds), the raw and result bounds (equal raw bounds refused) and
// "BoundsCheckBox".
void AddScalingPage(TFormModel& form, TTag& tag, const std::string& scaleBox, std::function<bool()> canScale);
// The raw and result bounds of a scaling page and "BoundsCheckBox", enabled
// while Ranges holds; equal raw bounds are refused while JudgeRaw holds
// (scaling divides by the width of the raw range).
void AddScaleBoundFields(TFormModel& form, TTag& tag, std::function<bool()> ranges, std::function<bool()> judgeRaw);
// The page "MQTT" of every tag editor (and the system tags' MQTT dialog).
void AddMQTTTagPage(TFormModel& form, TTag& tag, const TEditContext& context);
// The MQTT page again after the tag's value type changed.
void RefillMQTTTagPage(TFormModel& form, TTag& tag, const TEditContext& context);
// The value types a simulated tag may take, item by item.
const std::vector<std::pair<std::string, int>>& SimulationTagTypes();

} // namespace quarn

namespace quarn {

class TComPortSettings;

// The form of the device's own serial settings ("COM порт"): UseChannel is
// the flag for taking the channel's settings instead, which disables the
// rest of the form.
void BuildCommPortForm(TFormModel& form, TComPortSettings& settings, bool& useChannel);
// The baud rates of "Скорость передачи".
const std::vector<int64_t>& CommPortSpeeds();

} // namespace quarn
