// What came back for a request with a secret, as the traffic records see
// it: the echoed secret is looked for in whatever came, and the masked
// record is made. The first bytes are the request (its length in the first
// byte, its secret the two bytes after the address), the rest the answer.
#include "engine/channels/ChannelLogRecord.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    if (size == 0)
        return 0;
    const size_t requestSize = std::min<size_t>(data[0], size - 1);
    const std::span<const uint8_t> request(data + 1, requestSize);
    const std::span<const uint8_t> answer(data + 1 + requestSize, size - 1 - requestSize);
    const std::vector<TSecretRange> secrets{{1, 2}, {4, 100}};
    for (const TSecretRange& range : EchoedSecrets(request, secrets, answer))
        if (uint64_t{range.Offset} + range.Size > answer.size())
            __builtin_trap();
    TrafficText("ttyUSB0", false, answer, EchoedSecrets(request, secrets, answer));
    return 0;
}
