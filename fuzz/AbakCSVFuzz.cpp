// The Abak+ device's CSV import over any bytes.
#include "drivers/modbus/abak/AbakDevice.h"
#include "engine/DeviceFactory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process; the process id in the name gives fuzzers running side by side a
    // folder each.
    static const std::string folder = [] {
        const std::string path =
            std::filesystem::temp_directory_path() / ("quarn-abak-csv-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        setenv("QUARN_DATA_DIR", path.c_str(), 1);
        return path;
    }();
    // Made once and reused, so an input meets whatever earlier imports left in the device.
    static std::unique_ptr<TAbakDevice> device = [] {
        auto made = MakeDevice<TAbakDevice>();
        made->SetName("A");
        return made;
    }();
    const std::string file = folder + "/in.csv";
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the import opens the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        device->ImportFromCSV(file);
    } catch (const std::exception&) {
    }
    return 0;
}
