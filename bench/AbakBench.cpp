// Memory of one Abak+ device with its archive tree of history tags.
#include "bench/BenchReport.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "engine/DeviceFactory.h"

#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace quarn;

int main()
{
    // A data folder of its own: the device writes the built-in base there.
    const std::string folder = std::filesystem::temp_directory_path() / ("quarn-abak-bench-" + std::to_string(getpid()));
    setenv("QUARN_DATA_DIR", folder.c_str(), 1);
    std::filesystem::create_directories(folder);
    MakeDevice<TAbakDevice>(); // the base is loaded once per process, not per device

    constexpr int kDevices = 20;
    const size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<TAbakDevice>> devices;
    for (int i = 0; i < kDevices; ++i) {
        devices.push_back(MakeDevice<TAbakDevice>());
        devices.back()->SetName("Abak" + std::to_string(i));
    }
    const size_t after = mallinfo2().uordblks;
    bench::Report("abak.history_tags_per_device", devices.front()->HistoryTags().Count(), "tags");
    bench::Report("abak.bytes_per_device", static_cast<double>(after - before) / kDevices, "bytes");
    devices.clear();
    std::filesystem::remove_all(folder);
    return 0;
}
