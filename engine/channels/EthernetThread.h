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
    // Drops the timers at the top that a later Schedule made void.
    void DropVoidTimers();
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
    // Per channel: its due time (0 none) and the generation of its timer.
    // A timer of an older generation in the heap is void; void ones go
    // when they reach the top or grow many. Nothing is allocated per request.
    struct TTimer {
        uint64_t Due;
        size_t Channel;
        uint64_t Generation;
    };
    struct TLater {
        bool operator()(const TTimer& a, const TTimer& b) const { return a.Due > b.Due; }
    };
    bool IsVoid(const TTimer& timer) const { return FTimerGeneration[timer.Channel] != timer.Generation; }
    std::vector<uint64_t> FDue;
    std::vector<uint64_t> FTimerGeneration;
    std::vector<TTimer> FTimers; // a min-heap by due time
};

} // namespace quarn
