// Answers of DCON modules as each module's answer step takes them: checked,
// decoded by the module of the block answered, stored in its tags.
//
// Input: one byte choosing the module (bits 0-2: I-7017 in engineering
// units, I-7017 in hex, I-7041, I-7043, I-7050, I-7012) and its read block
// (bits 3-7), then the answer. The devices keep their state between inputs.
#include "drivers/field/dcon/DCONModules.h"
#include "fuzz/FuzzedDevice.h"
#include "fuzz/IdleLine.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

namespace {

using namespace quarn;

// A repeat the answer step queued is dropped, as a line would time it out.
template <class T>
class TFedModule : public fuzz::TFuzzedDevice<T> {
public:
    void Feed(int blockIndex, std::span<const uint8_t> answer)
    {
        TBlock* block = this->ReadBlocks().GetItem(blockIndex % this->ReadBlocks().Count());
        this->Answer(block, answer);
        this->Task()->Withdraw();
        this->Task()->SetData(nullptr);
    }
};

struct TRig {
    fuzz::TIdleLine Line{ctSerial};
    std::unique_ptr<TDevice> Devices[6];

    template <class T>
    std::unique_ptr<TDevice> Make(TDCONFormat format)
    {
        auto device = MakeDevice<TFedModule<T>>();
        device->SetDataFormat(format);
        device->SetChannel(TDevice::kMainChannel, &Line);
        device->UpdateTagsNames();
        device->Start(true);
        device->EnablePolling();
        return device;
    }

    TRig()
    {
        Devices[0] = Make<TI7017Device>(dconReal);
        Devices[1] = Make<TI7017Device>(dconHex);
        Devices[2] = Make<TI7041Device>(dconReal);
        Devices[3] = Make<TI7043Device>(dconReal);
        Devices[4] = Make<TI7050Device>(dconReal);
        Devices[5] = Make<TI7012Device>(dconReal);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TRig rig;
    if (size < 1)
        return 0;
    const std::span<const uint8_t> answer(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
    if (TDCONDevice::CheckDCONCRC(text) && text.size() < 4)
        std::abort(); // a frame shorter than its checksum never passes
    const int module = (data[0] & 7) % 6;
    const int block = data[0] >> 3;
    TDevice& device = *rig.Devices[module];
    switch (module) {
    case 0:
    case 1:
        static_cast<TFedModule<TI7017Device>&>(device).Feed(block, answer);
        break;
    case 2:
        static_cast<TFedModule<TI7041Device>&>(device).Feed(block, answer);
        break;
    case 3:
        static_cast<TFedModule<TI7043Device>&>(device).Feed(block, answer);
        break;
    case 4:
        static_cast<TFedModule<TI7050Device>&>(device).Feed(block, answer);
        break;
    default:
        static_cast<TFedModule<TI7012Device>&>(device).Feed(block, answer);
        break;
    }
    return 0;
}
