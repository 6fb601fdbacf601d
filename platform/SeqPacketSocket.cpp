/*
 * Carries whole messages over Unix-domain sockets and manages the path a listener is bound to. A
 * listener binds its path, sets the mode and only then listens; accepted clients come back as
 * sockets that own their handle. Transfers never block: they repeat after EINTR and report a full
 * or empty queue as WouldBlock, upon which the caller can use Wait and try again. Other errors are
 * kept in FError and sorted into Closed or Failed. The listener also uses the client side itself,
 * to find out whether an occupied path still has a live server.
 */
#include "platform/SeqPacketSocket.h"

#include "platform/HandleWait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quarn {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The size must stay below that of sun_path, so that the zeroed structure still ends the path
    // with a NUL.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

int NewSocket()
{
    return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

} // namespace

TSeqPacketSocket& TSeqPacketSocket::operator=(TSeqPacketSocket&& other) noexcept
{
    // Without this test a self-assignment would close the handle it is meant to keep.
    if (this != &other) {
        Close();
        FHandle = other.FHandle;
        FError = other.FError;
        // The source gives up ownership, otherwise its destructor would close the handle now held
        // here.
        other.FHandle = -1;
    }
    return *this;
}

TSeqPacketSocket TSeqPacketSocket::Connect(const std::string& path)
{
    TSeqPacketSocket result;
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        result.FError = ENAMETOOLONG;
        return result;
    }
    // Unlike NewSocket this one starts out blocking: with a full backlog a non-blocking connect
    // would fail with EAGAIN instead of waiting.
    const int handle = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        result.FError = errno;
        return result;
    }
    // A local connect completes at once or fails at once.
    int status;
    do
        status = connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    while (status < 0 && errno == EINTR);
    if (status < 0) {
        result.FError = errno;
        close(handle);
        return result;
    }
    fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) | O_NONBLOCK);
    result.FHandle = handle;
    return result;
}

void TSeqPacketSocket::Close()
{
    if (FHandle >= 0) {
        close(FHandle);
        FHandle = -1;
    }
}

