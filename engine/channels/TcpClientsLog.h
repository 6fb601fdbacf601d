#pragma once
// The log lines about the clients of a TCP server channel. A client that
// stays is told once, with the time it came, as soon as it has stayed
// kShortLivedMs; clients that leave sooner (a modem that redials at once, a
// port scan) are only counted, and each burst of them is one line. So a
// storm of connections costs a line or two, not a few per connection.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quarn {

class TTcpClientsLog {
public:
    static constexpr uint64_t kShortLivedMs = 2000;
    // A burst is told once no short-lived client came for this long, and at
    // the latest this long after its first one, so a flood is told as it goes.
    static constexpr uint64_t kBurstQuietMs = 5000;
    static constexpr uint64_t kBurstLongestMs = 60000;

    explicit TTcpClientsLog(std::string channelName) : FChannelName(std::move(channelName)) {}

    // From any thread, as the server reports its clients.
    void Connected(uint64_t key, const std::string& ip);
    void Disconnected(uint64_t key);
    // Writes the lines that are due; gives the tick when the next one may
    // be (0: none waits).
    uint64_t Flush();
    // Writes everything held back, due or not (the channel stops).
    void FlushAll();

private:
    struct TClient {
        std::string IP;
        uint64_t Tick;
        int64_t UnixMs;
    };
    struct TBurst {
        uint64_t Count = 0;
        std::string LastIP;
        uint64_t FirstTick = 0;
        uint64_t LastTick = 0;
    };

    void TellClient(const TClient& client) const;
    void TellBurst();

    const std::string FChannelName;
    std::mutex FLock;
    std::map<uint64_t, TClient> FFresh; // not told yet, by the server's key
    TBurst FBurst;
};

} // namespace quarn
