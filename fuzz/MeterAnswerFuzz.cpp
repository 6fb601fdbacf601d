// Answers of the IVTM-7M hygrometer and the VSE flow meter as their answer
// steps take them.
//
// Input: one byte choosing the meter (bit 0: VSE, else IVTM-7M), then the
// answer. The devices keep their state between inputs.
#include "drivers/field/ivtm/IVTM7Device.h"
#include "drivers/field/vse/VSEDevice.h"
#include "fuzz/FuzzedDevice.h"
#include "fuzz/IdleLine.h"

#include <cstdint>
#include <memory>
#include <span>

namespace {

using namespace quarn;

// A repeat the answer step queued is dropped, as a line would time it out.
template <class T>
class TFedMeter : public fuzz::TFuzzedDevice<T> {
public:
    void Feed(std::span<const uint8_t> answer)
    {
        this->Answer(&this->ReadBlock(), answer);
        this->Task()->Withdraw();
        this->Task()->SetData(nullptr);
    }
};

template <class T>
struct TMeter {
    std::unique_ptr<TFedMeter<T>> Device;

    explicit TMeter(TChannel& line)
    {
        Device = MakeDevice<TFedMeter<T>>();
        Device->SetChannel(TDevice::kMainChannel, &line);
        Device->UpdateTagsNames();
        Device->Start(true);
    }

    void Feed(std::span<const uint8_t> answer) { Device->Feed(answer); }
};

struct TRig {
    fuzz::TIdleLine Line{ctEthernet};
    TMeter<TIVTM7Device> Ivtm{Line};
    TMeter<TVSEDevice> Vse{Line};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TRig rig;
    if (size < 1)
        return 0;
    const std::span<const uint8_t> answer(data + 1, size - 1);
    if (data[0] & 1)
        rig.Vse.Feed(answer);
    else
        rig.Ivtm.Feed(answer);
    return 0;
}
