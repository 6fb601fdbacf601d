// Answers as the Mercury 230's answer step takes them, in every link state
// and for every kind of block: CRC search, address, refusals, the link's
// state changes and the decoders of clock, journals, energies and
// parameters.
//
// Input: one byte choosing the link state (its value modulo 6), one byte
// choosing the block answered (modulo the run's blocks), then the answer.
// The device keeps its state between inputs, as a running device does.
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/Mercury230Catalogue.h"
#include "fuzz/MeterFuzzRig.h"

#include <cstdint>
#include <span>

namespace {

using namespace quarn;

class TFuzzedMeter : public TMercury230 {
public:
    void EnablePolling() { SetCommandTagValue(EnableTag(), Variant(true)); }
    void Answer(uint8_t state, TBlock* block, std::span<const uint8_t> answer)
    {
        SetState(static_cast<TMercuryState>(state % 6));
        TChannelTask& task = *Task();
        task.SetData(block);
        task.SetRecBuff(answer.data(), static_cast<uint32_t>(answer.size()));
        task.SetActive(false);
        ProcessAnswer();
        Task()->SetActive(false); // a resend goes nowhere
    }
};

struct TRig {
    fuzz::TIdleLine Serial{ctSerial};
    std::unique_ptr<TFuzzedMeter> Meter;

    TRig()
    {
        Meter = MakeDevice<TFuzzedMeter>();
        Meter->SetChannel(TDevice::kMainChannel, &Serial);
        auto* group = new TGroup;
        group->SetName("G");
        Meter->Groups().Add(group);
        // A tag on every parameter of every eleventh row: every decoder and
        // every parameter code is reached.
        const TMercuryCatalogue& catalogue = Mercury230Catalogue();
        for (int i = 0; i < catalogue.ParamsCount(); ++i) {
            const TMercuryParam* param = catalogue.GetParam(i);
            if (param->BlockRow % 11 != 0 && param->BlockRow > 60)
                continue;
            fuzz::AddParamTag(*Meter, group, i, *param);
        }
        Meter->SetUseKoef(ktDevice);
        Meter->UpdateTagsNames();
        Meter->Start(true);
        Meter->EnablePolling();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TRig rig;
    if (size < 2)
        return 0;
    TBlocksList& blocks = rig.Meter->ReadBlocks();
    if (blocks.Count() == 0)
        return 0;
    TBlock* block = blocks.GetItem(data[1] % blocks.Count());
    rig.Meter->Answer(data[0], block, std::span<const uint8_t>(data + 2, size - 2));
    return 0;
}
