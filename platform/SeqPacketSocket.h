#pragma once
// Local message sockets (Unix-domain SOCK_SEQPACKET): every send is one
// message and the reader gets it whole. The log stream is served on one.
#include "platform/SocketIo.h"
#include "platform/Wakeup.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn {

class TSeqPacketSocket {
public:
    TSeqPacketSocket() = default;
    explicit TSeqPacketSocket(int handle) : FHandle(handle) {}
    ~TSeqPacketSocket() { Close(); }
    TSeqPacketSocket(TSeqPacketSocket&& other) noexcept : FHandle(other.FHandle), FError(other.FError) { other.FHandle = -1; }
    TSeqPacketSocket& operator=(TSeqPacketSocket&& other) noexcept;
    TSeqPacketSocket(const TSeqPacketSocket&) = delete;
    TSeqPacketSocket& operator=(const TSeqPacketSocket&) = delete;

    // Connects to the socket at Path (non-blocking afterwards); an unopened
    // socket when that fails, ErrorCode() then holds the reason.
    static TSeqPacketSocket Connect(const std::string& path);

    bool IsOpen() const { return FHandle >= 0; }
    void Close();
    int ErrorCode() const { return FError; }
    // Asks for room for this many bytes of outgoing messages in the kernel
    // (the system caps it); false when refused.
    bool SetSendBuffer(size_t bytes);

    // Sends one message without waiting.
    TSocketIo Send(const void* data, size_t size);
    // Sends messages from the front of the list as long as there is room,
    // in one system call; Sent tells how many went out (Done when any did).
    TSocketIo SendMany(const std::vector<std::span<const uint8_t>>& messages, size_t& sent);
    // Reads one whole message without waiting; Message is resized to it.
    TSocketIo Receive(std::vector<uint8_t>& message);
    // Reads and drops one message without waiting.
    TSocketIo Discard();
    // Waits for the wanted directions, a hang-up or the wake-up.
    unsigned Wait(bool wantRead, bool wantWrite, const TWakeup* wake, int timeoutMs) const;
    // The peer has already closed (a hang-up is pending), checked without waiting.
    bool PeerClosed() const;

private:
    int FHandle = -1;
    int FError = 0;
};

// A listening socket bound to a path. An existing path is taken over only
// when no server answers on it (a socket left by a dead process); a live
// server's socket is never taken.
class TSeqPacketListener {
public:
    enum class TListenResult { Listening, InUse, Failed };

    TSeqPacketListener() = default;
    ~TSeqPacketListener() { Close(); }
    TSeqPacketListener(const TSeqPacketListener&) = delete;
    TSeqPacketListener& operator=(const TSeqPacketListener&) = delete;

    // Binds Path with the file mode Mode (set before connections are
    // accepted) and listens.
    TListenResult Listen(const std::string& path, unsigned mode);
    bool IsListening() const { return FHandle >= 0; }
    int ErrorCode() const { return FError; }
    // Waits up to TimeoutMs for a client or the wake-up; the accepted
    // socket, or an unopened one (ErrorCode() is 0 when nothing failed).
    TSeqPacketSocket Accept(const TWakeup* wake, int timeoutMs);
    // Stops listening and removes the path, unless another server has
    // replaced it meanwhile.
    void Close();

private:
    int FHandle = -1;
    int FError = 0;
    std::string FPath;
    uint64_t FDevice = 0, FInode = 0;
};

} // namespace quarn
