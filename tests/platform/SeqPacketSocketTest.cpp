/*
 * Checks Unix sockets that keep message boundaries, and the listener that owns their path in the
 * file system. Each test listens in a temporary directory and connects to itself from the same
 * thread, which works because the kernel queues a connection until it is accepted. Besides the
 * transfer of messages, the tests cover who may take over a path and who may remove it.
 */
#include "platform/SeqPacketSocket.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quarn {

namespace {

using Result = TSeqPacketListener::TListenResult;

// Gives up after 2000 ms with a socket that is not open, so callers check IsOpen().
TSeqPacketSocket AcceptOne(TSeqPacketListener& listener) { return listener.Accept(nullptr, 2000); }

std::vector<uint8_t> ReceiveWithin(TSeqPacketSocket& socket, int timeoutMs)
{
    std::vector<uint8_t> message;
    // The result of the wait is not needed: if nothing came in time, Receive does not return Done
    // and the check below fails.
    socket.Wait(true, false, nullptr, timeoutMs);
    EXPECT_EQ(socket.Receive(message), TSocketIo::Done);
    return message;
}

// A socket file left by a process that died without removing it.
void LeaveStaleSocket(const std::string& path)
{
    // Closing a bound Unix socket does not remove its file. Since listen() is never called either,
    // a connection to the path is refused, just as after a crash.
    const int handle = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(handle);
}

} // namespace

TEST(SeqPacketSocket, KeepsMessageBoundariesBothWays)
{
    test::TempDir dir;
    TSeqPacketListener listener;
    ASSERT_EQ(listener.Listen(dir.File("s"), 0660), Result::Listening);
    TSeqPacketSocket client = TSeqPacketSocket::Connect(dir.File("s"));
    ASSERT_TRUE(client.IsOpen());
    TSeqPacketSocket server = AcceptOne(listener);
    ASSERT_TRUE(server.IsOpen());

    const std::vector<uint8_t> big(100'000, 0x5A);
    ASSERT_EQ(server.Send("ab", 2), TSocketIo::Done);
    ASSERT_EQ(server.Send(big.data(), big.size()), TSocketIo::Done);
    // A plain recv gives 0 both for an empty message and for a closed peer. This one has to arrive
    // as Done with no bytes, while the closed peer further down gives Closed.
    ASSERT_EQ(server.Send("", 0), TSocketIo::Done);
    EXPECT_EQ(ReceiveWithin(client, 1000), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(ReceiveWithin(client, 1000), big);
    EXPECT_TRUE(ReceiveWithin(client, 1000).empty());

    ASSERT_EQ(client.Send("xyz", 3), TSocketIo::Done);
    server.Wait(true, false, nullptr, 1000);
    EXPECT_EQ(server.Discard(), TSocketIo::Done);
    // One Discard drops the whole message of three bytes, so nothing is left for the second.
    EXPECT_EQ(server.Discard(), TSocketIo::WouldBlock);

    client.Close();
    server.Wait(true, false, nullptr, 1000);
    EXPECT_TRUE(server.PeerClosed());
    EXPECT_EQ(server.Discard(), TSocketIo::Closed);
    // Writing to a closed peer has to come back as a result; a SIGPIPE would end the test program.
    EXPECT_EQ(server.Send("x", 1), TSocketIo::Closed);
}

TEST(SeqPacketSocket, ListensWithOwnerAndGroupAccessOnly)
{
    test::TempDir dir;
    TSeqPacketListener listener;
    ASSERT_EQ(listener.Listen(dir.File("s"), 0660), Result::Listening);
    struct stat info;
    ASSERT_EQ(lstat(dir.File("s").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Compares all permission bits, so the mode must come out as asked whatever the umask takes
    // away.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    listener.Close();
    // Closing the listener removes its path as well.
    EXPECT_NE(access(dir.File("s").c_str(), F_OK), 0);
}

TEST(SeqPacketSocket, ReusesAPathLeftByADeadServerButNeverTakesALiveOne)
{
    test::TempDir dir;
    const std::string path = dir.File("s");
    LeaveStaleSocket(path);
    TSeqPacketListener first;
    ASSERT_EQ(first.Listen(path, 0660), Result::Listening);

    TSeqPacketListener second;
    // The file alone does not tell a live server from a dead one; here somebody answers on it, so
    // it must be left alone.
    EXPECT_EQ(second.Listen(path, 0660), Result::InUse);
    // The first server still owns the path and serves.
    TSeqPacketSocket client = TSeqPacketSocket::Connect(path);
    ASSERT_TRUE(client.IsOpen());
    TSeqPacketSocket accepted = first.Accept(nullptr, 2000);
    // The second server's probe may be queued before our client.
    if (accepted.IsOpen() && accepted.PeerClosed())
        accepted = first.Accept(nullptr, 2000);
    EXPECT_TRUE(accepted.IsOpen());

    // A path that is no socket is never removed.
    test::WriteFile(dir.File("plain"), "data");
    TSeqPacketListener third;
    EXPECT_EQ(third.Listen(dir.File("plain"), 0660), Result::Failed);
    EXPECT_EQ(test::ReadFile(dir.File("plain")), "data");
}

TEST(SeqPacketSocket, ClosingLeavesASuccessorsSocketInPlace)
{
    test::TempDir dir;
    const std::string path = dir.File("s");
    TSeqPacketListener old;
    ASSERT_EQ(old.Listen(path, 0660), Result::Listening);
    // Frees the name while the old listener goes on, so the successor binds a new file at the same
    // path.
    unlink(path.c_str());
    TSeqPacketListener successor;
    ASSERT_EQ(successor.Listen(path, 0660), Result::Listening);
    // The path now leads to a file that this listener did not create, so it must not remove it.
    old.Close();
    // Connecting works only if the successor's file is still there.
    EXPECT_TRUE(TSeqPacketSocket::Connect(path).IsOpen());
}

TEST(SeqPacketSocket, AcceptReturnsOnTheWakeupAndRefusesOverlongPaths)
{
    test::TempDir dir;
    TSeqPacketListener listener;
    ASSERT_EQ(listener.Listen(dir.File("s"), 0660), Result::Listening);
    TWakeup wake;
    // Signalled beforehand, and the accept below has no time limit, so only the wakeup can end it.
    wake.Signal();
    TSeqPacketSocket none = listener.Accept(&wake, -1);
    EXPECT_FALSE(none.IsOpen());
    // Being woken is not an error, which lets a caller tell it from a failed accept.
    EXPECT_EQ(listener.ErrorCode(), 0);

    TSeqPacketListener tooLong;
    // The name alone is longer than sun_path. It has to fail as a whole, since a shortened path
    // would put the socket somewhere else.
    EXPECT_EQ(tooLong.Listen(dir.Path() + "/" + std::string(200, 'x'), 0660), Result::Failed);
    EXPECT_FALSE(TSeqPacketSocket::Connect(dir.Path() + "/" + std::string(200, 'x')).IsOpen());
}

} // namespace quarn
