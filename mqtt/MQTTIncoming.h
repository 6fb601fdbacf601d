#pragma once
// What a broker does with the messages it received, on the polling thread:
// a tag of an MQTT device takes the received text as its value; any other
// subscribed tag takes the received value as a value to write to its
// device, through the write tasks OPC clients use. The write tasks belong
// to the broker until their device has finished them.
#include "engine/WriteTask.h"
#include "mqtt/FullDevicesLog.h"
#include "mqtt/MQTTMessage.h"
#include "mqtt/MQTTTopic.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn {

class TDevice;
class TDevicesList;

class TMQTTIncoming {
public:
    // A message on a tag's topic within this many ms after the tag's own
    // publish is taken for the broker's echo of it.
    static constexpr int64_t kEchoWindow = 1000;
    // A device holding this many pending write tasks takes no more; the
    // values dropped for it are told per burst (TFullDevicesLog).
    static constexpr int kMaxDeviceWriteTasks = 32;
    // Messages applied per hold of the device lock; between two holds
    // other writers get their turn.
    static constexpr int kMessagesPerLock = 256;

    TMQTTIncoming() = default;
    TMQTTIncoming(const TMQTTIncoming&) = delete;
    TMQTTIncoming& operator=(const TMQTTIncoming&) = delete;
    // Tasks still pending in a device must not be freed: only an engine
    // that stopped its devices frees the broker.
    ~TMQTTIncoming() = default;

    // The configuration's devices: a value for a tag whose device is not
    // among them is dropped. Without a list only tags without an owner are.
    void SetDevices(const TDevicesList* devices) { FDevices = devices; }
    // Set while the broker stops: the devices drop the broker's pending tasks.
    std::atomic<bool>& CancelFlag() { return FCancel; }

    // Applies the messages in order under the device lock. Consecutive
    // values for tags of one device travel in one write task; a second
    // value for the same tag, or a tag of another device, opens a new one.
    void Apply(const TMQTTTopicList& topics, std::vector<std::unique_ptr<TMQTTMessage>>& messages);
    // Frees the write tasks their devices have finished, keeping the order
    // of the others.
    void FreeReadyTasks();
    int TasksCount() const { return static_cast<int>(FTasks.size()); }
    // Values dropped for a full device, one line per device and burst.
    TFullDevicesLog& FullDevices() { return FFullDevices; }
    const TFullDevicesLog& FullDevices() const { return FFullDevices; }
    // nullptr out of range.
    const TDeviceWriteTask* Task(int index) const
    {
        return index >= 0 && index < TasksCount() ? FTasks[static_cast<size_t>(index)].get() : nullptr;
    }

private:
    void ApplyMessage(const TMQTTTopicList& topics, const TMQTTMessage& message);
    void ApplyToTag(const TMQTTMessage& message, TTag& tag, int index);
    void WriteToDevice(TTag& tag, TDevice& device, int index);

    const TDevicesList* FDevices = nullptr;
    std::atomic<bool> FCancel{false};
    std::vector<std::unique_ptr<TDeviceWriteTask>> FTasks;
    TFullDevicesLog FFullDevices;
    // Of the Apply call under way.
    TDevice* FCurrentDevice = nullptr;
    TDeviceWriteTask* FCurrentTask = nullptr;
};

} // namespace quarn
