// SET-family answers as the answer check and the reserve probe take them,
// plain and extended. Input: one byte choosing the mode (bit 0) and whether
// the expected ID is 0 (bit 1), then the received bytes, copied to a buffer
// of their exact size so any read past them is caught.
#include "drivers/electricity/SetFamilyFrame.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const quarn::TSetAddress expected{(data[0] & 2) ? 0u : 0x01020304u, (data[0] & 1) != 0};
    const std::vector<uint8_t> received(data + 1, data + size);
    const quarn::TSetAnswer answer = quarn::CheckSetAnswer(received, expected);
    if (answer.Good() && (answer.Data.empty() || answer.Data.size() + expected.Size() + 2 > received.size()))
        __builtin_trap();
    if (!answer.Good() && !answer.Data.empty())
        __builtin_trap();
    quarn::SetProbeAnswerGood(received, expected);
    return 0;
}
