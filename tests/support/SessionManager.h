#pragma once
// A desktop session manager for tests: it listens on a local ICE socket
// only, takes one client (a program started with SESSION_MANAGER set to
// Address()) and speaks the session protocol to it: a save before the
// session ends, then the order to end.
#include <memory>
#include <optional>
#include <string>

namespace quarn::test {

class TSessionManager {
public:
    TSessionManager();
    ~TSessionManager();
    TSessionManager(const TSessionManager&) = delete;
    TSessionManager& operator=(const TSessionManager&) = delete;

    // Empty when listening failed; Error() tells why.
    const std::string& Address() const;
    const std::string& Error() const;

    // A client connected and registered.
    bool WaitForClient(int timeoutMs);
    // Tells the client the session ends (save both, any interaction) and
    // waits for its answer: true when it lets the session end, false when
    // it cancels it; none when it did not answer in time.
    std::optional<bool> EndSession(int timeoutMs);
    // The last step of the session's end: the client must exit.
    bool Die();
    // The client closed its connection (or it broke).
    bool WaitForClientGone(int timeoutMs);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace quarn::test
