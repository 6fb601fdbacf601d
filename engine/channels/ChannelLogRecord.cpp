#include "engine/channels/ChannelLogRecord.h"

#include <algorithm>

namespace quarn {

namespace {

void MaskSecrets(std::vector<uint8_t>& bytes, std::span<const TSecretRange> secrets)
{
    for (const TSecretRange& secret : secrets) {
        if (secret.Offset >= bytes.size())
            continue;
        const size_t end = std::min<size_t>(bytes.size(), size_t{secret.Offset} + secret.Size);
        std::fill(bytes.begin() + secret.Offset, bytes.begin() + static_cast<std::ptrdiff_t>(end), uint8_t{0x2A});
    }
}

std::string ShownText(const std::string& address, bool sent, const std::vector<uint8_t>& shown)
{
    return TrafficLogText({address, sent, shown});
}

} // namespace

TChannelLogRecord::TChannelLogRecord(std::string channelName, std::string address, bool sent,
                                     std::span<const uint8_t> data, std::span<const TSecretRange> secrets,
                                     TDateTime time)
    : TLogRecord(std::move(channelName), time, std::string(), lskChannel),
      FAddress(std::move(address)),
      FSent(sent),
      FShown(data.begin(), data.end())
{
    MaskSecrets(FShown, secrets);
}

const std::string& TChannelLogRecord::GetLogString() const
{
    std::call_once(FTextMade, [this] { FText = ShownText(FAddress, FSent, FShown); });
    return FText;
}

bool TChannelLogRecord::GetTrafficParts(TTrafficParts& parts) const
{
    parts = {FAddress, FSent, FShown};
    return true;
}

std::string TrafficText(const std::string& address, bool sent, std::span<const uint8_t> data,
                        std::span<const TSecretRange> secrets)
{
    std::vector<uint8_t> shown(data.begin(), data.end());
    MaskSecrets(shown, secrets);
    return ShownText(address, sent, shown);
}

} // namespace quarn
