#pragma once
// A connected channel that never sends or receives: the fuzz targets play
// the line themselves by handing answers straight to the code under test.
#include "engine/channels/Channel.h"

#include <memory>
#include <string>

namespace quarn::fuzz {

class TIdleLine : public TChannel {
public:
    explicit TIdleLine(TChannelType type) : TChannel(type, &CreateSettings)
    {
        SetTimeout(100);
        SetConnected(true);
    }
    std::unique_ptr<TUniqueObject> CreateSameKind() const override { return std::make_unique<TIdleLine>(ChannelType()); }
    std::string ShortDescription() const override { return "idle"; }
    std::string AddressText() const override { return "idle"; }
    std::string ChannelTypeString() const override { return "IDLE"; }
    void ProcessQueue() override {}
    bool Open() override { return true; }

protected:
    void ClearInput() override {}
    bool SendRequest(const TExchange&) override { return true; }
    bool ReceiveAnswer(uint32_t, std::vector<uint8_t>&) override { return true; }
    TLineReady PrepareLine(const TExchange&) override { return lrReady; }

private:
    static std::unique_ptr<TChannelSettings> CreateSettings() { return std::make_unique<TChannelSettings>(); }
};

} // namespace quarn::fuzz
