#pragma once
// What a non-blocking socket call did, and what a wait on sockets saw.
namespace quarn {

enum class TSocketIo {
    Done,       // the bytes or the message went out / something was read
    WouldBlock, // nothing to read, or no room to send now
    Closed,     // the peer has closed the connection
    Failed,     // any other error; ErrorCode() tells which
};

// What a wait saw; several flags may be set at once.
enum TSocketEvents : unsigned {
    seNone = 0,
    seReadable = 1,
    seWritable = 2,
    seWoken = 4,   // the wake-up given to Wait was signalled
    seHangup = 8,  // the peer closed or the socket failed
    seError = 16,  // an error is pending on the socket
};

} // namespace quarn
