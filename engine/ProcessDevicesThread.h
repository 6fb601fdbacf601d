#pragma once
// The one polling thread: passes of TDevicesPoller from the engine start
// until the engine stop. Between passes it sleeps until the next device,
// hook, publishing or broker is due, or an event wakes it; it makes a
// regular pass (for the devices that want every one) every kPassPause ms
// while some device asks for it (up to kRegularSlack ms early when another
// pass comes then). A pass an event brings comes no sooner than
// kMinPassGap ms after the last one, so that a stream of answers is taken
// in batches; one a device's due time brings no sooner than kMinDueGap ms
// after it, so that thousands of devices due over a second are stepped in
// batches, not in a wake-up each millisecond (a device due later than that
// is not held back, nor one that asked for its next step at once). The
// pauses are real time; what is due follows the process clock, and a
// clock a test moves by hand, which gives no notice, is looked at every
// kPassPause ms. It never dies of an error: what escapes a pass is logged
// and the next pass follows.
#include "engine/DevicesPoller.h"
#include "foundation/AuxilThread.h"

namespace quarn {

class TProcessDevicesThread : public TAuxilThread {
public:
    static constexpr int kPassPause = 10;                     // ms between regular passes
    static constexpr uint64_t kRegularSlack = kPassPause / 2; // ms a regular pass may come early
    static constexpr uint64_t kMinPassGap = 1;                // ms from a pass to the next one an event brings
    static constexpr uint64_t kLongestSleep = 1000;           // ms
    static constexpr uint64_t kMinDueGap = 5;                 // ms from a pass to the next a device's time brings

    // Made suspended; Start runs it. PublishDue: when the publishing has
    // something due next (a tick).
    explicit TProcessDevicesThread(TDevicesList& devices, std::function<void()> publish = {},
                                   std::function<uint64_t()> publishDue = {});
    ~TProcessDevicesThread() override { StopThread(); }

    // Asks the thread to end and waits until it has.
    void Stop() { StopThread(); }

protected:
    void Execute() override;

private:
    // Sleeps until the next pass is due, the last one having begun at
    // PassStart and the next regular one coming at RegularAt (real time);
    // ByEvent: that pass was brought by an event.
    void WaitForWork(uint64_t passStart, uint64_t regularAt, bool byEvent);

    TDevicesPoller FPoller;
    // The last sleep out of the gap after a pass ended with an event waiting.
    bool FGapSleepFoundEvent = true;
};

} // namespace quarn
