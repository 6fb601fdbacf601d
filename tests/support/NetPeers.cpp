/*
 * Provides loopback peers for network tests: a TCP device that serves one connection at a time, a
 * plain TCP client, and a UDP peer with a second port. The device and the UDP peer each run a
 * thread that polls, records what arrives under FLock and then calls the handler with the lock
 * released, so that a handler can answer through the same object. Their destructors set FStop and
 * join the thread before closing the sockets it uses. A handle of -1 stands for closed throughout.
 */
#include "tests/support/NetPeers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn::test {

namespace {

// Takes the handle by reference and resets it, so closing twice does nothing and cannot hit a
// number the system has since given to another file.
void CloseHandle(int& handle)
{
    if (handle >= 0)
        close(handle);
    handle = -1;
}

sockaddr_in Loopback4(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// Binds to port 0 so that the kernel picks a port, then reads the number back. The port is
// released before returning, so another process may take it first; callers should be ready to try
// again, as TMosquittoBroker does.
uint16_t FreeTcpPort()
{
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback4(0);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (handle >= 0 && bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (handle >= 0)
        close(handle);
    if (!port)
        throw std::runtime_error("no free TCP port");
    return port;
}

TTcpDevicePeer::TTcpDevicePeer(bool ipv6, THandler handler) : FIPv6(ipv6), FHandler(std::move(handler))
{
    // Listening starts before the thread and in the constructor itself, so the port is known and
    // clients can connect as soon as the object exists. A failure throws before there is a thread
    // to join.
    Listen();
    FThread = std::thread([this] { Run(); });
}

TTcpDevicePeer::~TTcpDevicePeer()
{
    FStop.store(true);
    FThread.join();
    GoAway();
}

void TTcpDevicePeer::Listen()
{
    std::lock_guard guard(FLock);
    const int handle = socket(FIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    // Lets Return bind the same port again while connections from before GoAway still linger in
    // the kernel.
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_storage address{};
    socklen_t length;
    if (FIPv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(FPort);
        v6.sin6_addr = in6addr_loopback;
        length = sizeof(v6);
    } else {
        reinterpret_cast<sockaddr_in&>(address) = Loopback4(FPort);
        length = sizeof(sockaddr_in);
    }
    if (handle < 0 || bind(handle, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(handle, 16) != 0) {
        if (handle >= 0)
            close(handle);
        throw std::runtime_error("the test device cannot listen");
    }
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    // With FPort at 0 the kernel chose the port; keeping its number makes a later Listen use the
    // same one.
    FPort = ntohs(FIPv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                        : reinterpret_cast<sockaddr_in&>(address).sin_port);
    FListener = handle;
}

void TTcpDevicePeer::Run()
{
    std::vector<uint8_t> buffer(65536);
    while (!FStop.load()) {
        pollfd fds[2];
        {
            // Copies the handles under the lock but polls without it, so that Write or
            // CloseConnection on another thread need not wait for the poll.
            std::lock_guard guard(FLock);
            fds[0] = {FListener, POLLIN, 0};
            // poll skips a negative handle. With FReading off, incoming bytes therefore stay in
            // the kernel until its buffers fill and the sender is held up.
            fds[1] = {FReading.load() ? FConnection : -1, POLLIN, 0};
        }
        // The short timeout bounds how long a stop, a new listener or a change of FReading goes
        // unnoticed.
        if (poll(fds, 2, 5) <= 0)
            continue;
        TBytes request;
        {
            std::lock_guard guard(FLock);
            // Another thread may have closed or replaced the socket since the poll, so the result
            // counts only if the handle is still the same. Both sockets are non-blocking, so an
            // outdated result cannot block here with the lock held.
            if (FListener >= 0 && FListener == fds[0].fd && (fds[0].revents & POLLIN)) {
                const int accepted = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (accepted >= 0) {
                    // A new connection replaces the old one. If 8 was open and 9 is accepted,
                    // FConnection no longer equals the polled 8, so the block below skips it and
                    // reads 9 in the next round.
                    CloseHandle(FConnection);
                    FConnection = accepted;
                    ++FAccepted;
                }
            }
            if (FConnection >= 0 && FConnection == fds[1].fd && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t count = recv(FConnection, buffer.data(), buffer.size(), 0);
                if (count > 0) {
                    request.assign(buffer.begin(), buffer.begin() + count);
                    FSeen.push_back(request);
                    FBytesSeen += static_cast<size_t>(count);
                } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // Reached when the other side has finished sending (0) or on a real error; an
                    // interrupted or empty read keeps the connection.
                    CloseHandle(FConnection);
                }
            }
        }
        // The handler runs after the lock is released because Write takes the same lock. It gets
        // the bytes of one recv, which in TCP may be part of a message or several together.
        // Nothing more is read until it returns.
        if (!request.empty() && FHandler)
            FHandler(*this, request);
    }
}

// Holds FLock until all bytes are handed over, so the connection cannot be swapped halfway; Run
// waits meanwhile. A full send buffer is waited out in steps of 100 ms, and false can follow after
// some bytes have already gone.
bool TTcpDevicePeer::Write(const TBytes& bytes)
{
    std::lock_guard guard(FLock);
    if (FConnection < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = send(FConnection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                pollfd fd{FConnection, POLLOUT, 0};
                poll(&fd, 1, 100);
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

void TTcpDevicePeer::CloseConnection()
{
    std::lock_guard guard(FLock);
    CloseHandle(FConnection);
}

// Closing the listener too makes new connection attempts fail, as if the device were switched off.
// FPort is kept for Return, which must come after this call because the port has to be free.
void TTcpDevicePeer::GoAway()
{
    std::lock_guard guard(FLock);
    CloseHandle(FConnection);
    CloseHandle(FListener);
}

void TTcpDevicePeer::Return() { Listen(); }

bool TTcpDevicePeer::HasConnection() const
{
    std::lock_guard guard(FLock);
    return FConnection >= 0;
}

std::vector<TBytes> TTcpDevicePeer::Seen() const
{
    std::lock_guard guard(FLock);
    return FSeen;
}

size_t TTcpDevicePeer::BytesSeen() const
{
    std::lock_guard guard(FLock);
    return FBytesSeen;
}

// Raises only the soft limit, and only as far as the hard one allows. With 1024 soft and 4096
// hard, 2000 succeeds while 5000 returns false and changes nothing.
bool RaiseDescriptorLimit(unsigned wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TTcpTestClient::TTcpTestClient(uint16_t port, int receiveBuffer)
{
    FHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Must come before connect, because the window scale that TCP agrees on at connection setup
    // depends on the buffer size.
    if (FHandle >= 0 && receiveBuffer > 0)
        setsockopt(FHandle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    const sockaddr_in address = Loopback4(port);
    if (FHandle >= 0 && connect(FHandle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        CloseHandle(FHandle);
    // Set only after connect, which thus waits for its result instead of returning while still in
    // progress.
    if (FHandle >= 0)
        fcntl(FHandle, F_SETFL, fcntl(FHandle, F_GETFL) | O_NONBLOCK);
}

TTcpTestClient::~TTcpTestClient() { Close(); }

void TTcpTestClient::Close() { CloseHandle(FHandle); }

// Waits up to timeoutMs for the first bytes, then collects more until quietMs pass without any.
// The end of the connection stops it too, so an empty result does not tell silence from a close.
TBytes TTcpTestClient::Read(int timeoutMs, int quietMs)
{
    TBytes result;
    if (FHandle < 0)
        return result;
    uint8_t buffer[4096];
    int wait = timeoutMs;
    for (;;) {
        pollfd fd{FHandle, POLLIN, 0};
        if (poll(&fd, 1, wait) <= 0)
            return result;
        const ssize_t count = recv(FHandle, buffer, sizeof(buffer), 0);
        if (count <= 0)
            return result;
        result.insert(result.end(), buffer, buffer + count);
        wait = quietMs;
    }
}

// Makes a single attempt on a non-blocking socket: false may also mean that only part of the bytes
// fitted.
bool TTcpTestClient::Write(const TBytes& bytes)
{
    return FHandle >= 0 &&
           send(FHandle, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads and drops whatever still arrives, since the end of the stream shows only after the data
// before it. A client without a handle counts as closed.
bool TTcpTestClient::WaitClosed(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[4096];
    while (FHandle >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{FHandle, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t count = recv(FHandle, buffer, sizeof(buffer), 0);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return true;
}

TUdpPeer::TUdpPeer(THandler handler) : FHandler(std::move(handler))
{
    FHandle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    FOther = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback4(0);
    socklen_t length = sizeof(address);
    if (FHandle < 0 || FOther < 0 || bind(FHandle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(FHandle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the UDP test peer cannot bind");
    FPort = ntohs(address.sin_port);
    const sockaddr_in other = Loopback4(0);
    // The second socket gets a port of its own, so that a test can send a datagram from a port
    // other than the one addressed.
    bind(FOther, reinterpret_cast<const sockaddr*>(&other), sizeof(other));
    FThread = std::thread([this] {
        std::vector<uint8_t> buffer(65536);
        while (!FStop.load()) {
            pollfd fd{FHandle, POLLIN, 0};
            if (poll(&fd, 1, 5) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t count =
                recvfrom(FHandle, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Only errors are skipped. A count of 0 is a valid empty datagram in UDP, not an end,
            // and is recorded like the others.
            if (count < 0)
                continue;
            TBytes datagram(buffer.begin(), buffer.begin() + count);
            {
                std::lock_guard guard(FLock);
                // Stored before the handler runs, so a test that has seen the handler's reply
                // finds the datagram in Received().
                FReceived.push_back(datagram);
            }
            if (FHandler)
                FHandler(*this, datagram, from);
        }
    });
}

TUdpPeer::~TUdpPeer()
{
    FStop.store(true);
    FThread.join();
    CloseHandle(FHandle);
    CloseHandle(FOther);
}

void TUdpPeer::SendTo(const TBytes& bytes, const sockaddr_in& to)
{
    sendto(FHandle, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void TUdpPeer::SendFromOtherPort(const TBytes& bytes, const sockaddr_in& to)
{
    sendto(FOther, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

std::vector<TBytes> TUdpPeer::Received() const
{
    std::lock_guard guard(FLock);
    return FReceived;
}

} // namespace quarn::test
