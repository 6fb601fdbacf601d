// Answers as the Modbus device's answer step takes them: checked, stored in
// the data image and decoded into tags of every value type.
//
// Input: one byte choosing the line (bit 0: a serial line, RTU; else Modbus
// TCP) and the block answered (bits 1-3: coils, discrete inputs, holding or
// input registers, or a write of function 5, 6, 15 or 16), then the answer.
// The device keeps its image between inputs, as a running device does.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusRequest.h"
#include "fuzz/FuzzedDevice.h"
#include "fuzz/IdleLine.h"

#include <cstdint>
#include <span>

namespace {

using namespace quarn;

using TFuzzedModbus = fuzz::TFuzzedDevice<TModbusDevice>;

struct TRig {
    fuzz::TIdleLine Serial{ctSerial};
    fuzz::TIdleLine Socket{ctEthernet};
    std::unique_ptr<TFuzzedModbus> Devices[2];

    TRig()
    {
        for (int i = 0; i < 2; ++i) {
            auto device = MakeDevice<TFuzzedModbus>();
            device->SetChannel(TDevice::kMainChannel, i == 0 ? static_cast<TChannel*>(&Serial) : &Socket);
            auto* group = new TGroup;
            group->SetName("G");
            device->Groups().Add(group);
            const VARTYPE types[] = {VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_BOOL, VT_UI2, VT_UI4, VT_I8, VT_UI1};
            uint16_t addr = 0;
            for (int space = msRC; space <= msRIR; ++space) {
                for (VARTYPE type : types) {
                    auto* tag = new TModbusRegister;
                    tag->SetName("T" + std::to_string(device->Tags().Count()));
                    tag->SetGroup(group);
                    tag->SetvType(type);
                    tag->SetSpaceType(static_cast<TModbusSpaceType>(space));
                    tag->SetAddr(addr);
                    tag->SetDataFormat(static_cast<TModbusFormat>(addr % 15));
                    tag->SetUnixTime(addr % 2 == 0);
                    tag->SetEnableBits(type == VT_UI2 && addr % 3 == 0);
                    tag->SetFirstBit(static_cast<uint8_t>(addr % 16));
                    tag->SetLastBit(static_cast<uint8_t>(15 - addr % 5));
                    tag->SetBitAddr(static_cast<uint8_t>(addr % 16));
                    tag->SetStringType(static_cast<TModbusStringType>(addr % 2));
                    if (type == VT_BSTR)
                        tag->SetRegsCount(5);
                    device->AddTag(tag);
                    addr = static_cast<uint16_t>(addr + 3);
                }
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
    TFuzzedModbus& device = *rig.Devices[(data[0] & 1) ? 0 : 1];
    const std::span<const uint8_t> answer(data + 1, size - 1);
    const int choice = (data[0] >> 1) & 0x07;
    if (choice < 4) {
        // The read block of that space, if planning made one.
        for (int i = 0; i < device.ReadBlocks().Count(); ++i) {
            TModbusBlock* block = device.ReadBlock(i);
            if (block->Cmd() == choice + 1) {
                block->SetTryCounter(block->TryCount()); // no retry: the answer is judged at once
                device.Answer(block, answer);
                break;
            }
        }
        return 0;
    }
    static const uint8_t kWrites[] = {kModbusWriteSingleCoil, kModbusWriteSingleRegister, kModbusWriteMultipleCoils,
                                      kModbusWriteMultipleRegisters};
    auto* block = new TModbusBlock;
    block->SetTemporary(true);
    block->SetWriteable(true);
    block->SetCmd(kWrites[choice - 4]);
    block->SetRange(static_cast<uint16_t>(answer.size() * 7), static_cast<uint16_t>(1 + answer.size() % 20));
    const uint8_t buffer[40] = {0x5A, 0xA5};
    block->SetWriteBuff(buffer, sizeof(buffer));
    if (device.Tags().Count() > 0)
        block->Tags().Add(device.Tags().GetItem(static_cast<int>(answer.size()) % device.Tags().Count()));
    device.WriteBlocks().Add(block);
    block->SetTryCounter(block->TryCount());
    device.Answer(block, answer);
    // A write block leaves the list when its request ends.
    TDevice::RemoveTemporaryBlocks(device.WriteBlocks());
    return 0;
}
