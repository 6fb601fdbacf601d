// Load and save of a large configuration: 100 simulation devices of 1,000
// tags each (100,000 tags), next to the time pugixml alone needs to parse
// the same file, and the resident memory the loaded configuration takes
// per tag.
#include "bench/BenchReport.h"
#include "engine/Configuration.h"
#include "engine/SimulationDevice.h"

#include <pugixml.hpp>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace quarn;

constexpr int kDevices = 100;
constexpr int kGroups = 10;
constexpr int kTagsPerGroup = 100;
constexpr int kTags = kDevices * kGroups * kTagsPerGroup;

void Fill(TConfiguration& config)
{
    auto* group = new TDeviceGroup;
    group->SetName("Станция");
    config.GroupsList().Add(group);
    const VARTYPE types[] = {VT_R8, VT_I4, VT_BOOL, VT_BSTR, VT_R4};
    for (int d = 0; d < kDevices; ++d) {
        std::unique_ptr<TDevice> device = config.CreateDevice(dtSimulation);
        device->SetName("Устройство " + std::to_string(d));
        device->SetOwner(group);
        for (int g = 0; g < kGroups; ++g) {
            auto* tagGroup = new TGroup;
            tagGroup->SetName("Группа" + std::to_string(g));
            device->Groups().Add(tagGroup);
            for (int t = 0; t < kTagsPerGroup; ++t) {
                auto* tag = new TSimpleTag;
                tag->SetName("Тег" + std::to_string(t));
                tag->SetvType(types[t % 5]);
                tag->SetGroup(tagGroup);
                tag->SetDescription("Параметр " + std::to_string(t) + " группы " + std::to_string(g));
                device->AddTag(tag);
            }
        }
        config.Devices().Add(device.release());
    }
    config.UpdateTagsNames();
}

double BestMs(int runs, const std::function<void()>& job)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = bench::WallSeconds();
        job();
        best = std::min(best, (bench::WallSeconds() - start) * 1000.0);
    }
    return best;
}

// Resident bytes of the process, after freed heap went back to the system.
double ResidentBytes()
{
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

} // namespace

int main()
{
    char folder[] = "/tmp/quarn-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string path = std::string(folder) + "/large.cfx";

    double saveMs = 0;
    {
        TConfiguration config;
        Fill(config);
        saveMs = BestMs(3, [&] { config.SaveConfig(path); });
        if (!config.ErrorMessage().empty())
            return 1;
    }
    const double parseMs = BestMs(3, [&] {
        pugi::xml_document doc;
        doc.load_file(path.c_str());
    });
    double loadMs = 0;
    {
        TConfiguration config;
        loadMs = BestMs(3, [&] { config.LoadConfig(path); });
    }
    const double before = ResidentBytes();
    auto config = std::make_unique<TConfiguration>();
    config->LoadConfig(path);
    const double after = ResidentBytes();
    if (!config->ErrorMessage().empty() || config->Devices().Count() != kDevices + 1)
        return 1;

    bench::Report("config.load_ms_100k", loadMs, "ms");
    bench::Report("config.parse_ms_100k", parseMs, "ms");
    bench::Report("config.save_ms_100k", saveMs, "ms");
    bench::Report("config.bytes_per_tag", (after - before) / kTags, "bytes");
    config.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
