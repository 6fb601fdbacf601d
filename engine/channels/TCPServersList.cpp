/*
 * Runs the reactor loop that serves a list of TCP servers on one thread. Start makes the poller
 * and the wake-up, gives both to the servers and launches the thread; each Cycle then lets the
 * servers bind and check deadlines, waits for events and passes each one to the server that owns
 * its key. FLock guards the list, the error text and the replacing of the two objects, while the
 * wait itself runs without it so that Add can get in.
 */
#include "engine/channels/TCPServersList.h"

#include "foundation/AppLog.h"
#include "platform/Exception.h"
#include "platform/SystemError.h"
#include "platform/Thread.h"

#include <algorithm>

namespace quarn {

TTCPServersList::TTCPServersList() = default;

TTCPServersList::~TTCPServersList() { Stop(); }

void TTCPServersList::Add(std::shared_ptr<TTCPServer> server)
{
    std::lock_guard guard(FLock);
    if (!Stopped() && FPoller)
        server->Start(*FPoller, *FWake);
    FServers.push_back(std::move(server));
    // Signalled after the push, so the pass this wakes copies a list that already holds the new
    // server.
    if (FWake)
        FWake->Signal();
}

int TTCPServersList::Count() const
{
    std::lock_guard guard(FLock);
    return static_cast<int>(FServers.size());
}

std::vector<std::shared_ptr<TTCPServer>> TTCPServersList::Servers() const
{
    std::lock_guard guard(FLock);
    return FServers;
}

std::string TTCPServersList::LastError() const
{
    std::lock_guard guard(FLock);
    return FLastError;
}

void TTCPServersList::SetLastError(const std::string& text)
{
    std::lock_guard guard(FLock);
    FLastError = text;
}

bool TTCPServersList::Start()
{
    if (!Stopped())
        return true;
    SetLastError(std::string());
    try {
        auto poller = std::make_unique<TEpoll>();
        auto wake = std::make_unique<TWakeup>();
        // Key 0 marks the wake-up itself; Cycle clears it and asks no server.
        if (!poller->Add(wake->Handle(), seReadable, 0))
            throw Exception(SysErrorMessage(poller->ErrorCode()));
        std::lock_guard guard(FLock);
        // Published once both objects are ready, so a failure above leaves the members as they
        // were.
        FPoller = std::move(poller);
        FWake = std::move(wake);
        for (const auto& server : FServers)
            server->Start(*FPoller, *FWake);
    } catch (const std::exception& e) {
        SetLastError(e.what());
        AddAppLog(std::string("TCP server list error: ") + e.what());
        return false;
    }
    // Cleared before the thread exists, because Run tests it first and would return at once.
    FStopped.store(false, std::memory_order_release);
    FThread = StartThread([this] { Run(); });
    return true;
}

void TTCPServersList::Stop()
{
    if (FThread.joinable()) {
        FStopped.store(true, std::memory_order_release);
        FWake->Signal();
        // The join comes first: the loop uses the poller and the wake-up without the lock, and the
        // servers were started with references to both, so the two objects go last.
        FThread.join();
    }
    FStopped.store(true, std::memory_order_release);
    for (const auto& server : Servers())
        server->Stop();
    std::lock_guard guard(FLock);
    FPoller.reset();
    FWake.reset();
}

void TTCPServersList::Run()
{
    SetCurrentThreadName("TCP servers");
    std::vector<TEpoll::TEvent> events;
    while (!Stopped()) {
        // The reactor never dies of one bad moment: it logs, rests and goes on.
        try {
            Cycle(events);
        } catch (const std::exception& e) {
            SetLastError(e.what());
            AddAppLog(std::string("TCP server Completion IO status exception: ") + e.what());
            FWake->Wait(100);
        }
    }
}

void TTCPServersList::Cycle(std::vector<TEpoll::TEvent>& events)
{
    // A copy of the shared pointers keeps these servers alive for the whole pass without holding
    // the lock.
    const std::vector<std::shared_ptr<TTCPServer>> servers = Servers();
    bool allBound = true;
    int timeout = -1;
    auto waitAtMost = [&](int due) {
        if (due >= 0)
            timeout = timeout < 0 ? due : std::min(timeout, due);
    };
    for (const auto& server : servers) {
        if (!server->BindProc()) {
            allBound = false;
            // A port given up just now is tried again in a second; one that
            // only waits out the short pause between attempts, sooner.
            if (const int delay = server->BindDelay())
                waitAtMost(delay);
        }
        waitAtMost(server->CheckDeadlines());
    }
    // The nearest due time wins: a bind delay of 40 and a deadline of 300 give 40 ms here. With
    // all ports bound and nothing due the timeout stays -1, and an event or the wake-up ends the
    // wait.
    if (!allBound)
        timeout = timeout < 0 ? kPollTimeout : std::min(timeout, kPollTimeout);
    if (!FPoller->Wait(events, timeout)) {
        const std::string text = SysErrorMessage(FPoller->ErrorCode());
        SetLastError(text);
        AddAppLog("TCP server list error: " + text);
        // Resting on the wake-up keeps a failing poller from spinning, yet lets Stop cut the pause
        // short.
        FWake->Wait(100);
        return;
    }
    for (const TEpoll::TEvent& event : events) {
        if (event.Key == 0) {
            FWake->Clear();
            continue;
        }
        // An event that no server claims is passed over; its client may have been dropped earlier
        // in the same batch.
        for (const auto& server : servers) {
            if (event.Key == server->ListenKey()) {
                server->AcceptProc();
                break;
            }
            if (server->ClientEvent(event.Key, event.Events))
                break;
        }
    }
}

} // namespace quarn
