#pragma once
// A field device for serial-port tests: a pty pair whose terminal side is
// reached through a symlink, as a serial port would be, while the test
// plays the device on the other side. The device can go away (its side
// closes and the link disappears) and come back behind the same link.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

class TPtyPeer {
public:
    explicit TPtyPeer(std::string linkPath);
    ~TPtyPeer();
    TPtyPeer(const TPtyPeer&) = delete;
    TPtyPeer& operator=(const TPtyPeer&) = delete;

    void GoAway();
    void Return();
    bool Present() const;

    const std::string& LinkPath() const { return FLinkPath; }
    // The test's own open descriptor of the terminal side, to look at the
    // settings the channel gave the line; -1 while away.
    int TerminalHandle() const { return FTerminal; }
    // The output speed code (B9600...) the line has now; -1 while away.
    int TerminalSpeed() const;

    // What the channel wrote: waits at most TimeoutMs for the first byte,
    // then reads until QuietMs pass without one. Empty when nothing came.
    // FirstByte, when given, gets the time the first byte was read.
    std::vector<uint8_t> ReadRequest(int timeoutMs, int quietMs = 5,
                                     std::chrono::steady_clock::time_point* firstByte = nullptr);
    bool Write(const std::vector<uint8_t>& bytes);

private:
    void Make();
    void Drop();

    std::string FLinkPath;
    mutable std::mutex FLock;
    int FMaster = -1;
    int FTerminal = -1;
};

// The device's side on a thread of its own: every request goes to Handler,
// which answers through the peer (in parts, late, or not at all).
class TScriptedPeer {
public:
    using TClock = std::chrono::steady_clock;
    using THandler = std::function<void(TPtyPeer& pty, const std::vector<uint8_t>& request)>;
    struct TSeen {
        std::vector<uint8_t> Request;
        TClock::time_point Arrived; // its first byte
        int Speed = 0; // the terminal's output speed code when it arrived
    };

    TScriptedPeer(TPtyPeer& pty, THandler handler);
    ~TScriptedPeer();
    std::vector<TSeen> Seen() const;
    size_t SeenCount() const;

private:
    TPtyPeer& FPty;
    THandler FHandler;
    mutable std::mutex FLock;
    std::vector<TSeen> FSeen;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Polls Done every millisecond until it holds or TimeoutMs passed.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

} // namespace quarn::test
