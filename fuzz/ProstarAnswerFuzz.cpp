// Answers as the PR6100 converter's answer step takes them, for its read
// blocks, parameter writes and control commands.
//
// Input: one byte choosing the line (bit 0: a serial line, RTU; else Modbus
// TCP) and the block answered (bits 1-2: a read block, a parameter write or
// a control command), then the answer.
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "fuzz/FuzzedDevice.h"
#include "fuzz/IdleLine.h"

#include <cstdint>
#include <span>

namespace {

using namespace quarn;

class TFuzzedConverter : public fuzz::TFuzzedDevice<TProstarPR6100> {
public:
    // Queues a command as a client's change of the control tags does.
    void Command(bool run, float freq)
    {
        StartTag()->SetWriteValue(Variant(run));
        FreqTag()->SetWriteValue(Variant(freq));
        ProcessSystemTags();
    }
};

struct TRig {
    fuzz::TIdleLine Serial{ctSerial};
    fuzz::TIdleLine Socket{ctEthernet};
    std::unique_ptr<TFuzzedConverter> Devices[2];

    TRig()
    {
        for (int i = 0; i < 2; ++i) {
            auto device = MakeDevice<TFuzzedConverter>();
            device->SetChannel(TDevice::kMainChannel, i == 0 ? static_cast<TChannel*>(&Serial) : &Socket);
            auto* group = new TGroup;
            group->SetName("G");
            device->Groups().Add(group);
            for (uint16_t addr : {0x0D00, 0x0D1B, 0x0001, 0x0A06, 0xFFFF}) {
                auto* tag = new TProstarTag;
                tag->SetName("T" + std::to_string(addr));
                tag->SetGroup(group);
                tag->SetvType(VT_UI2);
                tag->SetAddr(addr);
                tag->SetWriteAddr(addr);
                tag->SetEnableBits(addr == 0x0A06);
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
    TFuzzedConverter& device = *rig.Devices[data[0] & 1];
    const std::span<const uint8_t> answer(data + 1, size - 1);
    const int choice = (data[0] >> 1) & 0x03;
    TBlock* block = nullptr;
    if (choice == 0 && device.ReadBlocks().Count() > 0) {
        block = device.ReadBlocks().GetItem(static_cast<int>(answer.size() % device.ReadBlocks().Count()));
    } else if (choice == 1) {
        auto* write = new TModbusBlock;
        write->SetTemporary(true);
        write->SetWriteable(true);
        write->SetCmd(16);
        write->SetRange(1, 2);
        const uint8_t buffer[4] = {0, 7, 0, 0};
        write->SetWriteBuff(buffer, sizeof(buffer));
        device.WriteBlocks().Add(write);
        block = write;
    } else {
        device.Command(answer.size() % 2 == 0, static_cast<float>(answer.size()));
        if (device.WriteBlocks().Count() > 0)
            block = device.WriteBlocks().GetItem(0);
    }
    if (!block)
        return 0;
    block->SetTryCounter(block->TryCount());
    device.Answer(block, answer);
    TDevice::RemoveTemporaryBlocks(device.WriteBlocks());
    return 0;
}
