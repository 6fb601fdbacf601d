// The settings store's reading of settings.xml.
#include "foundation/AppSettingsStore.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string lastConfig;
    // The text goes in as a view with its length, so zero bytes inside it reach the parser too.
    quarn::ParseAppSettings(std::string_view(reinterpret_cast<const char*>(data), size), &lastConfig);
    quarn::TakeSettingsWarnings();
    return 0;
}
