#include "mqtt/MQTTIncoming.h"

#include "engine/Device.h"
#include "engine/DeviceLock.h"
#include "engine/DevicesList.h"
#include "engine/MQTTPublisher.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "mqtt/MQTTDeviceTag.h"
#include "platform/Clock.h"

#include <algorithm>

namespace quarn {

void TMQTTIncoming::Apply(const TMQTTTopicList& topics, std::vector<std::unique_ptr<TMQTTMessage>>& messages)
{
    FCurrentDevice = nullptr;
    FCurrentTask = nullptr;
    size_t next = 0;
    while (next < messages.size()) {
        TDeviceLockGuard lock;
        for (int n = 0; n < kMessagesPerLock && next < messages.size(); ++n, ++next) {
            ApplyMessage(topics, *messages[next]);
            messages[next].reset();
        }
    }
    messages.clear();
    FCurrentDevice = nullptr;
    FCurrentTask = nullptr;
}

void TMQTTIncoming::ApplyMessage(const TMQTTTopicList& topics, const TMQTTMessage& message)
{
    if (!message.Valid())
        return;
    const TMQTTTopic* topic = topics.GetTopic(message.Msg().topic);
    if (!topic)
        return;
    const TTagsList& tags = topic->SubscribeTags();
    for (int i = 0; i < tags.Count(); ++i)
        ApplyToTag(message, *tags.GetItem(i), i);
}

void TMQTTIncoming::ApplyToTag(const TMQTTMessage& message, TTag& tag, int index)
{
    // The first message after a publish clears the mark, echo or not.
    if (TMQTTPublisher::TakeEcho(tag, TickCount64(), kEchoWindow))
        return;

    try {
        if (auto* own = dynamic_cast<TMQTTDeviceTag*>(&tag)) {
            if (own->AccessType() != atWrite)
                own->SetValue(message.GetValueFromMessage(tag));
            return;
        }
        if (tag.AccessType() == atRead)
            return;
        Variant value = message.GetValueFromMessage(tag);
        // In the tag's own type, so that a text that is no number fails
        // here rather than in the device; a scaled value is converted by
        // the scaling.
        if (!tag.EnableScale() && !value.IsNull())
            value = value.ChangeType(tag.vType());
        tag.SetWriteValue(value);
        // A system tag acts on its write value in its device's own step.
        if (dynamic_cast<TSystemTag*>(&tag))
            return;
        const Variant written = tag.WriteValue();
        if (VarSameValue(written, tag.Value()) && VarSameValue(written, TMQTTPublisher::State(tag).Value))
            return;
        TMQTTPublisher::TakeReceived(tag, written);
        TDevice* device = tag.Owner();
        if (!device || (FDevices && FDevices->IndexOf(device) < 0))
            return;
        WriteToDevice(tag, *device, index);
    } catch (const std::exception& e) {
        tag.SetLogString("Не удалось применить сообщение MQTT к тегу \"" + std::string(tag.FullName()) +
                         "\": " + e.what());
    }
}

void TMQTTIncoming::WriteToDevice(TTag& tag, TDevice& device, int index)
{
    if (device.WriteTasksCount() >= kMaxDeviceWriteTasks) {
        FFullDevices.Dropped(device, TickCount64());
        return;
    }
    if (FCurrentDevice != &device || FCurrentTask->IndexOfTag(&tag) != -1) {
        FCurrentDevice = &device;
        FTasks.push_back(std::make_unique<TDeviceWriteTask>(&FCancel));
        FCurrentTask = FTasks.back().get();
        // The device lock is held: the device cannot take the task before it is filled.
        device.AddWriteTask(FCurrentTask);
    }
    FCurrentTask->AddTag(&tag, static_cast<uint32_t>(index));
    if (!AppSettings().disablewriteinfo)
        AddAppLog("Запись значения " + VarToStr(tag.WriteValue()) + " в тег " + std::string(tag.FullName()) +
                  ", источник MQTT");
}

void TMQTTIncoming::FreeReadyTasks()
{
    std::erase_if(FTasks, [](const std::unique_ptr<TDeviceWriteTask>& task) { return task->Ready(); });
}

} // namespace quarn
