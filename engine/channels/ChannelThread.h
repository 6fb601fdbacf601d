#pragma once
// The thread of a serial or SNMP channel: it runs the channel's exchange
// loop until it is told to stop.
#include "foundation/AuxilThread.h"

namespace quarn {

class TChannel;

class TChannelThread : public TAuxilThread {
public:
    explicit TChannelThread(TChannel& owner);
    ~TChannelThread() override { StopThread(); }

    // Sleeps at most Ms; a stop request ends the sleep at once.
    void Pause(int ms) { WaitForEvent(ms); }

protected:
    void Execute() override;

private:
    TChannel& FOwner;
};

} // namespace quarn
