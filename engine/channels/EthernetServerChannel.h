#pragma once
// A channel on a TCP port that field devices (GPRS or Ethernet modems)
// connect to. Every request goes to all connected clients; whatever any of
// them sends back lands in the one input buffer and the first pause of
// Interval ms ends the answer. The channel counts as connected while its
// port listens and at least one client is connected.
#include "engine/channels/SocketChannel.h"
#include "engine/channels/TcpClientsLog.h"

#include <memory>

namespace quarn {

class TTCPServer;
class TTCPServersList;

class TEthernetServerChannel : public TSocketChannel {
public:
    // Port 502, no inactivity limit, time-out 100 ms, interval 0, delay 0.
    TEthernetServerChannel();
    ~TEthernetServerChannel() override;

    uint16_t Port() const;
    void SetPort(uint16_t value);
    // Seconds a client may stay silent before it is dropped; 0 never.
    uint32_t InactivityPeriod() const;
    void SetInactivityPeriod(uint32_t value);

    // The list that serves the channel's server; set before Start.
    void SetServersList(TTCPServersList* list) { FServersList = list; }
    // Present between Start and Stop.
    TTCPServer* Server() const { return FServer.get(); }

    std::unique_ptr<TUniqueObject> CreateSameKind() const override;
    void Assign(const TUniqueObject& source) override;
    std::string ShortDescription() const override;
    std::string AddressText() const override;
    std::string ChannelTypeString() const override { return "TCP server"; }
    void LoadSettings(TXmlNode node) override;
    void SaveSettings(TXmlNode node) const override;

    void Start() override;
    void Stop() override;
    // One exchange pass, on the TCP thread.
    void ProcessQueue() override;
    // Also when a silent client is to be dropped or a line about the clients is due.
    uint64_t NextDue() override;
    bool Open() override;
    void Close() override;
    int Socket() const override;

protected:
    bool SendRequest(const TExchange& exchange) override;
    // A request no client took stays current and goes out again after the delay.
    void SendFailed() override {}
    std::string TrafficAddress() const override;

private:
    static std::unique_ptr<TChannelSettings> CreateSettings();
    void ServerError(const std::string& text, int code);

    std::shared_ptr<TTCPServer> FServer;
    std::unique_ptr<TTcpClientsLog> FClientsLog; // between Start and Stop
    uint64_t FClientsLogDue = 0;                 // the TCP thread's
    TTCPServersList* FServersList = nullptr;
    std::string FLastServerText; // under the server's lock
    bool FShortOfDescriptors = false; // under the server's lock: the open-files limit kept it from listening or accepting
};

} // namespace quarn
