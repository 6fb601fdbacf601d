#pragma once
// TCP stream sockets for the TCP channels: non-blocking from the start, so
// no call ever waits for the network; readiness comes from a TEpoll.
#include "platform/SocketIo.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn {

enum class TConnectStart {
    Connected,  // connected at once
    Pending,    // the outcome comes as writability (see PendingError)
    BadAddress, // the text is no numeric address of the socket's family
    Failed,     // ErrorCode() tells why
};

class TTcpSocket {
public:
    TTcpSocket() = default;
    // Takes over an open non-blocking socket.
    explicit TTcpSocket(int handle) : FHandle(handle) {}
    ~TTcpSocket() { Close(); }
    TTcpSocket(TTcpSocket&& other) noexcept : FHandle(other.FHandle), FError(other.FError), FIPv6(other.FIPv6)
    {
        other.FHandle = -1;
    }
    TTcpSocket& operator=(TTcpSocket&& other) noexcept;
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // A non-blocking stream socket of the family; false with ErrorCode().
    bool Create(bool ipv6);
    bool IsOpen() const { return FHandle >= 0; }
    void Close();
    int Handle() const { return FHandle; }
    int ErrorCode() const { return FError; }

    // Starts connecting to a numeric address ("127.0.0.1", "::1") and port.
    TConnectStart Connect(const std::string& address, uint16_t port);
    // Once a pending connect reported writability or an error: 0 when the
    // connection stands, else the error code (also in ErrorCode()).
    int PendingError();

    // Sends what the socket takes now, without waiting; Sent tells how many
    // bytes left (Done when any did). No SIGPIPE for a closed peer.
    TSocketIo Send(const void* data, size_t size, size_t& sent);
    // Reads what is there, at most Size bytes, without waiting.
    TSocketIo Receive(void* buffer, size_t size, size_t& received);

    bool SetKeepAlive(bool on);
    // The peer's address and port, "127.0.0.1:50123" or "[::1]:50123";
    // empty when unknown.
    std::string PeerAddressText() const;

private:
    int FHandle = -1;
    int FError = 0;
    bool FIPv6 = false;
};

// A listening IPv4 socket on every local address.
class TTcpListener {
public:
    TTcpListener() = default;
    ~TTcpListener() { Close(); }
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // Binds Port on every local IPv4 address and listens with the largest
    // backlog; false with ErrorCode() (EADDRINUSE for a port in use).
    bool Listen(uint16_t port);
    bool IsListening() const { return FHandle >= 0; }
    void Close();
    int Handle() const { return FHandle; }
    int ErrorCode() const { return FError; }
    // The port bound (useful after Listen(0)); 0 when not listening.
    uint16_t LocalPort() const;

    // Accepts one waiting connection as a non-blocking socket; an unopened
    // one when none waits (ErrorCode() 0) or accepting failed (ErrorCode()).
    TTcpSocket Accept();

private:
    int FHandle = -1;
    int FError = 0;
};

} // namespace quarn
