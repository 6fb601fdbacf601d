// Configuration files: any bytes load into a configuration or leave an
// empty one, and a configuration that loaded saves to a file that loads and
// saves again to the same bytes.
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "engine/Configuration.h"
#include "platform/FileSystem.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string TempPath(const char* name) { return "/tmp/quarn-fuzz-" + std::to_string(getpid()) + "-" + name; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    static const bool registered = (RegisterElectricityDrivers(), RegisterFieldDrivers(), RegisterSpBusDriver(), true);
    (void)registered;
    static const std::string input = TempPath("in.cfx");
    static const std::string first = TempPath("first.cfx");
    static const std::string second = TempPath("second.cfx");
    SaveFileAtomically(input, std::string_view(reinterpret_cast<const char*>(data), size));

    TConfiguration config;
    config.LoadConfig(input);
    if (!config.ErrorMessage().empty()) {
        if (config.Devices().Count() != 1 || config.Channels().Count() != 0)
            std::abort(); // a failed load must leave only "_System"
        return 0;
    }
    config.SaveConfig(first);
    TConfiguration again;
    again.LoadConfig(first);
    if (!again.ErrorMessage().empty())
        std::abort();
    again.SaveConfig(second);
    std::string a, b;
    if (!ReadWholeFile(first, a) || !ReadWholeFile(second, b) || a != b)
        std::abort();
    return 0;
}
