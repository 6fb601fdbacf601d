// Power-profile memory as the SET family decodes it during a history read:
// headers and slices with any bytes, against a read whose window, count,
// integration time, slice start, pointer and wrap flag come from the input.
//
// Input: the pointer answer 08h 04h (7 bytes), the integration time (1
// byte), the read's count (1 byte), the start as hours before the slice
// start (1 byte), a chunk-length selector (1 byte: bit 0 set cuts each
// chunk to the length asked for), then the chunks' data.
#include "drivers/electricity/SetCounter.h"
#include "drivers/electricity/SetFamilyCatalogue.h"
#include "fuzz/MeterFuzzRig.h"

#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace quarn;

class TFuzzedMeter : public TSetCounter {
public:
    TFuzzedMeter() : TSetCounter(dtSet4TM03M) {}
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TFuzzedMeter>(); }
    void Prepare()
    {
        SetCommandTagValue(EnableTag(), Variant(true));
        SetConnectedTag(true);
        SetState(ssPoll);
    }
    void Step() { ProcessHistory(); }
    void Connect(bool value) { SetConnectedTag(value); }
    // The auxiliary answers, through the parameter decoder as the meter's would go.
    void Values(std::span<const uint8_t> pointer, uint8_t ti)
    {
        const TSetFamilyRows& rows = SetFamilyTables(DeviceType()).Rows;
        const uint8_t constant[] = {0x00, 0x04, 0x00};
        const uint8_t ratios[] = {0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
        const uint8_t time[] = {0x00, ti};
        DecodeParamsAnswer(*BlockOfRow(rows.A), constant);
        DecodeParamsAnswer(*BlockOfRow(rows.KnKi), ratios);
        DecodeParamsAnswer(*BlockOfRow(rows.Ti[0]), time);
        DecodeParamsAnswer(*BlockOfRow(rows.Pointer[0]), pointer);
    }
    TMercuryBlock& Archive() const { return *BlockOfRow(SetFamilyTables(DeviceType()).Rows.ArchiveRead); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::TMeterHistoryRig<TFuzzedMeter> rig;
    if (size < 11)
        return 0;
    TFuzzedMeter& meter = *rig.Device;
    THistoryOperation operation;
    for (int i = 0; i < meter.HistoryTags().Count(); ++i) {
        auto* tag = static_cast<TMercuryHistoryTag*>(meter.HistoryTags().GetItem(i));
        if (tag->ArrNum() == 0)
            operation.AddValuesSet(static_cast<uint32_t>(i), tag);
    }
    const TDateTime end = EncodeDateTime({2024, 3, 10, 12, 0, 0, 0});
    operation.SetStartTime(end - data[9] / 24.0);
    operation.SetEndTime(end);
    operation.SetCount(data[8]);
    meter.AddHistoryOperation(&operation);
    meter.Step(); // takes the read, asks for the auxiliary values
    meter.Values(std::span(data, 7), data[7]);
    const bool exact = (data[10] & 1) != 0;
    size_t at = 11;
    for (int step = 0; step < 64 && !operation.Ready(); ++step) {
        meter.Step();
        if (meter.HistOperation() != choData || !meter.Archive().Enable())
            continue;
        const size_t asked = exact ? meter.Archive().Bytes() : static_cast<size_t>(data[at % size]);
        const size_t taken = std::min(asked, size - at);
        meter.DecodeProfileAnswer(meter.Archive(), std::span(data + at, taken));
        at += taken;
        if (at >= size)
            break;
    }
    // Whatever the answers did, the read ends before the operation goes.
    fuzz::EndHistoryRead(meter, operation);
    return 0;
}
