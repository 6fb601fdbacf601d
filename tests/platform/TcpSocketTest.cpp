// TCP sockets and the readiness set on loopback: nothing here may wait for
// the network, so every outcome is read through TEpoll.
#include "platform/Epoll.h"
#include "platform/TcpSocket.h"
#include "tests/support/NetPeers.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quarn {

namespace {

// Waits for the socket's first event; seNone after TimeoutMs.
unsigned WaitFor(TEpoll& poller, const TTcpSocket& socket, unsigned wanted, int timeoutMs = 3000)
{
    // The key 7 comes back with the event, and the check below accepts an event only with that
    // key.
    poller.Add(socket.Handle(), wanted, 7);
    std::vector<TEpoll::TEvent> events;
    const bool waited = poller.Wait(events, timeoutMs);
    // Taking the socket out again lets a caller use the same poller for the next wait with other
    // events.
    poller.Remove(socket.Handle());
    return waited && !events.empty() && events[0].Key == 7 ? events[0].Events : seNone;
}

// A connected pair: the test's client and the socket the listener accepted.
struct TPair {
    TTcpListener Listener;
    TTcpSocket Client;
    TTcpSocket Server;
};

// Connects the client before accepting, which works on one thread because the kernel completes the
// connection in the listener's queue. It returns void because the ASSERT macros need that.
void Connect(TPair& pair)
{
    // Port 0 lets the kernel choose a free port, which LocalPort then reports.
    ASSERT_TRUE(pair.Listener.Listen(0));
    ASSERT_TRUE(pair.Client.Create(false));
    const TConnectStart start = pair.Client.Connect("127.0.0.1", pair.Listener.LocalPort());
    ASSERT_TRUE(start == TConnectStart::Connected || start == TConnectStart::Pending);
    TEpoll poller;
    // Writable means only that the attempt has ended, not that it succeeded. PendingError tells
    // which of the two it was.
    ASSERT_NE(WaitFor(poller, pair.Client, seWritable) & seWritable, 0u);
    EXPECT_EQ(pair.Client.PendingError(), 0);
    // Accept does not wait, so the listener must first be reported as readable.
    poller.Add(pair.Listener.Handle(), seReadable, 1);
    std::vector<TEpoll::TEvent> events;
    ASSERT_TRUE(poller.Wait(events, 3000));
    pair.Server = pair.Listener.Accept();
    ASSERT_TRUE(pair.Server.IsOpen());
}

} // namespace

TEST(TcpSocket, ConnectsOverBothFamiliesAndNamesThePeer)
{
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        test::TTcpDevicePeer peer(ipv6, nullptr);
        TTcpSocket client;
        ASSERT_TRUE(client.Create(ipv6));
        const TConnectStart start = client.Connect(ipv6 ? "::1" : "127.0.0.1", peer.Port());
        ASSERT_TRUE(start == TConnectStart::Connected || start == TConnectStart::Pending);
        TEpoll poller;
        ASSERT_NE(WaitFor(poller, client, seWritable) & seWritable, 0u);
        EXPECT_EQ(client.PendingError(), 0);
        const std::string port = std::to_string(peer.Port());
        // An IPv6 address is put in brackets, so its own colons cannot be confused with the one
        // before the port.
        EXPECT_EQ(client.PeerAddressText(), ipv6 ? "[::1]:" + port : "127.0.0.1:" + port);
    }
}

TEST(TcpSocket, ARefusedConnectionIsItsOutcome)
{
    TTcpSocket client;
    ASSERT_TRUE(client.Create(false));
    const TConnectStart start = client.Connect("127.0.0.1", test::FreeTcpPort());
    // The refusal may arrive after Connect has returned or already within the call. The reason is
    // then in PendingError or in ErrorCode respectively.
    if (start == TConnectStart::Pending) {
        TEpoll poller;
        ASSERT_NE(WaitFor(poller, client, seWritable), seNone);
        EXPECT_EQ(client.PendingError(), ECONNREFUSED);
    } else {
        ASSERT_EQ(start, TConnectStart::Failed);
        EXPECT_EQ(client.ErrorCode(), ECONNREFUSED);
    }
}

