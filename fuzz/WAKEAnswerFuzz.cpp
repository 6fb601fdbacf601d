// Answers on the WAKE link: destuffing and the answer checks must hold for
// any bytes, and a frame they accept must be whole. The data of an accepted
// answer is then read as the regulator's record of its command, field by
// field, where every read must stay inside the data.
#include "drivers/field/rt2010/RT2010Records.h"
#include "drivers/field/wake/WAKEFrame.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    if (size < 2)
        return 0;
    const std::span<const uint8_t> answer(data + 2, size - 2);
    const auto destuffed = WakeDestuff(answer);
    if (destuffed && (destuffed->empty() || destuffed->front() != kWakeFend || destuffed->size() > answer.size()))
        std::abort();
    std::vector<uint8_t> frame;
    const TWakeCheck check = WakeCheckAnswer(answer, data[0], data[1], frame);
    if (check == wcOk) {
        if (frame.size() < kWakeOverhead || frame[3] + kWakeOverhead != frame.size() || frame[2] != data[1])
            std::abort();
        const auto record = WakeData(frame);
        if (record.size() != frame[3])
            std::abort();
        for (size_t index = 0; index < 64; ++index)
            if (const auto kind = RT2010FieldAt(data[1], index))
                (void)RT2010ReadField(*kind, record, index);
    } else if (WakeCheckText(check).empty()) {
        std::abort();
    }
    return 0;
}
