// A site of 100 ПСЧ-4ТМ.05МН meters (the largest SET-family dictionary) with
// 20 user tags each, loaded from a configuration file and started: the time
// to build the model's rows once, the time to make one more device once
// they are built, and the resident memory each device costs loaded and
// started.
#include "bench/BenchReport.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/electricity/SetCounter.h"
#include "drivers/electricity/SetFamilyCatalogue.h"
#include "engine/Configuration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace quarn;

// Builds the shared tables of one meter model, times further devices that reuse them, then writes
// a temporary site file from the same catalogue, loads it and starts it, sampling resident memory
// between the steps. The tables come first so that their one-time cost is not charged to the
// devices. A failed check returns 1 before a figure is reported.
constexpr int kDevices = 100;
constexpr int kTags = 20;
constexpr int kConstructRuns = 200;

// Works in a single pass, so the ampersand of an inserted entity is not escaped again. UTF-8 text
// passes through byte by byte, since no byte of a multi-byte character equals a quote or an
// ampersand.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

void WriteSite(const std::string& path, const TMercuryCatalogue& catalogue)
{
    // Parameters spread over the dictionary: values, energies, journals.
    std::vector<const TMercuryParam*> params;
    // Rounds down, so the last index, 19 * step, stays inside the catalogue: 710 rows would give
    // step 35 and indexes 0 to 665.
    const int step = catalogue.ParamsCount() / kTags;
    for (int t = 0; t < kTags; ++t)
        params.push_back(catalogue.GetParam(t * step));
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?><root><channels><channel type=\"ethernet\" name=\"Сеть\" host=\"127.0.0.1\" "
           "port=\"4001\"/></channels><groups/><devices>";
    for (int d = 0; d < kDevices; ++d) {
        out << "<device type=\"psch4tm05mn\" name=\"Счетчик " << d << "\" channel=\"Сеть\" id=\"" << (d % 250 + 1)
            << "\"><groups><group name=\"G\" parent=\"\"/></groups><tags>";
        for (int t = 0; t < kTags; ++t)
            out << "<tag name=\"Тег" << t << "\" group=\"G\" type=\"" << params[static_cast<size_t>(t)]->vType
                << "\" intname=\"" << Escaped(params[static_cast<size_t>(t)]->FullName) << "\"/>";
        out << "</tags></device>";
    }
    out << "</devices></root>";
}

} // namespace

int main()
{
    RegisterElectricityDrivers();
    const double tablesStart = bench::WallSeconds();
    const TSetFamilyTables& tables = SetFamilyTables(dtPSCh405MN);
    const double tablesMs = (bench::WallSeconds() - tablesStart) * 1000.0;
    if (tables.Catalogue.Blocks().size() != 3378)
        return 1;

    const double constructStart = bench::WallSeconds();
    for (int i = 0; i < kConstructRuns; ++i) {
        // The device is destroyed at the end of each pass, so the time per device includes its
        // destructor.
        std::unique_ptr<TSetCounter> device = CreateSetCounter(dtPSCh405MN);
        if (&device->Catalogue() != &tables.Catalogue)
            return 1; // the rows must be shared, never built per device
    }
    const double constructMs = (bench::WallSeconds() - constructStart) * 1000.0 / kConstructRuns;

    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/quarn-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string path = std::string(folder) + "/site.cfx";
    WriteSite(path, tables.Catalogue);
    const double before = bench::ResidentBytes();
    auto config = std::make_unique<TConfiguration>();
    config->LoadConfig(path);
    const double loaded = bench::ResidentBytes();
    config->StartDevices(false);
    const double started = bench::ResidentBytes();
    // The list must hold one device more than the file names, and the tag count is checked on the
    // device at index 1.
    if (!config->ErrorMessage().empty() || config->Devices().Count() != kDevices + 1 ||
        config->Devices().GetDevice(1)->Tags().Count() != kTags)
        return 1;
    config->StopDevices();
    // Loading and starting must not have replaced the tables timed above.
    if (&SetFamilyTables(dtPSCh405MN) != &tables)
        return 1;
    config.reset();
    std::filesystem::remove_all(folder);

    bench::Report("set.tables_ms_model30", tablesMs, "ms");
    bench::Report("set.construct_ms_per_device", constructMs, "ms");
    // Growth of 20,480,000 bytes over the 100 devices would give 200 KB each.
    bench::Report("set.kb_per_device_loaded", (loaded - before) / kDevices / 1024.0, "KB");
    bench::Report("set.kb_per_device_started", (started - loaded) / kDevices / 1024.0, "KB");
    return 0;
}