TEST(TcpSocket, AddressesOfTheWrongFamilyOrNoAddressAtAllAreRefused)
{
    const std::pair<bool, const char*> cases[] = {
        {false, "::1"}, {false, "localhost"}, {false, "127.0.0.256"}, {true, "127.0.0.1"}, {true, ""},
    };
    for (const auto& [ipv6, text] : cases) {
        SCOPED_TRACE(text);
        TTcpSocket socket;
        ASSERT_TRUE(socket.Create(ipv6));
        EXPECT_EQ(socket.Connect(text, 502), TConnectStart::BadAddress);
    }
}

TEST(TcpSocket, ReadsAndSendsNeverWait)
{
    TPair pair;
    Connect(pair);
    uint8_t buffer[16];
    // Starts at a value other than 0, so the check shows that Receive sets the count even when
    // there is nothing to read.
    size_t count = 99;
    EXPECT_EQ(pair.Server.Receive(buffer, sizeof(buffer), count), TSocketIo::WouldBlock);
    EXPECT_EQ(count, 0u);
    size_t sent = 0;
    ASSERT_EQ(pair.Client.Send("abc", 3, sent), TSocketIo::Done);
    EXPECT_EQ(sent, 3u);
    TEpoll poller;
    ASSERT_NE(WaitFor(poller, pair.Server, seReadable) & seReadable, 0u);
    ASSERT_EQ(pair.Server.Receive(buffer, sizeof(buffer), count), TSocketIo::Done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "abc");
    EXPECT_TRUE(pair.Server.SetKeepAlive(true));

    // A peer that never reads: the socket takes bytes until it is full,
    // then tells so instead of waiting.
    const std::vector<uint8_t> block(65536, 0x55);
    TSocketIo io = TSocketIo::Done;
    size_t total = 0;
    // The limit on the rounds ends the loop even if the socket never reports that it is full.
    for (int i = 0; i < 100000 && io == TSocketIo::Done; ++i) {
        io = pair.Client.Send(block.data(), block.size(), sent);
        total += sent;
    }
    EXPECT_EQ(io, TSocketIo::WouldBlock);
    EXPECT_GT(total, 0u);

    // The server closes with unread bytes still queued, which can reset the connection instead of
    // ending it in order. The client may therefore see either Closed or Failed.
    pair.Server.Close();
    ASSERT_NE(WaitFor(poller, pair.Client, seReadable) & (seReadable | seHangup), 0u);
    io = pair.Client.Receive(buffer, sizeof(buffer), count);
    EXPECT_TRUE(io == TSocketIo::Closed || io == TSocketIo::Failed);
    // Sending to a closed peer fails without killing the process.
    for (int i = 0; i < 10 && io != TSocketIo::Closed && io != TSocketIo::Failed; ++i)
        io = pair.Client.Send(block.data(), block.size(), sent);
    EXPECT_TRUE(io == TSocketIo::Closed || io == TSocketIo::Failed);
}

TEST(TcpListener, APortInUseIsRefusedAndAnAcceptWithNobodyWaitingIsNoFailure)
{
    TTcpListener first;
    ASSERT_TRUE(first.Listen(0));
    TTcpListener second;
    // Asks for exactly the port that the first listener was given, so the clash is certain without
    // a fixed port number.
    EXPECT_FALSE(second.Listen(first.LocalPort()));
    EXPECT_EQ(second.ErrorCode(), EADDRINUSE);
    EXPECT_FALSE(second.IsListening());
    const TTcpSocket none = first.Accept();
    EXPECT_FALSE(none.IsOpen());
    // Both a failure and an empty queue give a socket that is not open; an error code of 0 marks
    // the empty queue.
    EXPECT_EQ(first.ErrorCode(), 0);
    first.Close();
    // Closing also forgets the port, so a closed listener reports 0 and not its former number.
    EXPECT_EQ(first.LocalPort(), 0);
}

} // namespace quarn
