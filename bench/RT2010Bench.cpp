// The RT-2010 regulator's parameter table: how long one device takes to
// build it (about 700 rows and their blocks) and how much heap a device
// without user tags holds (configurations hold many regulators).
#include "bench/BenchReport.h"
#include "drivers/field/rt2010/RT2010Device.h"

#include <malloc.h>
#include <memory>
#include <vector>

using namespace quarn;

int main()
{
    MakeDevice<TRT2010Device>(); // first-use costs of the process stay out of the figures

    constexpr int kDevices = 200;
    std::vector<std::unique_ptr<TRT2010Device>> devices;
    devices.reserve(kDevices);
    const size_t before = mallinfo2().uordblks;
    const double start = bench::WallSeconds();
    for (int i = 0; i < kDevices; ++i)
        devices.push_back(MakeDevice<TRT2010Device>());
    const double seconds = bench::WallSeconds() - start;
    const size_t after = mallinfo2().uordblks;
    bench::Report("rt2010.params_per_device", devices.front()->Params().Count(), "rows");
    bench::Report("rt2010.table_build_ms", seconds * 1000.0 / kDevices, "ms");
    bench::Report("rt2010.bytes_per_device", static_cast<double>(after - before) / kDevices, "bytes");
    return 0;
}
