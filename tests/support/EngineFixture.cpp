/*
 * Drives a configuration on the caller's thread in place of a polling thread. Start brings up the
 * tag lists, channels, devices and poller, and Stop ends the poller before the channels and
 * devices. Pass is the step the other run methods repeat: it polls the devices, then lets the
 * scripted channels serve what was queued, so a device can evaluate an answer in the next pass at
 * the earliest.
 */
#include "tests/support/EngineFixture.h"

#include "engine/DeviceLock.h"
#include "foundation/AppLog.h"
#include "platform/Exception.h"

namespace quarn::test {

TEngineFixture::TEngineFixture() = default;

TEngineFixture::~TEngineFixture()
{
    if (Running())
        Stop();
    // Our clock goes with us, but a log writer started before us (a test's
    // log capture usually is) reads the process clock until it ends: give it
    // a new writer that has only ever seen the system clock.
    SetProcessClock(nullptr);
    if (LogsRunning()) {
        DoneLogs();
        InitLogs();
    }
}

TScriptedChannel& TEngineFixture::AddChannel(const std::string& name, TChannelType type)
{
    auto* channel = new TScriptedChannel(type);
    channel->SetName(name);
    FConfiguration.Channels().Add(channel);
    return *channel;
}

void TEngineFixture::Start(bool manual)
{
    FConfiguration.UpdateTagsNames();
    FConfiguration.UpdateGlobalTagsList();
    FConfiguration.StartChannels();
    FConfiguration.StartDevices(manual);
    // The lines open before the first pass, as a channel thread would have them.
    StepChannels();
    FPoller = std::make_unique<TDevicesPoller>(FConfiguration.Devices(), [this] { FConfiguration.MQTTPublish(); });
    FPoller->Begin();
    FRegularPassDone = false;
}

void TEngineFixture::Stop()
{
    if (FPoller)
        FPoller->End();
    // Without a poller Running() is false, so the destructor does not stop the engine a second
    // time.
    FPoller.reset();
    FConfiguration.StopChannels();
    FConfiguration.StopDevices();
    FConfiguration.ClearGlobalTagsList();
}

void TEngineFixture::Pass()
{
    if (!FPoller)
        throw Exception("the engine fixture was not started");
    // The polling thread's first pass is a regular one in any case.
    FPoller->Pass({}, !FEventPasses || !FRegularPassDone);
    FRegularPassDone = true;
    StepChannels();
}

void TEngineFixture::StepChannels()
{
    for (TChannel* channel : FConfiguration.Channels())
        if (auto* scripted = dynamic_cast<TScriptedChannel*>(channel))
            scripted->Step();
}

void TEngineFixture::Passes(int count)
{
    for (int i = 0; i < count; ++i)
        Pass();
}

void TEngineFixture::RunFor(uint64_t ms, uint64_t stepMs)
{
    // The clock moves in whole steps: 25 ms with a step of 10 makes three passes and advances 30
    // ms. stepMs must be above zero or the loop never ends.
    for (uint64_t passed = 0; passed < ms; passed += stepMs) {
        Pass();
        FClock.Advance(stepMs);
    }
}

bool TEngineFixture::PassUntil(const std::function<bool()>& done, int maxPasses)
{
    // The condition is tested before each pass, so one that already holds costs no pass; the test
    // after the loop covers the last pass.
    for (int i = 0; i < maxPasses; ++i) {
        if (done())
            return true;
        Pass();
    }
    return done();
}

bool TEngineFixture::RunUntil(const std::function<bool()>& done, uint64_t ms)
{
    // The bound is inclusive, so even ms = 0 makes one pass if the condition does not hold yet.
    for (uint64_t passed = 0; passed <= ms; passed += 10) {
        if (done())
            return true;
        Pass();
        Advance(10);
    }
    return done();
}

std::unique_ptr<TDeviceWriteTask> TEngineFixture::Write(TTag& tag, const Variant& value,
                                                         const std::atomic<bool>* cancel)
{
    auto task = std::make_unique<TDeviceWriteTask>(cancel);
    // Held until the return, so the write value and its task reach the device under one lock. The
    // device gets a plain pointer; the caller owns the task.
    TDeviceLockGuard lock;
    tag.SetWriteValue(value);
    task->AddTag(&tag, 0);
    TDevice* device = tag.Owner() ? tag.Owner() : FConfiguration.Devices().GetDeviceByTag(tag);
    if (!device)
        throw Exception("the tag belongs to no device of the fixture");
    device->AddWriteTask(task.get());
    return task;
}

TEngineFixture::TFailedStepWrite TEngineFixture::WriteThroughFailedStep(TTag& tag, const Variant& value,
                                                                       const std::function<void()>& arm)
{
    // Arming comes before the write, so that the step which takes the task is the one that fails.
    arm();
    TFailedStepWrite write;
    write.Task = Write(tag, value);
    write.EndedAtOnce = RunUntil([&] { return write.Task->Ready(); }, 1000);
    RunFor(TDevice::kStepFaultPause + 2000, 100);
    return write;
}

} // namespace quarn::test
