#pragma once
// What the polling thread does, one pass at a time: the registered per-pass
// hooks (the Modbus request pool), then the devices that have work now, in
// list order, each with its system-tag step and its polling step, then the
// periodic MQTT publishing and the brokers' loop. The messages a pass
// publishes wake each broker's network thread once, as the pass ends, not
// once per message (TDeferredPublishWakes).
//
// A device has work when its next step is due by the clock (a block's
// period, a retry), when an event woke it (an answer, a write or history
// request, a command, its line coming or going), or, in a regular pass,
// when it asked for the next pass: a device that keeps no time of its own
// asks for every regular pass, as every device had when each pass visited
// them all. The others cost nothing in a pass. A pass called from outside
// (tests, benchmarks) is regular; the thread makes one every kRegularPause
// ms while some device asks for it, and others as events and due times come
// (see TProcessDevicesThread).
//
// An error that escapes one device's step is logged and contained there:
// that device's pending writes and history reads fail, its tags go bad and
// it rests for TDevice::kStepFaultPause before it is stepped again, while
// every other device goes on. An error of a hook, of the publishing or of
// the brokers' loop is logged and that part is skipped for this pass.
#include "engine/DevicesList.h"
#include "engine/DueDevices.h"
#include "engine/channels/Channel.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quarn {

class TDevicesPoller : private IDeviceWaker, private IPassWaker, private IChannelStateListener {
public:
    static constexpr uint64_t kRegularPause = 10; // ms between regular passes
    static constexpr uint64_t kNever = TDueDevices::kNever;

    // Publish: the periodic MQTT publishing of the configuration; may be
    // empty. PublishDue: when it has something due next (a tick).
    explicit TDevicesPoller(TDevicesList& devices, std::function<void()> publish = {},
                            std::function<uint64_t()> publishDue = {});
    // The devices, the hooks and the channels forget this poller.
    ~TDevicesPoller();
    TDevicesPoller(const TDevicesPoller&) = delete;
    TDevicesPoller& operator=(const TDevicesPoller&) = delete;

    // Before the first pass: the start line and the brokers' Start.
    void Begin();
    // One regular pass. Terminated, when given, is asked before each
    // device; true ends the pass at once.
    void Pass(const std::function<bool()>& terminated = {}) { Pass(terminated, true); }
    // One pass; only a Regular one steps the devices waiting for the next pass.
    void Pass(const std::function<bool()>& terminated, bool regular);
    // After the last pass: the brokers' Stop, every device's pending
    // requests fail and new ones are refused, the end line.
    void End();

    // When the next pass is needed by the process clock (a tick; kNever
    // when none is): for the earliest device due, and for the earliest
    // hook, publishing or broker due.
    uint64_t NextDeviceDue() const { return FDue.NextDue(); }
    uint64_t NextServiceDue();
    // A device the last pass stepped asked for its next step at a time
    // already come (as one polled with period 0 does).
    bool SteppedDueAtOnce() const { return FDueAtOnce; }
    // Some device waits for the next regular pass.
    bool WantsRegularPass() const { return FDue.WantsNextPass(); }
    // An event came since the last pass began.
    bool Woken() const { return FDue.Woken(); }
    // Device steps made so far (for the benchmark and the tests).
    uint64_t Steps() const { return FSteps; }
    // Told (on the waking thread) when an event may find the thread asleep.
    void SetSignal(std::function<void()> signal) { FDue.SetSignal(std::move(signal)); }

private:
    void WakeDevice(uint32_t slot) override { FDue.Wake(slot); }
    void WakePass() override { FDue.WakePass(); }
    void ChannelStateChanged(const TChannel& channel) override;
    // The devices know their slots and this waker; a changed list starts over.
    void Prepare();
    void Forget();
    // The hooks, the devices due and the periodic publishing of a pass.
    void StepDue(const std::function<bool()>& terminated, bool regular);
    void StepDevice(TDevice& device);
    uint64_t NextStepOf(TDevice& device);

    TDevicesList& FDevices;
    std::function<void()> FPublish;
    std::function<uint64_t()> FPublishDue;
    TDueDevices FDue;
    uint64_t FSteps = 0;
    bool FDueAtOnce = false;
    bool FPrepared = false;
    uint64_t FPreparedVersion = 0;
    std::vector<TDevice*> FSlots; // the devices by slot, as prepared
    std::mutex FChannelsLock;     // FByChannel: channel threads read it
    // The slots of the devices on each channel (main or reserve).
    std::unordered_map<const TChannel*, std::vector<uint32_t>> FByChannel;
};

} // namespace quarn
