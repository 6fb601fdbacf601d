// CSV files imported into an Omni device: any bytes, read as its groups and
// tags; whatever is kept must build into blocks within the protocol's limits.
#include "drivers/modbus/omni/OmniDevice.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    static const std::string path = "/tmp/fuzz_omni_csv_" + std::to_string(getpid()) + ".csv";
    SaveFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data), size));
    auto device = MakeDevice<TOmniDevice>();
    device->SetName("Omni");
    try {
        device->ImportFromCSV(path);
    } catch (const Exception&) {
        // a file it could not read, or rows it left out: the device stays sound
    }
    device->BuildBlocks();
    for (int i = 0; i < device->ReadBlocks().Count(); ++i) {
        const auto* block = static_cast<const TEnronBlock*>(device->ReadBlocks().GetItem(i));
        const uint32_t registers = uint32_t{block->Count()} * (block->Cmd() == 1 ? 1 : block->PointSize());
        if (block->Count() < 1 || registers > (block->Cmd() == 1 ? 2000u : 125u) ||
            !device->FindSpace(block->StartReg()))
            __builtin_trap();
    }
    return 0;
}
