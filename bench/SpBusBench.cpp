// A site of 100 СПТ961 мод 1М/2М flow computers (the largest SPBus
// catalogue) with 10 tags each, loaded from a configuration file and
// started: the time to build the catalogue once, the time to make one more
// device once it is built, and the resident memory each device costs.
#include "bench/BenchReport.h"
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "drivers/spbus/SpBusModels.h"
#include "engine/Configuration.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace quarn;

constexpr int kDevices = 100;
constexpr int kConstructRuns = 1000;

void WriteSite(const std::string& path)
{
    // Plain, double and element rows of the system channel and the pipes.
    const char* tags[] = {
        "type=\"8\" channel=\"0\" param=\"60\" pindex=\"-1\"",  "type=\"8\" channel=\"0\" param=\"61\" pindex=\"-1\"",
        "type=\"5\" channel=\"1\" param=\"156\" pindex=\"-1\"", "type=\"5\" channel=\"1\" param=\"154\" pindex=\"-1\"",
        "type=\"5\" channel=\"2\" param=\"157\" pindex=\"-1\"", "type=\"5\" channel=\"2\" param=\"160\" pindex=\"-1\"",
        "type=\"5\" channel=\"1\" param=\"125\" pindex=\"3\"",  "type=\"5\" channel=\"3\" param=\"32\" pindex=\"1\"",
        "type=\"8\" channel=\"0\" param=\"99\" pindex=\"1\"",   "type=\"5\" channel=\"1\" param=\"340\" pindex=\"-1\"",
    };
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?><root><channels><channel type=\"ethernet\" name=\"Сеть\" host=\"127.0.0.1\" "
           "port=\"4001\"/></channels><groups/><devices>";
    for (int d = 0; d < kDevices; ++d) {
        out << "<device type=\"spt961_1m\" name=\"Узел " << d << "\" channel=\"Сеть\" id=\"" << (d % 250 + 1)
            << "\" selfid=\"0\"><groups><group name=\"G\" parent=\"\"/></groups><tags>";
        for (int t = 0; t < 10; ++t)
            out << "<tag name=\"Тег" << t << "\" group=\"G\" " << tags[t] << "/>";
        out << "</tags></device>";
    }
    out << "</devices></root>";
}

} // namespace

int main()
{
    RegisterSpBusDriver();
    double catalogueMs = 1e30;
    for (int i = 0; i < 5; ++i) {
        const double start = bench::WallSeconds();
        const TSpBusDictionary dictionary = BuildSpBusDictionary(SPT961_1MCatalogue());
        catalogueMs = std::min(catalogueMs, (bench::WallSeconds() - start) * 1000.0);
        if (dictionary.Params().size() != 114)
            return 1;
    }

    // The shared dictionary is built by the first device; the rest reuse it.
    TSPT961_1M first;
    const double constructStart = bench::WallSeconds();
    for (int i = 0; i < kConstructRuns; ++i) {
        TSPT961_1M device;
        if (&device.Dictionary() != &first.Dictionary())
            return 1;
    }
    const double constructMs = (bench::WallSeconds() - constructStart) * 1000.0 / kConstructRuns;

    char folder[] = "/tmp/quarn-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string path = std::string(folder) + "/site.cfx";
    WriteSite(path);
    const double before = bench::ResidentBytes();
    auto config = std::make_unique<TConfiguration>();
    config->LoadConfig(path);
    config->StartDevices(false);
    const double after = bench::ResidentBytes();
    if (!config->ErrorMessage().empty() || config->Devices().Count() != kDevices + 1 ||
        config->Devices().GetDevice(1)->Tags().Count() != 10)
        return 1;
    config->StopDevices();
    config.reset();
    std::filesystem::remove_all(folder);

    bench::Report("spbus.catalogue_ms", catalogueMs, "ms");
    bench::Report("spbus.construct_ms_per_device", constructMs, "ms");
    bench::Report("spbus.kb_per_device", (after - before) / kDevices / 1024.0, "KB");
    return 0;
}
