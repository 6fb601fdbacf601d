// SET-family answers: the bare answer and probe checks, and the device's
// answer step in every state, plain and extended address.
//
// Input: one byte choosing the address form (bit 0), ID 0 for the bare
// checks (bit 1), the state (bits 2..4, modulo 5) and whether the bare
// checks know the answer's data size (bit 7); one byte choosing the block
// answered (modulo the run's blocks, every parameter of the model has a
// tag) whose low six bits are also that size; then the answer. The
// bare checks get a buffer of the answer's exact size, so any read past it
// is caught. The devices keep their state between inputs.
#include "drivers/electricity/SetCounter.h"
#include "drivers/modbus/ModbusCRC.h"
#include "fuzz/MeterFuzzRig.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace quarn;

class TFuzzedMeter : public TSetCounter {
public:
    TFuzzedMeter() : TSetCounter(dtSet4TM03M) {}
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TFuzzedMeter>(); }
    void EnablePolling() { SetCommandTagValue(EnableTag(), Variant(true)); }
    void Answer(uint8_t state, uint8_t block, std::span<const uint8_t> answer)
    {
        SetState(static_cast<TSetState>(state % 5));
        TChannelTask& task = *Task();
        task.SetData(ReadBlocks().GetItem(block % ReadBlocks().Count()));
        task.SetRecBuff(answer.data(), static_cast<uint32_t>(answer.size()));
        task.SetActive(false);
        ProcessAnswer();
        Task()->SetActive(false); // a resend goes nowhere
    }
};

struct TRig {
    fuzz::TIdleLine Serial{ctSerial};
    std::unique_ptr<TFuzzedMeter> Meter;

    explicit TRig(bool extended)
    {
        Meter = MakeDevice<TFuzzedMeter>();
        Meter->SetChannel(TDevice::kMainChannel, &Serial);
        Meter->SetID(extended ? 0x01020304 : 1);
        Meter->SetExtendedID(extended);
        auto* group = new TGroup;
        group->SetName("G");
        Meter->Groups().Add(group);
        for (int i = 0; i < Meter->Catalogue().ParamsCount(); ++i) {
            const TMercuryParam* param = Meter->Catalogue().GetParam(i);
            fuzz::AddParamTag(*Meter, group, i, *param);
        }
        Meter->UpdateTagsNames();
        Meter->Start(true);
        Meter->EnablePolling();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TRig plain(false);
    static TRig extended(true);
    if (size < 2)
        return 0;
    const bool isExtended = (data[0] & 1) != 0;
    const std::vector<uint8_t> received(data + 2, data + size);

    const TSetAddress expected{(data[0] & 2) ? 0u : 0x01020304u, isExtended};
    const std::optional<size_t> dataSize =
        (data[0] & 0x80) ? std::optional<size_t>(data[1] & 0x3F) : std::nullopt;
    const TSetAnswer answer = CheckSetAnswer(received, expected, dataSize);
    if (answer.Good() && (answer.Data.empty() || answer.Data.size() + expected.Size() + 2 > received.size() ||
                          !CheckCRC16(std::span<const uint8_t>(received).first(answer.Data.size() + expected.Size() + 2))))
        __builtin_trap();
    if (!answer.Good() && !answer.Data.empty())
        __builtin_trap();
    SetProbeAnswerGood(received, expected);

    (isExtended ? extended : plain).Meter->Answer(static_cast<uint8_t>(data[0] >> 2), data[1], received);
    return 0;
}
