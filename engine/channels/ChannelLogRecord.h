#pragma once
// A traffic record of a channel: what went out and what came back, as
// "address;SEND|REC;count;hex bytes", under the channel's name.
#include "engine/channels/ChannelTask.h"
#include "foundation/LogRecord.h"
#include "foundation/LogsSource.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quarn {

class TChannelLogRecord : public TLogRecord {
public:
    // The secret bytes are masked at once; the text is made when the record
    // is first read, as most traffic is read by nobody. A time of 0 means now.
    TChannelLogRecord(std::string channelName, std::string address, bool sent, std::span<const uint8_t> data,
                      std::span<const TSecretRange> secrets, TDateTime time = 0);
    // Under the name as the channel's log source shares it.
    TChannelLogRecord(TLogSourceName channelName, std::string address, bool sent, std::span<const uint8_t> data,
                      std::span<const TSecretRange> secrets, TDateTime time = 0);

    const std::string& GetLogString() const override;
    bool GetTrafficParts(TTrafficParts& parts) const override;

private:
    // Requests and answers of the field protocols are short: their bytes
    // live in the record itself, so a record is one allocation.
    static constexpr size_t kInlineBytes = 256;
    std::span<const uint8_t> Shown() const;

    std::string FAddress;
    bool FSent = false;
    uint32_t FSize = 0;
    std::array<uint8_t, kInlineBytes> FInline;
    std::vector<uint8_t> FLong; // longer ones
    mutable std::once_flag FTextMade;
    mutable std::string FText;
};

// Hands a traffic record to Source under Name, its secret bytes masked. The
// record is made only when a consumer needs it as an object; the log
// stream's cache keeps its parts. Nothing for no bytes. A Time of 0 means now.
void LogChannelTraffic(ILogsSource& source, const TLogSourceName& name, const std::string& address, bool sent,
                       std::span<const uint8_t> data, std::span<const TSecretRange> secrets, TDateTime time = 0);

// The secret bytes of Request where Answer repeats it (a two-wire line or a
// modem in echo mode hands back what was sent): one place for every run of
// the answer that holds the whole request, or its beginning up to the
// answer's end. Nothing when the request has no secret.
std::vector<TSecretRange> EchoedSecrets(std::span<const uint8_t> request, std::span<const TSecretRange> secrets,
                                        std::span<const uint8_t> answer);

// The text of a traffic record; the secret bytes are shown as 2A ("*").
std::string TrafficText(const std::string& address, bool sent, std::span<const uint8_t> data,
                        std::span<const TSecretRange> secrets = {});

} // namespace quarn
