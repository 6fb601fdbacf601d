// Replies of Pulsar counters: the checks of the frame layer, the value
// entries, and the answer step of a pulse counter and a V4 whose every
// parameter has a tag.
//
// Input: one byte choosing the device (bit 0) and its read block (bits
// 1-7), then the reply. The devices have serial number 1 and have sent no
// request, so a reply to address 00 00 00 01 with packet id 0 passes the
// checks and reaches the decoders.
#include "drivers/field/pulsar/PulsarFrame.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "drivers/modbus/ModbusCRC.h"
#include "fuzz/FuzzedDevice.h"
#include "fuzz/IdleLine.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace quarn;

template <class TModel>
std::unique_ptr<fuzz::TFuzzedDevice<TModel>> MakeCounter(TChannel& line)
{
    auto device = MakeDevice<fuzz::TFuzzedDevice<TModel>>();
    device->SetChannel(TDevice::kMainChannel, &line);
    auto* group = new TGroup;
    group->SetName("G");
    device->Groups().Add(group);
    for (const std::string& name : device->ParamsGroups())
        for (const TPulsarParam* param : device->GetParamsList(name)) {
            auto* tag = new TPulsarTag;
            tag->SetName("T" + std::to_string(device->Tags().Count()));
            tag->SetGroup(group);
            tag->SetInternalName(param->FullName());
            tag->SetvType(param->vType);
            tag->SetCorrectValue(Variant(1.5));
            device->AddTag(tag);
        }
    device->UpdateTagsNames();
    device->Start(true);
    device->EnablePolling();
    return device;
}

struct TRig {
    fuzz::TIdleLine Line{ctSerial};
    std::unique_ptr<fuzz::TFuzzedDevice<TPulsarPulseCounter>> Counter = MakeCounter<TPulsarPulseCounter>(Line);
    std::unique_ptr<fuzz::TFuzzedDevice<TPulsarV4>> V4 = MakeCounter<TPulsarV4>(Line);
};

template <class TDeviceClass>
void Feed(TDeviceClass& device, uint8_t choice, std::span<const uint8_t> reply)
{
    const int count = device.ReadBlocks().Count();
    if (count == 0)
        return;
    TBlock* block = device.ReadBlocks().GetItem(choice % count);
    block->SetTryCounter(block->TryCount()); // no repeat queued on the idle line
    device.Answer(block, reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TRig rig;
    if (size < 1)
        return 0;
    const std::span<const uint8_t> reply(data + 1, size - 1);
    const TPulsarAddress address{0, 0, 0, 1};
    const TPulsarCheck check = PulsarCheckReply(reply, address, 0);
    if (check == pcOk &&
        (reply.size() < kPulsarMinReply || PulsarLength(reply) != reply.size() || !CheckCRC16(reply)))
        std::abort();
    (void)PulsarCheckText(check, reply);
    for (size_t position = 0; position < 40; ++position) {
        const bool whole8 = PulsarDoubleEntry(reply, position).has_value();
        const bool whole4 = PulsarUInt32Entry(reply, position).has_value();
        // An entry lies inside the bytes received.
        if ((whole8 && 6 + 8 * (position + 1) > reply.size()) || (whole4 && 6 + 4 * (position + 1) > reply.size()))
            std::abort();
    }
    if (data[0] & 1)
        Feed(*rig.V4, static_cast<uint8_t>(data[0] >> 1), reply);
    else
        Feed(*rig.Counter, static_cast<uint8_t>(data[0] >> 1), reply);
    return 0;
}
