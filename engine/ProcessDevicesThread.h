#pragma once
// The one polling thread: passes of TDevicesPoller with a 10 ms pause
// between them, from the engine start until the engine stop. It never dies
// of an error: what escapes a pass is logged and the next pass follows.
#include "engine/DevicesPoller.h"
#include "foundation/AuxilThread.h"

namespace quarn {

class TProcessDevicesThread : public TAuxilThread {
public:
    static constexpr int kPassPause = 10; // ms

    // Made suspended; Start runs it.
    explicit TProcessDevicesThread(TDevicesList& devices, std::function<void()> publish = {});
    ~TProcessDevicesThread() override { StopThread(); }

    // Asks the thread to end and waits until it has.
    void Stop() { StopThread(); }

protected:
    void Execute() override;

private:
    TDevicesPoller FPoller;
};

} // namespace quarn
