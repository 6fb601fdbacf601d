// CSV files imported into a Modbus device: any bytes, read as the device's
// groups, blocks and tags; whatever is kept must plan into blocks within
// the protocol's limits.
#include "drivers/modbus/ModbusDevice.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    static const std::string path = "/tmp/fuzz_modbus_csv_" + std::to_string(getpid()) + ".csv";
    SaveFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data), size));
    auto device = MakeDevice<TModbusDevice>();
    device->SetName("PLC");
    try {
        device->ImportFromCSV(path);
    } catch (const Exception&) {
        // a file it could not read, or rows it left out: the device stays sound
    }
    for (int i = 0; i < device->ReadBlocks().Count(); ++i) {
        const TModbusBlock* block = device->ReadBlock(i);
        const uint32_t limit = block->Cmd() <= 2 ? 2000 : 125;
        if (block->Count() < 1 || block->Count() > limit || uint32_t{block->StartReg()} + block->Count() - 1 > 0xFFFF)
            __builtin_trap();
    }
    return 0;
}
