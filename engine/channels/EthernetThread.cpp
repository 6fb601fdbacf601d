#include "engine/channels/EthernetThread.h"

#include "engine/channels/EthernetChannel.h"
#include "foundation/AppLog.h"
#include "platform/SystemError.h"

namespace quarn {

// Normal priority: the channels' timing must not wait for other work.
TEthernetThread::TEthernetThread() : TAuxilThread("TCP channels", false) {}

void TEthernetThread::AddChannel(TSocketChannel* channel) { FChannels.Add(channel); }

TSocketChannel* TEthernetThread::FindChannelBySocket(int handle) const
{
    for (TChannel* channel : FChannels)
        if (auto* client = dynamic_cast<TEthernetChannel*>(channel); client && client->Socket() == handle)
            return client;
    return nullptr;
}

template <class TStep>
void TEthernetThread::Guarded(TChannel& channel, TStep step)
{
    try {
        step();
        return;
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
}

void TEthernetThread::ConnectChannels()
{
    for (TChannel* channel : FChannels)
        if (auto* client = dynamic_cast<TEthernetChannel*>(channel))
            Guarded(*client, [&] { client->ConnectIfDue(FPoller); });
}

void TEthernetThread::DispatchEvents()
{
    if (!FPoller.Wait(FEvents, kCycleWait)) {
        if (!FWaitFailed)
            AddAppLog("Ошибка в потоке управления TCP каналами: " + SysErrorMessage(FPoller.ErrorCode()));
        FWaitFailed = true;
        WaitForEvent(kCycleWait);
        return;
    }
    FWaitFailed = false;
    for (const TEpoll::TEvent& event : FEvents) {
        // A socket closed by an earlier event of this round is found no more.
        auto* client = dynamic_cast<TEthernetChannel*>(FindChannelBySocket(static_cast<int>(event.Key)));
        if (client)
            Guarded(*client, [&] { client->SocketEvent(event.Events); });
    }
}

void TEthernetThread::RunPasses()
{
    for (TChannel* channel : FChannels)
        Guarded(*channel, [&] { channel->ProcessQueue(); });
}

void TEthernetThread::CloseClients()
{
    for (TChannel* channel : FChannels)
        if (auto* client = dynamic_cast<TEthernetChannel*>(channel))
            Guarded(*client, [&] { client->Close(); });
}

void TEthernetThread::Execute()
{
    AddAppLog("Запуск потока управления TCP каналами");
    while (!Terminated()) {
        ConnectChannels();
        DispatchEvents();
        RunPasses();
    }
    CloseClients();
    AddAppLog("Останов потока управления TCP каналами");
}

} // namespace quarn
