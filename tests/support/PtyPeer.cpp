/*
 * Plays a serial device over a pty pair: the master side is read and written here, while the
 * terminal side is published through a symlink. FLock guards both descriptors, and ReadRequest
 * takes it afresh for each read, so another thread can take the device away or bring it back
 * between two polls. TScriptedPeer runs that read in a loop, recording each request before its
 * handler answers.
 */
#include "tests/support/PtyPeer.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace quarn::test {

using TTimePoint = std::chrono::steady_clock::time_point;

TPtyPeer::TPtyPeer(std::string linkPath) : FLinkPath(std::move(linkPath)) { Make(); }

TPtyPeer::~TPtyPeer() { GoAway(); }

void TPtyPeer::Make()
{
    int master = -1, terminal = -1;
    char name[256] = {};
    if (openpty(&master, &terminal, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Reads happen under FLock, so a blocking one would shut out GoAway and Return until the
    // channel wrote something.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Programs started by the tests must not inherit either side; a copy held there would keep the
    // pty open after Drop.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    std::error_code ec;
    // A link left at this path would make create_symlink throw; a missing one is no error here.
    std::filesystem::remove(FLinkPath, ec);
    std::filesystem::create_symlink(name, FLinkPath);
    FMaster = master;
    FTerminal = terminal;
}

// The caller holds FLock, except in the constructor's and destructor's reach. Calling it again
// while away does no harm, as both descriptors are then -1.
void TPtyPeer::Drop()
{
    std::error_code ec;
    std::filesystem::remove(FLinkPath, ec);
    if (FMaster >= 0)
        close(FMaster);
    if (FTerminal >= 0)
        close(FTerminal);
    FMaster = FTerminal = -1;
}

void TPtyPeer::GoAway()
{
    std::lock_guard guard(FLock);
    Drop();
}

void TPtyPeer::Return()
{
    std::lock_guard guard(FLock);
    Drop();
    Make();
}

bool TPtyPeer::Present() const
{
    std::lock_guard guard(FLock);
    return FMaster >= 0;
}

int TPtyPeer::TerminalSpeed() const
{
    std::lock_guard guard(FLock);
    termios tio{};
    if (FTerminal < 0 || tcgetattr(FTerminal, &tio) != 0)
        return -1;
    return static_cast<int>(cfgetospeed(&tio));
}

std::vector<uint8_t> TPtyPeer::ReadRequest(int timeoutMs, int quietMs, TTimePoint* firstByte)
{
    using namespace std::chrono;
    std::vector<uint8_t> bytes;
    auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    while (steady_clock::now() < deadline) {
        {
            std::lock_guard guard(FLock);
            if (FMaster < 0)
                return bytes;
            uint8_t buffer[4096];
            const ssize_t n = read(FMaster, buffer, sizeof(buffer));
            if (n > 0) {
                if (bytes.empty() && firstByte)
                    *firstByte = steady_clock::now();
                bytes.insert(bytes.end(), buffer, buffer + n);
                // From the first chunk on, the quiet time replaces the overall limit. With 20 and
                // 5 ms, bytes read at 8 ms move the deadline to 13 ms, and more at 12 ms move it
                // to 17 ms.
                deadline = steady_clock::now() + milliseconds(quietMs);
                continue;
            }
        }
        // Nothing, or no terminal side open (EIO): look again shortly.
        std::this_thread::sleep_for(milliseconds(1));
    }
    return bytes;
}

bool TPtyPeer::Write(const std::vector<uint8_t>& bytes)
{
    std::lock_guard guard(FLock);
    size_t done = 0;
    while (FMaster >= 0 && done < bytes.size()) {
        const ssize_t n = write(FMaster, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done == bytes.size();
}

TScriptedPeer::TScriptedPeer(TPtyPeer& pty, THandler handler) : FPty(pty), FHandler(std::move(handler))
{
    FThread = std::thread([this] {
        while (!FStop.load()) {
            TClock::time_point arrived;
            // The short wait lets the loop look at FStop about every 20 ms, which bounds how long
            // the destructor's join takes when idle.
            std::vector<uint8_t> request = FPty.ReadRequest(20, 5, &arrived);
            if (request.empty()) {
                // While the device is away ReadRequest returns at once, so without this pause the
                // loop would spin.
                if (!FPty.Present())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            TSeen seen{request, arrived, FPty.TerminalSpeed()};
            {
                std::lock_guard guard(FLock);
                FSeen.push_back(seen);
            }
            // Called with neither lock held, so the handler may write to the pty or take it away.
            if (FHandler)
                FHandler(FPty, request);
        }
    });
}

TScriptedPeer::~TScriptedPeer()
{
    FStop = true;
    FThread.join();
}

std::vector<TScriptedPeer::TSeen> TScriptedPeer::Seen() const
{
    std::lock_guard guard(FLock);
    return FSeen;
}

size_t TScriptedPeer::SeenCount() const
{
    std::lock_guard guard(FLock);
    return FSeen.size();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // Checked after the condition, so done is asked at least once even with a time-out of
        // zero.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace quarn::test
