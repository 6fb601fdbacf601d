/*
 * Plays the service manager's side of the notify protocol: a test binds a datagram socket, puts
 * its name into NOTIFY_SOCKET and reads what SdNotify sent there. The receiver has to be bound
 * before SdNotify is called, as a datagram to a name nobody holds fails. ScopedEnv sets the
 * variable anew for each case.
 */
#include "platform/SdNotify.h"

#include "tests/support/TempDir.h"

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quarn {

namespace {

// A service manager's end: a datagram socket at a path or an abstract name.
class TNotifyReceiver {
public:
    // The name must not be empty and has to fit into sun_path, 108 bytes on Linux.
    explicit TNotifyReceiver(const std::string& name)
    {
        FHandle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // The "@" is only the written form; to the kernel an abstract name starts with a zero
        // byte.
        if (name.front() == '@')
            address.sun_path[0] = '\0';
        // The exact length matters for an abstract name, where each byte counts: with
        // sizeof(address) the trailing zeros would become part of the name, and a sender using the
        // short form would not find it.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (bind(FHandle, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            ADD_FAILURE() << "bind " << name << ": " << std::strerror(errno);
    }
    ~TNotifyReceiver() { close(FHandle); }

    std::string Next(int timeoutMs = 2000)
    {
        pollfd p{FHandle, POLLIN, 0};
        // Returns a marker instead of failing here, so the caller's comparison shows what was
        // missing.
        if (poll(&p, 1, timeoutMs) != 1)
            return "<nothing>";
        char buffer[256];
        const ssize_t n = recv(FHandle, buffer, sizeof(buffer), 0);
        return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
    }

private:
    int FHandle = -1;
};

} // namespace

TEST(SdNotify, SendsEachStateToThePathOrAbstractNameInNotifySocket)
{
    test::TempDir dir;
    // Abstract names are not kept apart by a directory, so the process id separates test runs
    // going on at once.
    const std::string abstractName = "@quarn-notify-test-" + std::to_string(getpid());
    for (const std::string& name : {dir.File("notify"), abstractName}) {
        SCOPED_TRACE(name);
        TNotifyReceiver receiver(name);
        test::ScopedEnv env("NOTIFY_SOCKET", name);
        EXPECT_TRUE(SdNotify("READY=1"));
        EXPECT_TRUE(SdNotify("STOPPING=1"));
        // Both states were sent before either is read; the socket keeps them as separate datagrams
        // in order.
        EXPECT_EQ(receiver.Next(), "READY=1");
        EXPECT_EQ(receiver.Next(), "STOPPING=1");
    }
}

TEST(SdNotify, WithoutAServiceManagerNothingIsSentAndNothingFails)
{
    test::ScopedEnv env("NOTIFY_SOCKET", "");
    EXPECT_TRUE(SdNotify("READY=1"));
}

TEST(SdNotify, ASocketThatCannotBeReachedIsAFailure)
{
    test::TempDir dir;
    // In turn: a path that is not absolute, an "@" with no name after it, a path where no socket
    // exists, and 200 characters, more than sun_path holds.
    for (const std::string& name : {std::string("relative/path"), std::string("@"), dir.File("nobody-listens"),
                                    std::string(200, '/')}) {
        SCOPED_TRACE(name);
        test::ScopedEnv env("NOTIFY_SOCKET", name);
        EXPECT_FALSE(SdNotify("READY=1"));
    }
}

} // namespace quarn
