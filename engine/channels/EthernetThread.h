#pragma once
// The one thread of every TCP client and TCP server channel in use. Each
// cycle it starts the connections that are due, hands the client sockets'
// events to their channels (waiting at most 1 ms for them), and runs one
// exchange pass of every channel in list order.
//
// An error that escapes one channel's step is logged and closes that
// channel only; the thread goes on with the others.
#include "engine/channels/ChannelsList.h"
#include "foundation/AuxilThread.h"
#include "platform/Epoll.h"

#include <vector>

namespace quarn {

class TSocketChannel;

class TEthernetThread : public TAuxilThread {
public:
    static constexpr int kCycleWait = 1; // ms

    TEthernetThread();
    ~TEthernetThread() override { StopThread(); }

    // Before Start: the channel joins the thread's list (not owned).
    void AddChannel(TSocketChannel* channel);
    // The TCP client channel whose socket this is; nullptr when none.
    TSocketChannel* FindChannelBySocket(int handle) const;
    const TChannelsList& Channels() const { return FChannels; }

protected:
    void Execute() override;

private:
    template <class TStep>
    void Guarded(TChannel& channel, TStep step);
    void ConnectChannels();
    void DispatchEvents();
    void RunPasses();
    void CloseClients();

    TChannelsList FChannels{false};
    TEpoll FPoller;
    std::vector<TEpoll::TEvent> FEvents;
    bool FWaitFailed = false;
};

} // namespace quarn
