#pragma once
// What the polling thread does, one pass at a time: the registered per-pass
// hooks (the Modbus request pool), then for every device in list order its
// system-tag step and its polling step, then the periodic MQTT publishing
// and the brokers' loop. The thread adds only the 10 ms pause between
// passes; tests step passes themselves.
//
// An error that escapes one device's step is logged and contained there:
// that device's pending writes and history reads fail, its tags go bad and
// it rests for TDevice::kStepFaultPause before it is stepped again, while
// every other device goes on. An error of a hook, of the publishing or of
// the brokers' loop is logged and that part is skipped for this pass.
#include "engine/DevicesList.h"

#include <functional>

namespace quarn {

class TDevicesPoller {
public:
    // Publish: the periodic MQTT publishing of the configuration; may be empty.
    explicit TDevicesPoller(TDevicesList& devices, std::function<void()> publish = {});

    // Before the first pass: the start line and the brokers' Start.
    void Begin();
    // One pass. Terminated, when given, is asked before each device; true
    // ends the pass at once.
    void Pass(const std::function<bool()>& terminated = {});
    // After the last pass: the brokers' Stop, every device's pending
    // requests fail and new ones are refused, the end line.
    void End();

private:
    void StepDevice(TDevice& device);

    TDevicesList& FDevices;
    std::function<void()> FPublish;
};

} // namespace quarn
