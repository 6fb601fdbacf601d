#pragma once
// The one thread of every TCP client and TCP server channel in use. It
// sleeps in one wait on every client socket until a socket is ready,
// another thread marks a channel (a task queued, bytes from a server's
// client, a setting written) or the nearest time a channel named falls due
// (a delay, an interval, a time-out, a reconnect period). Then it runs, in
// list order, only those channels: the connection attempt when one is due
// and one exchange pass. An idle channel costs nothing.
//
// An error that escapes one channel's step is logged and closes that
// channel only; the thread goes on with the others.
#include "engine/channels/ChannelsList.h"
#include "engine/channels/DueTimers.h"
#include "engine/channels/ReadyChannels.h"
#include "foundation/AuxilThread.h"
#include "platform/Epoll.h"

#include <memory>
#include <vector>

namespace quarn {

class TEthernetChannel;
class TSocketChannel;

class TEthernetThread : public TAuxilThread {
public:
    TEthernetThread();
    ~TEthernetThread() override { StopThread(); }

    // Before Start: the channel joins the thread's list (not owned).
    void AddChannel(TSocketChannel* channel);
    // The TCP client channel whose socket this is; nullptr when none.
    TSocketChannel* FindChannelBySocket(int handle) const;
    const TChannelsList& Channels() const { return FChannels; }

    // Ends the thread; the channels are told it no longer serves them.
    void StopThread() override;

protected:
    void Execute() override;

private:
    template <class TStep>
    bool Guarded(TChannel& channel, TStep step);
    void Cycle();
    int WaitTime();
    // What the wait found (Waited: it did not fail).
    void DispatchEvents(bool waited);
    void TakeDue();
    void RunChannel(size_t index);
    void Schedule(size_t index, uint64_t due);
    // Schedules the channel's next pass by its NextDue; Healthy: its step did not fail.
    void ScheduleNext(size_t index, bool healthy);
    void CloseClients();

    TChannelsList FChannels{false};
    std::vector<TSocketChannel*> FSockets;  // the same channels by index
    std::vector<TEthernetChannel*> FClients; // nullptr for a server channel
    std::shared_ptr<TReadyChannels> FReady = std::make_shared<TReadyChannels>();
    TEpoll FPoller;
    std::vector<TEpoll::TEvent> FEvents;
    bool FWaitFailed = false;
    std::vector<size_t> FRunNow;         // channels to run in the coming cycle
    std::vector<size_t> FRunning;        // those of this cycle
    std::vector<size_t> FMarked;
    TDueTimers FTimers; // each channel's due time, if any
};

} // namespace quarn
