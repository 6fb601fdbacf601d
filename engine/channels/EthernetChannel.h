#pragma once
// A channel on a TCP connection to a device (or a serial-to-Ethernet
// converter). The TCP thread makes the connection, hands it the socket's
// events and runs one exchange pass per cycle; nothing here ever waits for
// the network. A host name is resolved off the thread, the connection is
// made non-blocking, and a request the socket cannot take at once is sent
// on as the peer reads, within the time-out.
//
// A lost connection (closed by the peer, failed, or a failed send) finishes
// every queued task without an answer; the next attempt follows once the
// reconnect period has passed since the last attempt or loss.
#include "engine/channels/SocketChannel.h"
#include "platform/HostLookup.h"
#include "platform/TcpSocket.h"

#include <memory>

namespace quarn {

class TEpoll;

class TEthernetChannel : public TSocketChannel {
public:
    static constexpr uint64_t kLookupLook = 10; // ms between looks at a name being resolved

    // Host "localhost", port 502, IPv4, reconnect period 30000 ms, time-out
    // 100 ms, interval 0, delay 0.
    TEthernetChannel();
    ~TEthernetChannel() override;

    std::string Host() const;
    void SetHost(const std::string& value);
    uint16_t Port() const;
    void SetPort(uint16_t value);
    // False means IPv6.
    bool IPv4() const;
    void SetIPv4(bool value);
    uint32_t ReconnectPeriod() const;
    void SetReconnectPeriod(uint32_t value);
    // When the last connection attempt was made or the connection was
    // lost; 0 makes the next attempt come at once.
    uint64_t LastConnectionTime() const { return FWasTime; }
    void SetLastConnectionTime(uint64_t tick) { FWasTime = tick; }

    std::unique_ptr<TUniqueObject> CreateSameKind() const override;
    void Assign(const TUniqueObject& source) override;
    std::string ShortDescription() const override;
    std::string AddressText() const override;
    std::string ChannelTypeString() const override { return "TCP client"; }
    void LoadSettings(TXmlNode node) override;
    void SaveSettings(TXmlNode node) const override;

    void Start() override;
    // Only once the TCP thread has ended (the engine stops it first).
    void Stop() override;
    // One exchange pass, on the TCP thread.
    void ProcessQueue() override;
    bool Open() override { return true; } // the TCP thread connects
    void Close() override;
    int Socket() const override { return FSocket.Handle(); }

    // The TCP thread's side. A connection attempt when none is under way
    // and one is due; the socket joins Poller under the channel's PollKey.
    void ConnectIfDue(TEpoll& poller);
    // What the socket reported (TSocketEvents). False when it only brought
    // more of an answer that is still coming (AnswerStillComing): the
    // thread then needs no pass, only NextDue.
    bool SocketEvent(unsigned events);
    // Also the next connection attempt, or a look at a name being resolved.
    uint64_t NextDue() override;

protected:
    bool SendRequest(const TExchange& exchange) override;
    bool ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer) override;
    std::string TrafficAddress() const override { return FTrafficAddress; }
    const std::string* KeptTrafficAddress() const override { return &FTrafficAddress; }
    void SettingsChanged() override;

private:
    static std::unique_ptr<TChannelSettings> CreateSettings();
    // The name and address from the settings the thread acts on.
    std::string LineDescription() const;
    void MarkConnected(const char* line);
    // A socket that could not be made; out of descriptors, at most once a
    // minute for this channel, with the shared summary when due.
    void LogSocketFailure(int error);
    // The connection is gone: noted as a loss, closed, its tasks finished.
    void LoseConnection();
    // Drops an attempt under way (lookup or connect) without a trace.
    void DropAttempt();
    // Sends what is left of the request; false when the line failed (logged).
    bool SendPending();
    void WantWritable(bool on);
    // The next wait reports the socket again if it is still ready.
    void AskAgain();

    // First: it fills the word the base's last flags began.
    bool FConnecting = false;
    uint64_t FWasTime = 0;
    std::string FTrafficAddress; // host:port of the settings in force, made once per change
    TTcpSocket FSocket;
    // What the socket is registered for in the poller: changed only when
    // a send has to wait for room, not for every request.
    unsigned FInterest = seNone;
    TEpoll* FPoller = nullptr;
    std::unique_ptr<THostLookup> FLookup;
    std::vector<uint8_t> FPendingSend;
    size_t FPendingSent = 0;
};

} // namespace quarn
