#include "engine/channels/EthernetThread.h"

#include "engine/channels/EthernetChannel.h"
#include "foundation/AppLog.h"
#include "foundation/DeferredWakes.h"
#include "platform/Clock.h"
#include "platform/ClockBurst.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <climits>

namespace quarn {

namespace {

constexpr uint64_t kWakeKey = 0;
constexpr int kFailedWaitPause = 1; // ms; a wait that fails is not repeated at once

} // namespace

// Normal priority: the channels' timing must not wait for other work.
TEthernetThread::TEthernetThread() : TAuxilThread("TCP channels", false)
{
    // Edge-triggered: the signal is never read, a system call less per wake.
    FPoller.Add(FReady->Handle(), seReadable, kWakeKey, TEpoll::TTrigger::Edge);
}

void TEthernetThread::AddChannel(TSocketChannel* channel)
{
    FChannels.Add(channel);
    const size_t index = FSockets.size();
    FSockets.push_back(channel);
    FClients.push_back(dynamic_cast<TEthernetChannel*>(channel));
    FTimers.Grow();
    FReady->Grow();
    channel->AttachThread(FReady, index);
}

TSocketChannel* TEthernetThread::FindChannelBySocket(int handle) const
{
    for (TEthernetChannel* client : FClients)
        if (client && client->Socket() == handle)
            return client;
    return nullptr;
}

void TEthernetThread::StopThread()
{
    Terminate();
    FReady->Wake();
    TAuxilThread::StopThread();
    for (TSocketChannel* channel : FSockets)
        channel->DetachThread();
}

template <class TStep>
bool TEthernetThread::Guarded(TChannel& channel, TStep step)
{
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        AddAppLog("Channel: " + channel.Name() + ", Exception: " + e.what());
        AddAppLog(std::string("Ошибка в потоке управления TCP каналами: ") + e.what());
    }
    // That channel only is closed; the others are served on.
    try {
        channel.Close();
    } catch (const std::exception& e) {
        AddAppLog("Channel: " + channel.Name() + ", Exception: " + e.what());
    }
    return false;
}

int TEthernetThread::WaitTime()
{
    if (!FRunNow.empty())
        return 0;
    if (FTimers.Empty())
        return -1;
    const int64_t left = static_cast<int64_t>(FTimers.Earliest() - TickCount64());
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

void TEthernetThread::DispatchEvents(bool waited)
{
    if (!waited) {
        if (!FWaitFailed)
            AddAppLog("Ошибка в потоке управления TCP каналами: " + SysErrorMessage(FPoller.ErrorCode()));
        FWaitFailed = true;
        // Without readiness every channel is looked at, as often as this.
        WaitForEvent(kFailedWaitPause);
        for (size_t index = 0; index < FSockets.size(); ++index)
            FRunNow.push_back(index);
        return;
    }
    FWaitFailed = false;
    for (const TEpoll::TEvent& event : FEvents) {
        if (event.Key == kWakeKey || event.Key > FClients.size())
            continue;
        const size_t index = event.Key - 1;
        // A socket closed by an earlier event of this round reports nothing more.
        if (TEthernetChannel* client = FClients[index]) {
            bool pass = true;
            Guarded(*client, [&] { pass = client->SocketEvent(event.Events); });
            // Part of an answer: the pass waits until it can be complete.
            if (pass)
                FRunNow.push_back(index);
            else
                ScheduleNext(index, true);
        }
    }
}

void TEthernetThread::TakeDue()
{
    FReady->Take(FMarked);
    FRunNow.insert(FRunNow.end(), FMarked.begin(), FMarked.end());
    FTimers.TakeDue(TickCount64(), FRunNow);
}

void TEthernetThread::Schedule(size_t index, uint64_t due) { FTimers.Set(index, due); }

void TEthernetThread::RunChannel(size_t index)
{
    TSocketChannel& channel = *FSockets[index];
    bool healthy = true;
    if (TEthernetChannel* client = FClients[index])
        healthy = Guarded(*client, [&] { client->ConnectIfDue(FPoller); });
    healthy = Guarded(channel, [&] { channel.ProcessQueue(); }) && healthy;
    ScheduleNext(index, healthy);
}

void TEthernetThread::ScheduleNext(size_t index, bool healthy)
{
    TSocketChannel& channel = *FSockets[index];
    uint64_t due = 0;
    healthy = Guarded(channel, [&] { due = channel.NextDue(); }) && healthy;
    // A channel whose step keeps failing is not run again at once.
    if (!healthy)
        due = TickCount64() + 1;
    Schedule(index, due);
}

void TEthernetThread::Cycle()
{
    const bool waited = FPoller.Wait(FEvents, WaitTime());
    // Each event and channel step reads the clock several times.
    TClockBurst clockBurst;
    // The polling thread learns of the answers of this cycle once it is
    // over, when no queue lock is held any more.
    TDeferredWakes deferred;
    DispatchEvents(waited);
    TakeDue();
    // In list order, each channel once per cycle.
    FRunning.swap(FRunNow);
    FRunNow.clear();
    std::sort(FRunning.begin(), FRunning.end());
    FRunning.erase(std::unique(FRunning.begin(), FRunning.end()), FRunning.end());
    for (const size_t index : FRunning) {
        if (Terminated())
            break;
        RunChannel(index);
    }
    FRunning.clear();
}

void TEthernetThread::CloseClients()
{
    for (TEthernetChannel* client : FClients)
        if (client)
            Guarded(*client, [&] { client->Close(); });
}

void TEthernetThread::Execute()
{
    AddAppLog("Запуск потока управления TCP каналами");
    // The first cycle runs every channel: the first connection attempts.
    for (size_t index = 0; index < FSockets.size(); ++index)
        FRunNow.push_back(index);
    while (!Terminated())
        Cycle();
    CloseClients();
    AddAppLog("Останов потока управления TCP каналами");
}

} // namespace quarn
