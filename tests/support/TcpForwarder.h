#pragma once
// A loopback TCP relay between a client and a server port, for tests that
// must cut a connection in the middle: both ends then see it close without
// a word, as when a cable is pulled.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::test {

class TTcpForwarder {
public:
    // Listens on a free loopback port and relays every connection to TargetPort.
    explicit TTcpForwarder(uint16_t targetPort);
    ~TTcpForwarder();
    TTcpForwarder(const TTcpForwarder&) = delete;
    TTcpForwarder& operator=(const TTcpForwarder&) = delete;

    uint16_t Port() const { return FPort; }
    // Closes every relayed connection, both sides; keeps listening.
    void Cut();
    int Accepted() const { return FAccepted.load(); }

private:
    void Run();

    uint16_t FTargetPort;
    uint16_t FPort = 0;
    int FListener = -1;
    std::mutex FLock;
    std::vector<std::pair<int, int>> FPairs; // client side, server side
    std::atomic<int> FAccepted{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace quarn::test
