// CPU time of one polling pass over 500 Modbus TCP devices with nothing due:
// each on a line of its own that is up, one block of 30 registers read
// every second, the clock standing still after the first answer would have
// come. Most passes of a gateway look like this one.
#include "bench/BenchReport.h"
#include "bench/ModbusBenchDevices.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/DevicesList.h"
#include "engine/DevicesPoller.h"
#include "platform/Clock.h"

#include <string>

namespace {

using namespace quarn;

constexpr int kDevices = 500;
constexpr int kRegisters = 30;
constexpr int kPasses = 500;

} // namespace

int main()
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    RegisterModbusDriver();
    TChannelsList channels(true);
    TDevicesList devices(true);
    bench::AddModbusDevices(channels, devices, kDevices, kRegisters);
    devices.Start(false);
    // Read a moment ago: no block is due while the clock stands still.
    for (TDevice* device : devices)
        for (TBlock* block : device->ReadBlocks())
            block->SetLastPollTime(TickCount64());
    TDevicesPoller poller(devices);
    for (int i = 0; i < 3; ++i)
        poller.Pass();
    const double start = bench::ProcessCpuSeconds();
    for (int i = 0; i < kPasses; ++i)
        poller.Pass();
    const double seconds = bench::ProcessCpuSeconds() - start;
    bench::Report("poll.pass_ms_500_idle_modbus", seconds * 1000.0 / kPasses, "ms");
    bench::Report("poll.pass_ns_per_idle_modbus_device", seconds * 1e9 / kPasses / kDevices, "ns");
    devices.Stop();
    return 0;
}