TSocketIo TSeqPacketSocket::Send(const void* data, size_t size)
{
    for (;;) {
        // MSG_NOSIGNAL turns a vanished reader into EPIPE, where a SIGPIPE could end the process.
        // A message is queued whole or not at all, so a result of 0 or more needs no check against
        // the size.
        const ssize_t n = send(FHandle, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return TSocketIo::Done;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
            return TSocketIo::WouldBlock;
        FError = errno;
        return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN ? TSocketIo::Closed : TSocketIo::Failed;
    }
}

bool TSeqPacketSocket::SetSendBuffer(size_t bytes)
{
    // The cap of 2^30 keeps the conversion to int from overflowing.
    const int size = static_cast<int>(std::min<size_t>(bytes, 1u << 30));
    return setsockopt(FHandle, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) == 0;
}

// Works in batches of up to 256 messages. 600 messages go out as 256, 256 and 88; if the second
// call takes only 100, the method stops with Sent at 356 and the caller continues from there.
TSocketIo TSeqPacketSocket::SendMany(const std::vector<std::span<const uint8_t>>& messages, size_t& sent)
{
    sent = 0;
    constexpr size_t kBatch = 256;
    mmsghdr headers[kBatch];
    iovec parts[kBatch];
    while (sent < messages.size()) {
        const size_t count = std::min(kBatch, messages.size() - sent);
        for (size_t i = 0; i < count; ++i) {
            const std::span<const uint8_t>& message = messages[sent + i];
            // An iovec has no const pointer; the cast is harmless because sending only reads the
            // bytes.
            parts[i] = {const_cast<uint8_t*>(message.data()), message.size()};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &parts[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = sendmmsg(FHandle, headers, static_cast<unsigned>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < count)
                return TSocketIo::Done; // the rest waits for room
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An error after earlier batches went out is not reported now, since Sent must reach the
        // caller. If it persists, the next call meets it with nothing sent and returns it.
        if (sent > 0)
            return TSocketIo::Done;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
            return TSocketIo::WouldBlock;
        FError = errno;
        return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN ? TSocketIo::Closed : TSocketIo::Failed;
    }
    return TSocketIo::Done;
}

TSocketIo TSeqPacketSocket::Receive(std::vector<uint8_t>& message)
{
    for (;;) {
        // The size of the next message first, so that nothing is cut off.
        uint8_t probe;
        // MSG_PEEK leaves the message queued and MSG_TRUNC returns its full length, so a 700-byte
        // message yields 700 although the probe holds one byte.
        const ssize_t size = recv(FHandle, &probe, sizeof(probe), MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return TSocketIo::WouldBlock;
            FError = errno;
            return errno == ECONNRESET ? TSocketIo::Closed : TSocketIo::Failed;
        }
        if (size == 0) {
            // An empty message and the end of the stream look alike here;
            // a second read tells them apart.
            const ssize_t n = recv(FHandle, &probe, sizeof(probe), MSG_DONTWAIT);
            if (n == 0) {
                message.clear();
                // Only a closed peer keeps answering 0 with a hang-up.
                return PeerClosed() ? TSocketIo::Closed : TSocketIo::Done;
            }
            continue;
        }
        message.resize(static_cast<size_t>(size));
        const ssize_t n = recv(FHandle, message.data(), message.size(), MSG_DONTWAIT);
        if (n < 0) {
            // The peeked message may be gone by now, taken by another reader; the loop then starts
            // over with the size of the next one.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            FError = errno;
            return TSocketIo::Failed;
        }
        message.resize(static_cast<size_t>(n));
        return TSocketIo::Done;
    }
}

TSocketIo TSeqPacketSocket::Discard()
{
    for (;;) {
        uint8_t byte;
        // MSG_TRUNC drops the rest of the message whatever its size.
        const ssize_t n = recv(FHandle, &byte, sizeof(byte), MSG_TRUNC | MSG_DONTWAIT);
        if (n > 0)
            return TSocketIo::Done;
        if (n == 0)
            return PeerClosed() ? TSocketIo::Closed : TSocketIo::Done;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return TSocketIo::WouldBlock;
        FError = errno;
        return errno == ECONNRESET ? TSocketIo::Closed : TSocketIo::Failed;
    }
}

unsigned TSeqPacketSocket::Wait(bool wantRead, bool wantWrite, const TWakeup* wake, int timeoutMs) const
{
    int error = 0;
    return WaitHandle(FHandle, wantRead, wantWrite, wake, timeoutMs, error);
}

bool TSeqPacketSocket::PeerClosed() const
{
    // POLLRDHUP has to be requested, whereas poll reports POLLHUP and POLLERR unasked. The zero
    // time-out makes this a mere look at the current state.
    pollfd fd{FHandle, POLLRDHUP, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

TSeqPacketListener::TListenResult TSeqPacketListener::Listen(const std::string& path, unsigned mode)
{
    // Listening again first gives up the previous socket and its path.
    Close();
    FError = 0;
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        FError = ENAMETOOLONG;
        return TListenResult::Failed;
    }
    const int handle = NewSocket();
    if (handle < 0) {
        FError = errno;
        return TListenResult::Failed;
    }
    // The error comes in as a value because close may overwrite errno.
    auto fail = [&](int error) {
        FError = error;
        close(handle);
        return TListenResult::Failed;
    };
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    if (bind(handle, raw, sizeof(address)) != 0) {
        if (errno != EADDRINUSE)
            return fail(errno);
        // Someone answering there is a live server; a refusal means the
        // socket was left behind and may be reused.
        TSeqPacketSocket probe = TSeqPacketSocket::Connect(path);
        if (probe.IsOpen()) {
            close(handle);
            FError = EADDRINUSE;
            return TListenResult::InUse;
        }
        struct stat info;
        // All three must hold before the path is removed: the connection was refused, the path can
        // be examined and it is itself a socket. Connecting to a regular file is refused too, so
        // without the type check that file would be deleted. lstat does not follow a symbolic
        // link, which therefore stays as well.
        if (probe.ErrorCode() != ECONNREFUSED || lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
            return fail(EADDRINUSE);
        unlink(path.c_str());
        if (bind(handle, raw, sizeof(address)) != 0)
            return fail(errno);
    }
    // Clients cannot connect before listen(), so the mode is in force first.
    struct stat info;
    // The device and inode read here identify the socket file for Close later on.
    if (chmod(path.c_str(), mode) != 0 || lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        unlink(path.c_str());
        return fail(error);
    }
    // bind has already created the path, so a failure from here on must remove it again.
    if (listen(handle, SOMAXCONN) != 0) {
        const int error = errno;
        unlink(path.c_str());
        return fail(error);
    }
    FHandle = handle;
    FPath = path;
    FDevice = info.st_dev;
    FInode = info.st_ino;
    return TListenResult::Listening;
}

TSeqPacketSocket TSeqPacketListener::Accept(const TWakeup* wake, int timeoutMs)
{
    FError = 0;
    int error = 0;
    const unsigned events = WaitHandle(FHandle, true, false, wake, timeoutMs, error);
    if (!(events & (seReadable | seHangup)))
        return TSeqPacketSocket();
    // The new socket does not inherit the listener's non-blocking mode on Linux, so the flags are
    // given again.
    const int client = accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
        // A client that went away before it was taken is no failure.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            FError = errno;
        return TSeqPacketSocket();
    }
    return TSeqPacketSocket(client);
}

void TSeqPacketListener::Close()
{
    if (FHandle < 0)
        return;
    close(FHandle);
    FHandle = -1;
    struct stat info;
    // If the path has been replaced, its device or inode differs and the file is left alone.
    if (lstat(FPath.c_str(), &info) == 0 && info.st_dev == FDevice && info.st_ino == FInode)
        unlink(FPath.c_str());
    FPath.clear();
}

} // namespace quarn
