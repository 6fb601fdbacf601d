// Power-profile answers as the Mercury 230 decodes them during a history
// read: records with any time stamps, counts and lengths, against a read
// whose range, count and auxiliary values come from the input too.
//
// Input: pointer (2 bytes), overflow and memory flags (1 byte), integration
// period (1 byte), read count (1 byte), then the answer data.
#include "drivers/electricity/Mercury230.h"
#include "fuzz/MeterFuzzRig.h"

#include <cstdint>
#include <vector>

namespace {

using namespace quarn;

class TFuzzedMeter : public TMercury230 {
public:
    void Prepare()
    {
        SetCommandTagValue(EnableTag(), Variant(true));
        SetConnectedTag(true);
        SetState(msPoll);
    }
    // Fills the permanent tags as the meter's answers would.
    void Values(uint16_t pointer, uint8_t flags, uint8_t ti)
    {
        const Variant values[] = {Variant(500.0),
                                  Variant(true),
                                  Variant(static_cast<unsigned short>(flags & 2 ? 1048 : 524)),
                                  Variant("2.0.0"),
                                  Variant(1.0),
                                  Variant(1.0),
                                  Variant(static_cast<unsigned short>(ti)),
                                  Variant::FromDateTime(EncodeDateTime({2023, 12, 31, 12, 0, 0, 0})),
                                  Variant(static_cast<unsigned int>(pointer | (flags & 4 ? 0x10000 : 0))),
                                  Variant((flags & 1) != 0),
                                  Variant(false),
                                  Variant::FromDateTime(EncodeDateTime({2023, 12, 31, 12, 5, 0, 0}))};
        for (int i = 0; i < PermanentTags().Count() && i < 12; ++i)
            PermanentTags().GetItem(i)->SetValue(values[i]);
    }
    void Step() { ProcessHistory(); }
    void Connect(bool value) { SetConnectedTag(value); }
    TMercuryBlock* Archive() const
    {
        for (TBlock* block : ReadBlocks())
            if (static_cast<TMercuryBlock*>(block)->Cmd() == 0x06)
                return static_cast<TMercuryBlock*>(block);
        return nullptr;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::TMeterHistoryRig<TFuzzedMeter> rig;
    if (size < 5)
        return 0;
    TFuzzedMeter& meter = *rig.Device;
    THistoryOperation operation;
    for (int i = 0; i < meter.HistoryTags().Count(); ++i)
        operation.AddValuesSet(static_cast<uint32_t>(i), static_cast<THistoryTag*>(meter.HistoryTags().GetItem(i)));
    operation.SetEndTime(EncodeDateTime({2023, 12, 31, 12, 0, 0, 0}));
    operation.SetCount(data[4]);
    meter.AddHistoryOperation(&operation);
    const uint16_t pointer = static_cast<uint16_t>(data[0] << 8 | data[1]);
    for (int step = 0; step < 4 && meter.HistOperation() != choData && !operation.Ready(); ++step) {
        meter.Step();
        meter.Values(pointer, data[2], data[3]);
    }
    std::vector<uint8_t> frame{1};
    frame.insert(frame.end(), data + 5, data + size);
    if (TMercuryBlock* archive = meter.Archive(); archive && meter.HistOperation() == choData)
        meter.DecodeProfile(*archive, frame, frame.size());
    // Whatever the answer did, the read ends before the operation goes.
    fuzz::EndHistoryRead(meter, operation);
    return 0;
}
