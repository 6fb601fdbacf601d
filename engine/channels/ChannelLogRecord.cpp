/*
 * Turns the bytes exchanged on a channel into traffic records, overwriting secret bytes before a
 * record keeps them or a text shows them. The logging path hands the source a light pending record
 * that refers to the caller's data, and a full record with its own copy is made only on request. A
 * full record formats its text at the first read. Secrets that an answer repeats from its request
 * are located separately, as ranges that can then be masked in the answer.
 */
#include "engine/channels/ChannelLogRecord.h"

#include <algorithm>

namespace quarn {

namespace {

void MaskSecrets(std::span<uint8_t> bytes, std::span<const TSecretRange> secrets)
{
    // A range may reach past the data: with 10 bytes, offset 8 and size 5 mask only bytes 8 and 9,
    // and offset 10 is skipped. Widening to size_t before adding keeps the sum from wrapping at 32
    // bits where size_t is wider.
    for (const TSecretRange& secret : secrets) {
        if (secret.Offset >= bytes.size())
            continue;
        const size_t end = std::min<size_t>(bytes.size(), size_t{secret.Offset} + secret.Size);
        std::fill(bytes.begin() + secret.Offset, bytes.begin() + static_cast<std::ptrdiff_t>(end), uint8_t{0x2A});
    }
}

std::string ShownText(const std::string& address, bool sent, std::span<const uint8_t> shown)
{
    return TrafficLogText({address, sent, shown});
}

// Holds the address by reference, so the caller's string must outlive this object; MakeRecord
// copies it into the full record.
class TPendingChannelTraffic final : public TPendingTraffic {
public:
    TPendingChannelTraffic(const TLogSourceName& name, TDateTime time, const std::string& address, bool sent,
                           std::span<const uint8_t> shown)
        : TPendingTraffic(name, time, lskChannel, {address, sent, shown}), FAddress(address)
    {
    }

private:
    ILogRecordPtr MakeRecord() const override
    {
        // No secrets are passed because LogChannelTraffic masked the bytes before building this
        // object.
        return std::make_shared<TChannelLogRecord>(SourceName, FAddress, Parts.Sent, Parts.Shown,
                                                   std::span<const TSecretRange>{}, Time);
    }

    const std::string& FAddress;
};

} // namespace

TChannelLogRecord::TChannelLogRecord(std::string channelName, std::string address, bool sent,
                                     std::span<const uint8_t> data, std::span<const TSecretRange> secrets,
                                     TDateTime time)
    : TChannelLogRecord(TLogSourceName(std::move(channelName)), std::move(address), sent, data, secrets, time)
{
}

TChannelLogRecord::TChannelLogRecord(TLogSourceName channelName, std::string address, bool sent,
                                     std::span<const uint8_t> data, std::span<const TSecretRange> secrets,
                                     TDateTime time)
    : TLogRecord(std::move(channelName), time, std::string(), lskChannel),
      FAddress(std::move(address)),
      FSent(sent),
      FSize(static_cast<uint32_t>(data.size()))
{
    // Exactly 256 bytes still fit inline, 257 go to the vector. Shown() repeats this test on
    // FSize, so the two must change together. Masking works on the record's copy and leaves the
    // caller's bytes intact.
    std::span<uint8_t> shown;
    if (data.size() <= kInlineBytes) {
        shown = std::span<uint8_t>(FInline.data(), data.size());
    } else {
        FLong.resize(data.size());
        shown = FLong;
    }
    std::copy(data.begin(), data.end(), shown.begin());
    MaskSecrets(shown, secrets);
}

std::span<const uint8_t> TChannelLogRecord::Shown() const
{
    return FSize <= kInlineBytes ? std::span<const uint8_t>(FInline.data(), FSize) : std::span<const uint8_t>(FLong);
}

const std::string& TChannelLogRecord::GetLogString() const
{
    // Readers on several threads may arrive together; call_once lets one build the text while the
    // others wait for it, after which it no longer changes.
    std::call_once(FTextMade, [this] { FText = ShownText(FAddress, FSent, Shown()); });
    return FText;
}

bool TChannelLogRecord::GetTrafficParts(TTrafficParts& parts) const
{
    parts = {FAddress, FSent, Shown()};
    return true;
}

void LogChannelTraffic(ILogsSource& source, const TLogSourceName& name, const std::string& address, bool sent,
                       std::span<const uint8_t> data, std::span<const TSecretRange> secrets, TDateTime time)
{
    if (data.empty())
        return;
    // Declared outside the block below because the span in shown points into it until AddPending
    // returns.
    std::vector<uint8_t> masked; // only for the few exchanges that carry a secret
    std::span<const uint8_t> shown = data;
    if (!secrets.empty()) {
        masked.assign(data.begin(), data.end());
        MaskSecrets(masked, secrets);
        shown = masked;
    }
    source.AddPending(TPendingChannelTraffic(name, time == 0 ? Now() : time, address, sent, shown));
}

std::vector<TSecretRange> EchoedSecrets(std::span<const uint8_t> request, std::span<const TSecretRange> secrets,
                                        std::span<const uint8_t> answer)
{
    std::vector<TSecretRange> echoed;
    if (secrets.empty() || request.empty())
        return echoed;
    // Each position is tried as the start of an echo, comparing only as many bytes as remain. For
    // request 01 02 03 04 with a secret at offset 2, size 2, and answer FF 01 02 03, position 1
    // matches over 3 bytes and yields offset 3, size 1.
    for (size_t at = 0; at < answer.size(); ++at) {
        const size_t length = std::min(request.size(), answer.size() - at);
        if (!std::equal(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(length),
                        answer.begin() + static_cast<std::ptrdiff_t>(at)))
            continue;
        for (const TSecretRange& secret : secrets) {
            if (secret.Offset >= length)
                continue; // the echo ends before the secret begins
            const size_t size = std::min<size_t>(secret.Size, length - secret.Offset);
            echoed.push_back({static_cast<uint32_t>(at + secret.Offset), static_cast<uint32_t>(size)});
        }
    }
    return echoed;
}

std::string TrafficText(const std::string& address, bool sent, std::span<const uint8_t> data,
                        std::span<const TSecretRange> secrets)
{
    std::vector<uint8_t> shown(data.begin(), data.end());
    MaskSecrets(shown, secrets);
    return ShownText(address, sent, shown);
}

} // namespace quarn
