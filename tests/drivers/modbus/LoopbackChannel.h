#pragma once
// A channel whose line is a TCP connection to a loopback port: the stand-in
// for the TCP client channel in the Modbus tests. Its exchange loop runs on
// a thread of its own, as a serial channel's does; like a socket channel
// it ends an answer after Interval ms without a byte, and bytes that came
// before a request are dropped when the request goes out.
#include "engine/channels/Channel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::test {

class TLoopbackChannel : public TChannel {
public:
    explicit TLoopbackChannel(uint16_t port);
    ~TLoopbackChannel() override;

    std::unique_ptr<TUniqueObject> CreateSameKind() const override;
    std::string ShortDescription() const override;
    std::string AddressText() const override;
    std::string ChannelTypeString() const override { return "TCP loopback"; }

    void Start() override;
    void Stop() override;
    void ProcessQueue() override { RunLoop(); }
    // Connects when not connected; a refused connection is tried again on a later pass.
    bool Open() override;
    void Close() override;

protected:
    void ClearInput() override;
    bool SendRequest(const TExchange& exchange) override;
    // False when the server closed the connection or it failed.
    bool ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer) override;
    TLineReady PrepareLine(const TExchange&) override { return lrReady; }

private:
    static std::unique_ptr<TChannelSettings> CreateSettings();
    // Reads what has come; false when the connection is gone.
    bool ReadInput();

    uint16_t FPort;
    int FSocket = -1;
    std::vector<uint8_t> FInput;
    uint64_t FLastByteTime = 0;
};

} // namespace quarn::test
