#pragma once
// A traffic record of a channel: what went out and what came back, as
// "address;SEND|REC;count;hex bytes", under the channel's name.
#include "engine/channels/ChannelTask.h"
#include "foundation/LogRecord.h"

#include <cstdint>
#include <span>
#include <string>

namespace quarn {

class TChannelLogRecord : public TLogRecord {
public:
    // A time of 0 means now.
    TChannelLogRecord(std::string channelName, std::string text, TDateTime time = 0)
        : TLogRecord(std::move(channelName), time, std::move(text), lskChannel)
    {
    }
};

// The text of a traffic record; the secret bytes are shown as 2A ("*").
std::string TrafficText(const std::string& address, bool sent, std::span<const uint8_t> data,
                        std::span<const TSecretRange> secrets = {});

} // namespace quarn
