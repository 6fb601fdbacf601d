#include "engine/channels/ChannelLogRecord.h"

#include "foundation/HexText.h"

#include <algorithm>
#include <vector>

namespace quarn {

std::string TrafficText(const std::string& address, bool sent, std::span<const uint8_t> data,
                        std::span<const TSecretRange> secrets)
{
    std::vector<uint8_t> shown(data.begin(), data.end());
    for (const TSecretRange& secret : secrets) {
        if (secret.Offset >= shown.size())
            continue;
        const size_t end = std::min<size_t>(shown.size(), size_t{secret.Offset} + secret.Size);
        std::fill(shown.begin() + secret.Offset, shown.begin() + static_cast<std::ptrdiff_t>(end), uint8_t{0x2A});
    }
    return address + (sent ? ";SEND;" : ";REC;") + std::to_string(shown.size()) + ";" +
           BytesToHex(shown.data(), static_cast<int>(shown.size()));
}

} // namespace quarn
