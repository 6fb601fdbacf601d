/*
 * Wraps non-blocking TCP sockets and turns the results of system calls into TSocketIo and
 * TConnectStart values. A handle of -1 means closed, and FError keeps the code of a failure
 * because errno may change soon after. A client goes through Create, Connect and, when that is
 * pending, PendingError after the wait. A listener hands out its connections as TTcpSocket
 * objects, which own and close them.
 */
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn {

namespace {

// The peer's address as text with its port; IPv6 addresses in brackets.
std::string AddressText(const sockaddr_storage& address)
{
    // The IPv6 length is the larger one, so the buffer fits both families.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (!inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text)))
            return std::string();
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text)))
            return std::string();
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    return std::string();
}

} // namespace

TTcpSocket& TTcpSocket::operator=(TTcpSocket&& other) noexcept
{
    // Without this test, moving a socket onto itself would close the handle it is about to keep.
    if (this != &other) {
        Close();
        FHandle = other.FHandle;
        FError = other.FError;
        FIPv6 = other.FIPv6;
        // Ownership has moved: the other object's destructor must not close the same handle.
        other.FHandle = -1;
    }
    return *this;
}

bool TTcpSocket::Create(bool ipv6)
{
    // An open socket is dropped first, so Create can be called again on the same object for a new
    // attempt.
    Close();
    FIPv6 = ipv6;
    FHandle = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    FError = FHandle < 0 ? errno : 0;
    return FHandle >= 0;
}

// Can be called repeatedly. FError is left alone, so the code of the failure that led here can
// still be read.
void TTcpSocket::Close()
{
    if (FHandle >= 0)
        close(FHandle);
    FHandle = -1;
}

// The family chosen in Create decides how the address is read: "::1" on an IPv4 socket is
// BadAddress. That result comes before any system call and does not touch FError. Host names are
// not looked up.
TConnectStart TTcpSocket::Connect(const std::string& address, uint16_t port)
{
    sockaddr_storage target{};
    socklen_t length = 0;
    if (FIPv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) != 1)
            return TConnectStart::BadAddress;
        length = sizeof(v6);
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(target);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) != 1)
            return TConnectStart::BadAddress;
        length = sizeof(v4);
    }
    int result;
    do
        result = connect(FHandle, reinterpret_cast<const sockaddr*>(&target), length);
    while (result < 0 && errno == EINTR);
    if (result == 0) {
        FError = 0;
        return TConnectStart::Connected;
    }
    FError = errno;
    // EINPROGRESS is the normal course for a non-blocking socket; FError then holds that code
    // until PendingError replaces it.
    return FError == EINPROGRESS ? TConnectStart::Pending : TConnectStart::Failed;
}

int TTcpSocket::PendingError()
{
    int error = 0;
    socklen_t length = sizeof(error);
    // Reading SO_ERROR also clears it in the socket, so a second call would not see the same
    // error; FError keeps it.
    if (getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        error = errno;
    FError = error;
    return error;
}

// A short send is Done too: with 10000 bytes given and room for 4096, sent is 4096 and the caller
// has to offer the remaining 5904 again.
TSocketIo TTcpSocket::Send(const void* data, size_t size, size_t& sent)
{
    sent = 0;
    ssize_t result;
    do
        result = send(FHandle, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (result < 0 && errno == EINTR);
    if (result >= 0) {
        sent = static_cast<size_t>(result);
        return sent > 0 || size == 0 ? TSocketIo::Done : TSocketIo::WouldBlock;
    }
    FError = errno;
    if (FError == EAGAIN || FError == EWOULDBLOCK)
        return TSocketIo::WouldBlock;
    // MSG_NOSIGNAL makes a closed connection show up as EPIPE here instead of a signal. Other
    // codes, such as ECONNRESET, count as Failed.
    return FError == EPIPE ? TSocketIo::Closed : TSocketIo::Failed;
}

TSocketIo TTcpSocket::Receive(void* buffer, size_t size, size_t& received)
{
    received = 0;
    ssize_t result;
    do
        result = recv(FHandle, buffer, size, MSG_DONTWAIT);
    while (result < 0 && errno == EINTR);
    if (result > 0) {
        received = static_cast<size_t>(result);
        return TSocketIo::Done;
    }
    // Zero bytes mean that the peer has ended its sending, unless zero were asked for.
    if (result == 0)
        return size == 0 ? TSocketIo::Done : TSocketIo::Closed;
    FError = errno;
    return FError == EAGAIN || FError == EWOULDBLOCK ? TSocketIo::WouldBlock : TSocketIo::Failed;
}

bool TTcpSocket::SetKeepAlive(bool on)
{
    const int value = on ? 1 : 0;
    if (setsockopt(FHandle, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) == 0)
        return true;
    FError = errno;
    return false;
}

// Asks the system each time, so it needs a connected socket; a closed or unconnected one gives an
// empty text.
std::string TTcpSocket::PeerAddressText() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (FHandle < 0 || getpeername(FHandle, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return std::string();
    return AddressText(address);
}

// The new handle stays in a local variable until bind and listen have both succeeded, so
// IsListening is never true for a half-made listener. An earlier listener is closed first, even if
// the new attempt then fails.
bool TTcpListener::Listen(uint16_t port)
{
    Close();
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0) {
        FError = errno;
        return false;
    }
    // Connections of an earlier run still in TIME_WAIT must not keep the
    // port from being bound again; a port another program listens on stays
    // refused (Linux never shares a listening port this way).
    const int one = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0 ||
        listen(handle, SOMAXCONN) < 0) {
        // Saved before close can change errno.
        FError = errno;
        close(handle);
        return false;
    }
    FHandle = handle;
    FError = 0;
    return true;
}

void TTcpListener::Close()
{
    if (FHandle >= 0)
        close(FHandle);
    FHandle = -1;
}

// After Listen(0) the system has picked the port, so it is read from the socket and not
// remembered.
uint16_t TTcpListener::LocalPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (FHandle < 0 || getsockname(FHandle, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return 0;
    return ntohs(address.sin_port);
}

// FError is cleared first, so that an unopened result with code 0 means nothing to take. The flags
// are given again because on Linux an accepted socket does not inherit them from the listener.
TTcpSocket TTcpListener::Accept()
{
    FError = 0;
    int handle;
    do
        handle = accept4(FHandle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (handle < 0 && errno == EINTR);
    if (handle >= 0)
        return TTcpSocket(handle);
    // A connection that was reset before it could be taken is no failure of the listener.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
        FError = errno;
    return TTcpSocket();
}

} // namespace quarn
