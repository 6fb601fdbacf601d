#include "engine/DevicesPoller.h"

#include "engine/MQTTBrokerLink.h"
#include "foundation/AppLog.h"
#include "foundation/DeferredWakes.h"
#include "platform/Clock.h"
#include "platform/ClockBurst.h"

#include <algorithm>
#include <string_view>

namespace quarn {

namespace {

// Runs Part and logs an error that escapes it as "<What> Exception: <text>".
// What is a view: the passes name their parts with literals, and a text
// made for every call would cost an allocation per pass.
template <class TPart>
void Guarded(std::string_view what, TPart&& part)
{
    try {
        part();
    } catch (const std::exception& e) {
        AddAppLog(std::string(what) + " Exception: " + e.what());
    } catch (...) {
        AddAppLog(std::string(what) + " Exception: неизвестная ошибка");
    }
}

// Guarded for a hook: its name is asked for only when there is an error to log.
template <class TPart>
void GuardedHook(IPollingHook& hook, TPart&& part)
{
    try {
        part();
    } catch (const std::exception& e) {
        AddAppLog(hook.HookName() + " Exception: " + e.what());
    } catch (...) {
        AddAppLog(hook.HookName() + " Exception: неизвестная ошибка");
    }
}

} // namespace

TDevicesPoller::TDevicesPoller(TDevicesList& devices, std::function<void()> publish,
                               std::function<uint64_t()> publishDue)
    : FDevices(devices), FPublish(std::move(publish)), FPublishDue(std::move(publishDue))
{
}

TDevicesPoller::~TDevicesPoller() { Forget(); }

void TDevicesPoller::Forget()
{
    if (!FPrepared)
        return;
    RemoveChannelStateListener(this);
    SetPollingPassWaker(nullptr);
    // A device freed meanwhile is not in the list any more.
    for (TDevice* device : FDevices)
        device->SetWaker(nullptr, 0);
    FPrepared = false;
}

void TDevicesPoller::Prepare()
{
    if (FPrepared && FPreparedVersion == FDevices.Version())
        return;
    Forget();
    FPreparedVersion = FDevices.Version();
    FSlots.assign(FDevices.begin(), FDevices.end());
    FDue.Reset(FSlots.size());
    {
        std::lock_guard guard(FChannelsLock);
        FByChannel.clear();
        for (uint32_t slot = 0; slot < FSlots.size(); ++slot)
            for (int index : {TDevice::kMainChannel, TDevice::kReserveChannel})
                if (const TChannel* channel = FSlots[slot]->GetChannel(index))
                    FByChannel[channel].push_back(slot);
    }
    for (uint32_t slot = 0; slot < FSlots.size(); ++slot)
        FSlots[slot]->SetWaker(this, slot);
    SetPollingPassWaker(this);
    AddChannelStateListener(this);
    FPrepared = true;
}

void TDevicesPoller::ChannelStateChanged(const TChannel& channel)
{
    std::lock_guard guard(FChannelsLock);
    const auto found = FByChannel.find(&channel);
    if (found != FByChannel.end())
        for (const uint32_t slot : found->second)
            FDue.Wake(slot);
}

void TDevicesPoller::Begin()
{
    AddAppLog("Запуск потока опроса устройств");
    Prepare();
    if (IMQTTBrokers* brokers = GetMQTTBrokers())
        Guarded("MQTTBrokers Start", [brokers] { brokers->Start(); });
}

void TDevicesPoller::Pass(const std::function<bool()>& terminated, bool regular)
{
    // The messages the pass publishes wake the network threads once, as it
    // ends, and so do the requests it queues the channel threads.
    TDeferredPublishWakes deferred;
    TDeferredWakes deferredWakes;
    Prepare();
    StepDue(terminated, regular);
    if (IMQTTBrokers* brokers = GetMQTTBrokers())
        Guarded("MQTTBrokers Loop", [brokers] { brokers->Loop(); });
}

void TDevicesPoller::StepDue(const std::function<bool()>& terminated, bool regular)
{
    for (IPollingHook* hook : FDevices.RunningHooks())
        CallPollingHook(hook, [](IPollingHook& running) {
            GuardedHook(running, [&running] { running.ProcessPass(); });
        });
    const uint64_t now = TickCount64();
    FDueAtOnce = false;
    const std::vector<uint32_t>& batch = FDue.Take(now, regular);
    for (size_t n = 0; n < batch.size(); ++n) {
        const uint32_t slot = batch[n];
        if (terminated && terminated()) {
            // The others keep their turn for a pass that may still come.
            for (; n < batch.size(); ++n)
                FDue.File(batch[n], TDevice::kNextPass);
            return;
        }
        // The step and its next due time ask the clock several times,
        // microseconds apart.
        const TClockBurst clockBurst;
        TDevice& device = *FSlots[slot];
        if (!device.Resting(now)) {
            ++FSteps;
            StepDevice(device);
        }
        const uint64_t next = NextStepOf(device);
        if (next != TDevice::kNextPass && next <= TickCount64())
            FDueAtOnce = true;
        FDue.File(slot, next);
    }
    if (FPublish)
        Guarded("MQTTPublish", FPublish);
}

uint64_t TDevicesPoller::NextStepOf(TDevice& device)
{
    const uint64_t now = TickCount64();
    if (device.Resting(now))
        return device.RestUntil();
    try {
        return device.NextStepTime(now);
    } catch (const std::exception&) {
        return TDevice::kNextPass;
    }
}

void TDevicesPoller::StepDevice(TDevice& device)
{
    const char* step = "ProcessSystemTags";
    std::string error;
    const THeldPublishes held;
    // What the device's own step touches it sees in NextStepTime: no wake.
    TDevice::SetSteppedDevice(&device);
    try {
        device.ProcessSystemTags();
        step = "ProcessQueue";
        const TDevice::TSystemTagsMark mark = device.SystemTagsMark();
        device.ProcessQueue();
        step = "ProcessSystemTags";
        device.ReportMovedCounters(mark);
        TDevice::SetSteppedDevice(nullptr);
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "неизвестная ошибка";
    }
    TDevice::SetSteppedDevice(nullptr);
    const std::string name = device.FullName();
    AddAppLog("Device " + name + " " + step + " Exception: " + error);
    Guarded("Device " + name + " StepFailed", [&device] { device.StepFailed(); });
    AddAppLog("Опрос устройства \"" + name + "\" возобновится через " +
              std::to_string(TDevice::kStepFaultPause / 1000) + " с");
}

uint64_t TDevicesPoller::NextServiceDue()
{
    uint64_t next = kNever;
    for (IPollingHook* hook : FDevices.RunningHooks())
        CallPollingHook(hook, [&next](IPollingHook& running) {
            GuardedHook(running, [&] { next = std::min(next, running.NextPassTime()); });
        });
    if (FPublishDue)
        Guarded("MQTTPublish", [&] { next = std::min(next, FPublishDue()); });
    if (IMQTTBrokers* brokers = GetMQTTBrokers())
        Guarded("MQTTBrokers Loop", [&] { next = std::min(next, brokers->NextLoopTime(TickCount64())); });
    return next;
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
