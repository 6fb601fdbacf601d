#include "engine/DevicesPoller.h"

#include "engine/MQTTBrokerLink.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"

namespace quarn {

namespace {

// Runs Part and logs an error that escapes it as "<What> Exception: <text>".
template <class TPart>
void Guarded(const std::string& what, TPart&& part)
{
    try {
        part();
    } catch (const std::exception& e) {
        AddAppLog(what + " Exception: " + e.what());
    } catch (...) {
        AddAppLog(what + " Exception: неизвестная ошибка");
    }
}

} // namespace

TDevicesPoller::TDevicesPoller(TDevicesList& devices, std::function<void()> publish)
    : FDevices(devices), FPublish(std::move(publish))
{
}

void TDevicesPoller::Begin()
{
    AddAppLog("Запуск потока опроса устройств");
    if (IMQTTBrokers* brokers = GetMQTTBrokers())
        Guarded("MQTTBrokers Start", [brokers] { brokers->Start(); });
}

void TDevicesPoller::Pass(const std::function<bool()>& terminated)
{
    for (IPollingHook* hook : FDevices.RunningHooks())
        CallPollingHook(hook, [](IPollingHook& running) {
            Guarded(running.HookName(), [&running] { running.ProcessPass(); });
        });
    const uint64_t now = TickCount64();
    const int count = FDevices.Count();
    for (int i = 0; i < count; ++i) {
        if (terminated && terminated())
            return;
        TDevice* device = FDevices.GetDevice(i);
        if (device && !device->Resting(now))
            StepDevice(*device);
    }
    if (FPublish)
        Guarded("MQTTPublish", FPublish);
    if (IMQTTBrokers* brokers = GetMQTTBrokers())
        Guarded("MQTTBrokers Loop", [brokers] { brokers->Loop(); });
}

void TDevicesPoller::StepDevice(TDevice& device)
{
    const char* step = "ProcessSystemTags";
    std::string error;
    try {
        device.ProcessSystemTags();
        step = "ProcessQueue";
        device.ProcessQueue();
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "неизвестная ошибка";
    }
    const std::string name = device.FullName();
    AddAppLog("Device " + name + " " + step + " Exception: " + error);
    Guarded("Device " + name + " StepFailed", [&device] { device.StepFailed(); });
    AddAppLog("Опрос устройства \"" + name + "\" возобновится через " +
              std::to_string(TDevice::kStepFaultPause / 1000) + " с");
}

void TDevicesPoller::End()
{
    if (IMQTTBrokers* brokers = GetMQTTBrokers())
        Guarded("MQTTBrokers Stop", [brokers] { brokers->Stop(); });
    // Nobody may wait for a device that is no longer polled.
    for (TDevice* device : FDevices)
        Guarded("Device " + device->FullName() + " RefuseRequests", [device] { device->RefuseRequests(); });
    AddAppLog("Останов потока опроса устройств");
}

} // namespace quarn
