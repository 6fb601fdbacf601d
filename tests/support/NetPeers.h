#pragma once
// Network peers for the channel tests, all on loopback ports chosen at run
// time: a field device behind a TCP port, a client of a TCP server channel,
// and a UDP endpoint that plays an agent (silent, scripted, or answering
// from another port).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

// A loopback TCP port nobody listens on at the moment (found by binding port 0).
uint16_t FreeTcpPort();

// Raises this process's soft limit of open descriptors to at least Wanted
// (never past the hard limit); false when the hard limit is lower.
bool RaiseDescriptorLimit(unsigned wanted);

// A field device on 127.0.0.1 or ::1: it accepts connections on a thread of
// its own and hands every chunk it reads to Handler, which may answer with
// Write. It can go away (listener and connections closed) and come back on
// the same port.
class TTcpDevicePeer {
public:
    using THandler = std::function<void(TTcpDevicePeer& peer, const TBytes& request)>;

    TTcpDevicePeer(bool ipv6, THandler handler);
    ~TTcpDevicePeer();
    TTcpDevicePeer(const TTcpDevicePeer&) = delete;
    TTcpDevicePeer& operator=(const TTcpDevicePeer&) = delete;

    uint16_t Port() const { return FPort; }
    // Writes to the connection accepted last; false when there is none.
    bool Write(const TBytes& bytes);
    // Closes the connection, keeps listening.
    void CloseConnection();
    void GoAway();
    void Return();
    // While set, nothing is read from the connection (its buffers fill up).
    void SetReading(bool reading) { FReading.store(reading); }

    int Accepted() const { return FAccepted.load(); }
    bool HasConnection() const;
    std::vector<TBytes> Seen() const;
    size_t BytesSeen() const;

private:
    void Listen();
    void Run();

    bool FIPv6;
    THandler FHandler;
    uint16_t FPort = 0;
    mutable std::mutex FLock;
    int FListener = -1;
    int FConnection = -1;
    std::vector<TBytes> FSeen;
    size_t FBytesSeen = 0;
    std::atomic<int> FAccepted{0};
    std::atomic<bool> FReading{true};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A client of a TCP server channel on 127.0.0.1.
class TTcpTestClient {
public:
    // Connects; Connected() tells whether it worked. A ReceiveBuffer in
    // bytes makes a client that stops reading fill up sooner.
    explicit TTcpTestClient(uint16_t port, int receiveBuffer = 0);
    ~TTcpTestClient();
    TTcpTestClient(const TTcpTestClient&) = delete;
    TTcpTestClient& operator=(const TTcpTestClient&) = delete;

    bool Connected() const { return FHandle >= 0; }
    // Waits at most TimeoutMs for the first byte, then reads until QuietMs
    // pass without one. Empty when nothing came.
    TBytes Read(int timeoutMs, int quietMs = 20);
    bool Write(const TBytes& bytes);
    // The server closed the connection within TimeoutMs.
    bool WaitClosed(int timeoutMs);
    void Close();

private:
    int FHandle = -1;
};

// A UDP endpoint on a free loopback port: every datagram it gets goes to
// Handler on a thread of its own (none: a silent port).
class TUdpPeer {
public:
    using THandler = std::function<void(TUdpPeer& peer, const TBytes& datagram, const sockaddr_in& from)>;

    explicit TUdpPeer(THandler handler = {});
    ~TUdpPeer();
    TUdpPeer(const TUdpPeer&) = delete;
    TUdpPeer& operator=(const TUdpPeer&) = delete;

    uint16_t Port() const { return FPort; }
    void SendTo(const TBytes& bytes, const sockaddr_in& to);
    // The same from a second socket of another port.
    void SendFromOtherPort(const TBytes& bytes, const sockaddr_in& to);
    std::vector<TBytes> Received() const;

private:
    THandler FHandler;
    int FHandle = -1;
    int FOther = -1;
    uint16_t FPort = 0;
    mutable std::mutex FLock;
    std::vector<TBytes> FReceived;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace quarn::test
