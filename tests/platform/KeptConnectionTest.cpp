#include "platform/KeptConnection.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quarn {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads until the other side ends its sending; what came before it.
std::string ReadToEnd(int handle)
{
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t got = recv(handle, buffer, sizeof buffer, 0);
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

// The owner's close neither ends the connection nor stops what the peer
// still sends; the peer then sees the end of our sending, after what was
// sent before, and closes; the finish ends with that, not at its deadline.
TEST(KeptConnection, OutlivesItsOwnersCloseUntilThePeerCloses)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int owned = pair[0];
    const int peer = pair[1];
    TKeptConnection kept;
    ASSERT_TRUE(kept.Keep(owned));
    ASSERT_EQ(send(owned, "bye", 3, MSG_NOSIGNAL), 3);
    close(owned);
    ASSERT_EQ(send(peer, "late answer", 11, MSG_NOSIGNAL), 11) << "the connection is still there";

    std::string seen;
    std::thread peerThread([&] {
        seen = ReadToEnd(peer);
        close(peer);
    });
    const auto start = Clock::now();
    kept.Finish(10000);
    const long long elapsed = MsSince(start);
    peerThread.join();
    EXPECT_EQ(seen, "bye");
    EXPECT_LT(elapsed, 5000);
}

// A peer that never stops sending nor closes is left at the deadline.
TEST(KeptConnection, FinishEndsAtItsDeadlineWhenThePeerNeverCloses)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    TKeptConnection kept;
    ASSERT_TRUE(kept.Keep(pair[0]));
    close(pair[0]);
    std::atomic<bool> open{true};
    std::thread flood([&] {
        const std::string chunk(1024, 'x');
        while (open && send(pair[1], chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    const auto start = Clock::now();
    kept.Finish(100);
    const long long elapsed = MsSince(start);
    open = false;
    flood.join();
    close(pair[1]);
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 3000);
}

} // namespace quarn
