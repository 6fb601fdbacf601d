// Answers as the point-numbered device's answer step takes them: checked,
// stored in the image through the point ranges and decoded into tags.
//
// Input: one byte choosing the line (bit 0: a serial line, RTU; else Modbus
// TCP), the addressing (bit 1: Modicon) and the block answered (bits 2-4:
// a read block of the device, or a write of function 5, 6, 15 or 16), then
// the answer. The devices keep their images between inputs.
#include "drivers/modbus/ModbusRequest.h"
#include "drivers/modbus/omni/OmniDevice.h"
#include "fuzz/FuzzedDevice.h"
#include "fuzz/IdleLine.h"

#include <cstdint>
#include <span>

namespace {

using namespace quarn;

using TFuzzedOmni = fuzz::TFuzzedDevice<TOmniDevice>;

struct TRig {
    fuzz::TIdleLine Serial{ctSerial};
    fuzz::TIdleLine Socket{ctEthernet};
    std::unique_ptr<TFuzzedOmni> Devices[4];

    TRig()
    {
        // Points in every range, at range ends and in no range at all.
        const uint16_t points[] = {1, 150, 200, 201, 401, 600, 1000, 1001, 3000, 3001, 4000, 4001, 5000,
                                   5001, 6000, 7001, 7002, 9000, 13001, 14001, 14500, 14501, 15001, 18999};
        for (int i = 0; i < 4; ++i) {
            auto device = MakeDevice<TFuzzedOmni>();
            device->SetChannel(TDevice::kMainChannel, i % 2 == 0 ? static_cast<TChannel*>(&Serial) : &Socket);
            device->SetModicon(i >= 2);
            auto* group = new TGroup;
            group->SetName("G");
            device->Groups().Add(group);
            for (uint16_t point : points) {
                auto* tag = new TEnronTag;
                tag->SetName("T" + std::to_string(point));
                tag->SetGroup(group);
                tag->SetvType(TOmniDevice::TypeByAddress(point, VT_UI2));
                tag->SetRegsCount(TOmniDevice::RegsByAddress(point, tag->RegsCount()));
                tag->SetSpaceType(point >= 1000 && point <= 3000 ? msRC : msRHR);
                tag->SetAddr(point);
                tag->SetWriteAddr(point);
                device->AddTag(tag);
            }
            device->UpdateTagsNames();
            device->Start(true);
            device->EnablePolling();
            Devices[i] = std::move(device);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TRig rig;
    if (size < 1)
        return 0;
    TFuzzedOmni& device = *rig.Devices[(data[0] & 1) | (data[0] & 2)];
    const std::span<const uint8_t> answer(data + 1, size - 1);
    const int choice = (data[0] >> 2) & 0x07;
    if (choice < 4) {
        if (device.ReadBlocks().Count() == 0)
            return 0;
        TBlock* block = device.ReadBlocks().GetItem(choice * 7 % device.ReadBlocks().Count());
        block->SetTryCounter(block->TryCount()); // no retry: the answer is judged at once
        device.Answer(block, answer);
        return 0;
    }
    static const uint8_t kWrites[] = {kModbusWriteSingleCoil, kModbusWriteSingleRegister, kModbusWriteMultipleCoils,
                                      kModbusWriteMultipleRegisters};
    auto* block = new TEnronBlock;
    block->SetTemporary(true);
    block->SetWriteable(true);
    block->SetCmd(kWrites[choice - 4]);
    const uint16_t starts[] = {1, 150, 1500, 3005, 4001, 7001, 14001, 14501};
    block->SetPointSize(device.PointSizeOf(starts[answer.size() % 8]));
    block->SetRange(starts[answer.size() % 8], static_cast<uint16_t>(1 + answer.size() % 20));
    const uint8_t buffer[40] = {0x5A, 0xA5};
    block->SetWriteBuff(buffer, sizeof(buffer));
    device.WriteBlocks().Add(block);
    block->SetTryCounter(block->TryCount());
    device.Answer(block, answer);
    TDevice::RemoveTemporaryBlocks(device.WriteBlocks());
    return 0;
}
