// A page answer of the Abak+ base loader as a controller sends it.
#include "drivers/modbus/abak/AbakXparamsLoader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = quarn::TAbakXparamsLoader::PageText(std::span<const uint8_t>(data, size));
    // A page never gives more text than the data bytes it carries.
    if (text.size() > (size >= 3 ? size - 3 : 0))
        __builtin_trap();
    return 0;
}
