#pragma once
// A small engine built in code for the tests of devices and drivers: a
// configuration ("_System" first) with the channels and devices a test
// adds, started like the real engine (tag names, global tag list, channels,
// devices) and polled one pass at a time on the test's own thread. A manual
// clock is installed for the fixture's lifetime: periods, delays and
// time-outs pass only when the test moves it.
//
//   TEngineFixture engine;
//   TScriptedChannel& line = engine.AddChannel("COM1");
//   auto& meter = engine.AddDevice<TTestFieldDevice>("Meter", &line);
//   meter.AddValueTag("T1");
//   line.SetReply(TTestFieldDevice::ReadRequest(1), TTestFieldDevice::ReadAnswer(1, {5}));
//   engine.Start();
//   engine.Passes(2);   // the request goes out, the answer is evaluated
#include "engine/Configuration.h"
#include "engine/DevicesPoller.h"
#include "platform/Clock.h"
#include "tests/support/ScriptedChannel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace quarn::test {

class TEngineFixture {
public:
    TEngineFixture();
    ~TEngineFixture();
    TEngineFixture(const TEngineFixture&) = delete;
    TEngineFixture& operator=(const TEngineFixture&) = delete;

    ManualClock& Clock() { return FClock; }
    TConfiguration& Configuration() { return FConfiguration; }
    TDevicesList& Devices() { return FConfiguration.Devices(); }

    // A scripted channel of the configuration, stepped after every pass.
    TScriptedChannel& AddChannel(const std::string& name, TChannelType type = ctNone);
    // A device made in both steps and appended to the configuration.
    template <class T>
    T& AddDevice(const std::string& name, TChannel* main = nullptr, TChannel* reserve = nullptr)
    {
        std::unique_ptr<T> device = MakeDevice<T>();
        device->SetName(name);
        if (main)
            device->SetChannel(TDevice::kMainChannel, main);
        if (reserve)
            device->SetChannel(TDevice::kReserveChannel, reserve);
        T* added = device.release();
        Devices().Add(added);
        return *added;
    }

    // The engine start's device stages (Manual: every tag referenced); the
    // lines open.
    void Start(bool manual = true);
    // The engine stop's stages; pending requests fail.
    void Stop();
    bool Running() const { return FPoller != nullptr; }
    // Between Start and Stop.
    TDevicesPoller& Poller() { return *FPoller; }

    // One pass of the polling thread, then every stepped channel serves
    // what was queued.
    void Pass();
    void Passes(int count);
    // From now on every pass but the first after Start is one an event
    // brings rather than a regular one: only the woken devices and those
    // whose time has come are stepped.
    void SetEventPasses(bool value) { FEventPasses = value; }
    // Passes with the clock moving StepMs after each, for Ms in all.
    void RunFor(uint64_t ms, uint64_t stepMs = 10);
    // Passes until Done holds, at most MaxPasses; whether it held.
    bool PassUntil(const std::function<bool()>& done, int maxPasses = 100);
    // Passes with the clock moving 10 ms after each until Done holds, for at
    // most Ms of the clock; whether it held.
    bool RunUntil(const std::function<bool()>& done, uint64_t ms);
    void Advance(uint64_t ms) { FClock.Advance(ms); }

    // A client write as OPC makes it: under the device lock the write value
    // is stored and a task with the tag handed to the tag's device.
    std::unique_ptr<TDeviceWriteTask> Write(TTag& tag, const Variant& value,
                                            const std::atomic<bool>* cancel = nullptr);
    // A client write taken by a step that fails (Arm makes the device's next
    // step fail): the task, and whether the failure ended it within a second;
    // on return the device's rest after the failure has gone by.
    struct TFailedStepWrite {
        std::unique_ptr<TDeviceWriteTask> Task;
        bool EndedAtOnce = false;
    };
    TFailedStepWrite WriteThroughFailedStep(TTag& tag, const Variant& value, const std::function<void()>& arm);

private:
    void StepChannels();

    ManualClock FClock;
    ScopedProcessClock FUseClock{FClock};
    TConfiguration FConfiguration;
    std::unique_ptr<TDevicesPoller> FPoller;
    bool FEventPasses = false;
    bool FRegularPassDone = false;
};

} // namespace quarn::test
