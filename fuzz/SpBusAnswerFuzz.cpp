// Answers of SPBus flow computers as they come off a line.
//
// Input: one byte of settings (bit 0 point-to-point, bits 1-7 the
// instrument's number), then the answer. An accepted answer's data part
// goes through both decoders of a device whose tags cover plain
// parameters and array elements of a few channels.
#include "drivers/spbus/SPT961_1.h"
#include "engine/Group.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace quarn;

TSPT961_1& Device()
{
    static TSPT961_1* device = [] {
        auto* made = MakeDevice<TSPT961_1>().release();
        made->SetName("SPT");
        auto* group = new TGroup;
        group->SetName("G");
        made->Groups().Add(group);
        const TSpBusDictionary& dictionary = made->Dictionary();
        const auto add = [&](const TSpBusParam* row, int32_t channel) {
            std::unique_ptr<TSpBusParamTag> tag = made->MakeTag(*row, channel);
            tag->SetGroup(group);
            made->AddTag(tag.release());
        };
        for (int32_t param : {-2, 60, 61, 156, 32})
            for (int32_t channel : {0, 1})
                add(dictionary.FindParam(param), channel);
        for (int32_t index = 0; index < 4; ++index)
            add(dictionary.FindSubParam(32, index), 1);
        return made;
    }();
    return *device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const TSpBusAddress address{static_cast<uint8_t>(data[0] >> 1), (data[0] & 1) ? -1 : 0};
    const std::span<const uint8_t> received(data + 1, size - 1);
    const TSpBusAnswer answer = AcceptSpBusAnswer(received, address);
    if (answer.Result != sarGood) {
        if (!answer.Data.empty())
            std::abort(); // only an accepted answer hands on data
        return 0;
    }
    if (answer.Data.size() > received.size())
        std::abort(); // unstuffing never adds bytes
    Device().ParseValuesAnswer(answer.Data);
    Device().ParseArrayAnswer(answer.Data);
    // The decoders also meet raw bytes.
    Device().ParseValuesAnswer(received);
    Device().ParseArrayAnswer(received);
    return 0;
}
