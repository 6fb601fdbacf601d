// Answers on the WAKE link: destuffing and the answer checks must hold for
// any bytes, and a frame they accept must be whole. Then the regulator's
// answer step takes the bytes for one of its read blocks, once as they came
// and once framed soundly around them (so that the record decoding sees
// data of every length), with a tag bound to every parameter.
//
// Input: the address, the command, then the answer; the address byte also
// picks the read block.
#include "drivers/field/rt2010/RT2010Device.h"
#include "drivers/field/rt2010/RT2010Records.h"
#include "drivers/field/wake/WAKEFrame.h"
#include "fuzz/FuzzedDevice.h"
#include "fuzz/IdleLine.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace quarn;

class TFedRegulator : public fuzz::TFuzzedDevice<TRT2010Device> {
public:
    // A repeat the answer step queued is dropped, as a line would time it out.
    void Feed(int blockIndex, std::span<const uint8_t> answer)
    {
        auto* block = static_cast<TWAKEBlock*>(ReadBlocks().GetItem(blockIndex % ReadBlocks().Count()));
        Answer(block, answer);
        Task()->Withdraw();
        Task()->SetData(nullptr);
        const auto framed = WakeRequest(1, block->Cmd(), answer.first(std::min<size_t>(answer.size(), kWakeMaxData)));
        Answer(block, WakeStuff(*framed));
        Task()->Withdraw();
        Task()->SetData(nullptr);
    }
};

struct TRig {
    fuzz::TIdleLine Line{ctSerial};
    std::unique_ptr<TFedRegulator> Device = MakeDevice<TFedRegulator>();

    TRig()
    {
        Device->SetChannel(TDevice::kMainChannel, &Line);
        for (const TParam* param : Device->Params()) {
            auto tag = Device->CreateTag();
            static_cast<TWAKETag&>(*tag).SetInternalName(param->FullName());
            tag->SetName(param->FullName());
            Device->AddTag(tag.release());
        }
        Device->UpdateTagsNames();
        Device->Start(true);
        Device->EnablePolling();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    static TRig rig;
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
    rig.Device->Feed(data[0], answer);
    return 0;
}
