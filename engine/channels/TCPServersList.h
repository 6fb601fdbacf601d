#pragma once
// The servers of every TCP server channel in use, served by one reactor
// thread: it binds the ports (retrying about once a second while a port is
// taken), accepts clients, reads what they send, sends on what a client
// could not take at once and drops clients that do not take a request in
// time. The TCP thread sends the requests and runs the channels' passes.
#include "engine/channels/TCPServer.h"
#include "platform/Epoll.h"
#include "platform/Wakeup.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn {

class TTCPServersList {
public:
    static constexpr int kPollTimeout = 1000; // ms; how often an unbound port is tried

    TTCPServersList();
    ~TTCPServersList();
    TTCPServersList(const TTCPServersList&) = delete;
    TTCPServersList& operator=(const TTCPServersList&) = delete;

    // The list keeps the server; a server added while the list runs starts at once.
    void Add(std::shared_ptr<TTCPServer> server);
    int Count() const;

    // Starts every server and the reactor; false (logged) when the reactor
    // cannot be made: the servers then never listen.
    bool Start();
    // Stops the reactor, then every server (listening sockets closed, clients dropped).
    void Stop();
    bool Stopped() const { return FStopped.load(std::memory_order_acquire); }
    std::string LastError() const;

private:
    void Run();
    void Cycle(std::vector<TEpoll::TEvent>& events);
    std::vector<std::shared_ptr<TTCPServer>> Servers() const;
    void SetLastError(const std::string& text);

    mutable std::mutex FLock;
    std::vector<std::shared_ptr<TTCPServer>> FServers;
    std::string FLastError;
    std::unique_ptr<TEpoll> FPoller;
    std::unique_ptr<TWakeup> FWake;
    std::atomic<bool> FStopped{true};
    std::thread FThread;
};

} // namespace quarn
