// Answers of VKT-7 meters as they come off a line, through the answer
// checks and, when they pass, through every decoder.
//
// Input: one byte of settings (bits 0-1 the address mode, bits 2-7 the
// data size given to each active element), one byte of decimal places,
// then the answer.
#include "drivers/field/vkt7/VKT7Decoders.h"
#include "drivers/field/vkt7/VKT7Frame.h"
#include "drivers/field/vkt7/VKT7Tag.h"
#include "engine/TagsList.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace quarn;

struct TTable {
    TVKT7Block Data{0x3FFE, 4}, Total{0x3FFE, 5}, Info{0x3FF9, 255}, Dates{0x3FF6, 255}, Clock{0x3FFB, 255};
    std::vector<std::unique_ptr<TVKT7Param>> Params;
    std::vector<std::unique_ptr<TVKT7Tag>> Tags;
    TTagsList All{false};

    TTable()
    {
        TVKT7Blocks blocks;
        blocks.Data = &Data;
        blocks.TotalData = &Total;
        blocks.DeviceInfo = &Info;
        blocks.DateInterval = &Dates;
        blocks.GetDateTime = &Clock;
        Params = MakeVKT7Params(blocks);
        for (auto& param : Params) {
            auto& tag = *Tags.emplace_back(std::make_unique<TVKT7Tag>());
            tag.SetFullName("M.G." + param->FullName());
            tag.BindParam(param.get());
            All.Add(&tag);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    static TTable table;
    const uint8_t settings = bytes[0];
    const std::span<const uint8_t> received(bytes + 2, size - 2);
    const auto mode = static_cast<TVKTAddresType>((settings & 3) % 3);
    for (uint8_t function : {kVKT7Read, kVKT7Write}) {
        const TVKT7Answer answer = CheckVKT7Answer(received, mode, 1, 1, function);
        if (answer.Fault != vafNone)
            continue;
        (void)answer.Register();
        std::span<const uint8_t> data;
        if (!answer.ReadData(data))
            continue;
        std::vector<TVKT7Param*> active;
        for (auto& param : table.Params) {
            param->SetDataSize(static_cast<uint16_t>(settings >> 2));
            param->SetPoints(bytes[1]);
            active.push_back(param.get());
        }
        std::vector<uint8_t> properties{57, 58, 59, 255};
        VKT7ParseProperties(data, properties, active);
        std::vector<TVKT7Param*> deviceActive;
        VKT7ParseActiveElements(data, table.Params, deviceActive);
        VKT7ParseValues(data, deviceActive, 1);
        VKT7ParseValues(data, active, 1);
        VKT7ParseDeviceInfo(data, table.All, 1);
        VKT7ParseDateInterval(data, table.All, 1);
        VKT7ParseDateTime(data, table.All, 1);
    }
    return 0;
}
