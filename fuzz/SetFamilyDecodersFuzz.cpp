// The SET family's energy (05h, 0Ah) and journal (09h) answers with any data,
// decoded into every parameter of the block chosen. The decoders get a
// buffer of the data's exact size, so any read past it is caught.
//
// Input: one byte choosing the block (modulo the energy and journal blocks
// of the model), one byte choosing the model (modulo 16), then the data.
#include "drivers/electricity/SetCounter.h"
#include "fuzz/MeterFuzzRig.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace {

using namespace quarn;

struct TRig {
    fuzz::TIdleLine Serial{ctSerial};
    std::unique_ptr<TSetCounter> Meter;
    std::vector<TMercuryBlock*> Blocks;

    explicit TRig(TDeviceType type)
    {
        Meter = CreateSetCounter(type);
        Meter->SetChannel(TDevice::kMainChannel, &Serial);
        auto* group = new TGroup;
        group->SetName("G");
        Meter->Groups().Add(group);
        // Every parameter of one block per request code and parameter code:
        // each decoding path, without the thousands of tags of every month.
        std::map<std::pair<uint8_t, uint8_t>, int> rowOf;
        for (int i = 0; i < Meter->Catalogue().ParamsCount(); ++i) {
            const TMercuryParam* param = Meter->Catalogue().GetParam(i);
            const TMercuryBlockRow& row = Meter->Catalogue().Blocks()[static_cast<size_t>(param->BlockRow)];
            if (row.Cmd != 0x05 && row.Cmd != 0x0A && row.Cmd != 0x09)
                continue;
            const int first = rowOf.emplace(std::make_pair(row.Cmd, row.Param), param->BlockRow).first->second;
            if (first != param->BlockRow)
                continue;
            fuzz::AddParamTag(*Meter, group, i, *param);
        }
        Meter->UpdateTagsNames();
        Meter->Start(true);
        for (TBlock* block : Meter->ReadBlocks()) {
            auto* meterBlock = static_cast<TMercuryBlock*>(block);
            if (meterBlock->Cmd() == 0x05 || meterBlock->Cmd() == 0x0A || meterBlock->Cmd() == 0x09)
                Blocks.push_back(meterBlock);
        }
        // The scaling values, so that scaled energies are computed too.
        for (int i = 0; i < 3; ++i)
            Meter->PermanentTags().GetItem(i)->SetValue(Variant(i == 0 ? 5000.0 : 2.0));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made on first use: each model's tables take a while to build.
    static std::array<std::unique_ptr<TRig>, 16> rigs;
    if (size < 2)
        return 0;
    std::unique_ptr<TRig>& made = rigs[data[1] % rigs.size()];
    if (!made)
        made = std::make_unique<TRig>(static_cast<TDeviceType>(dtPSCh405 + data[1] % rigs.size()));
    TRig& rig = *made;
    if (rig.Blocks.empty())
        return 0;
    TMercuryBlock& block = *rig.Blocks[data[0] % rig.Blocks.size()];
    const std::vector<uint8_t> answer(data + 2, data + size);
    if (block.Cmd() == 0x09)
        rig.Meter->DecodeJournalAnswer(block, answer);
    else
        rig.Meter->DecodeEnergyAnswer(block, answer);
    return 0;
}
