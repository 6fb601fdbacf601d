// CPU time the polling thread spends on a Modbus TCP device per read: 500
// devices, each on a line of its own that is up, one block of 30 registers
// read every second, every register changing at every read. Lines without
// sockets answer every request as the pass that queued it ends; passes come
// every 10 ms of a clock moved by hand. No publishing: the request, the
// answer and its registers, the counters and the passes in between.
#include "bench/BenchReport.h"
#include "bench/ModbusBenchDevices.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/DevicesList.h"
#include "engine/DevicesPoller.h"
#include "engine/channels/EthernetChannel.h"
#include "platform/Clock.h"
#include "platform/opc/OpcConstants.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace quarn;

constexpr int kDevices = 500;
constexpr int kRegisters = 30;
constexpr int kSeconds = 100;
constexpr int kPassMs = 10;

// A line that answers what is queued when told to.
class TAnsweringChannel : public bench::TUpEthernetChannel {
public:
    void AnswerQueued(uint16_t second, uint16_t device)
    {
        for (;;) {
            TChannelTask* task = nullptr;
            {
                const auto lock = ReadQueue().Lock();
                if (ReadQueue().Count() == 0)
                    return;
                task = ReadQueue().GetItem(0);
                ReadQueue().Delete(0);
            }
            Answer(*task, second, device);
        }
    }

private:
    static void Answer(TChannelTask& task, uint16_t second, uint16_t device)
    {
        const auto request = task.SendBuff();
        // MBAP (transaction id echoed), unit, function, byte count, registers.
        std::vector<uint8_t> answer = {request[0], request[1], 0, 0, 0, 3 + 2 * kRegisters, request[6], 3,
                                       2 * kRegisters};
        for (int r = 0; r < kRegisters; ++r) {
            const auto value = static_cast<uint16_t>(second * 7 + device * 31 + r * 131);
            answer.push_back(static_cast<uint8_t>(value >> 8));
            answer.push_back(static_cast<uint8_t>(value));
        }
        task.SetSendTime(TickCount64());
        task.SetRecBuff(answer.data(), static_cast<uint32_t>(answer.size()));
        task.SetActive(false);
    }
};

} // namespace

int main()
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    RegisterModbusDriver();
    TChannelsList channels(true);
    TDevicesList devices(true);
    const std::vector<TAnsweringChannel*> lines =
        bench::AddModbusDevices<TAnsweringChannel>(channels, devices, kDevices, kRegisters);
    devices.Start(false);
    TDevicesPoller poller(devices);
    const auto run = [&](int seconds) {
        for (int s = 0; s < seconds; ++s) {
            for (int pass = 0; pass < 1000 / kPassMs; ++pass) {
                poller.Pass();
                for (int d = 0; d < kDevices; ++d)
                    lines[d]->AnswerQueued(static_cast<uint16_t>(clock.TickCount64() / 1000), static_cast<uint16_t>(d));
                clock.Advance(kPassMs);
            }
        }
    };
    run(2);
    const uint64_t steps = poller.Steps();
    const double start = bench::ProcessCpuSeconds();
    run(kSeconds);
    const double seconds = bench::ProcessCpuSeconds() - start;
    bench::Report("poll.read_us_per_modbus_device", seconds * 1e6 / kSeconds / kDevices, "us");
    bench::Report("poll.steps_per_modbus_read", static_cast<double>(poller.Steps() - steps) / kSeconds / kDevices,
                  "steps");
    // Every read answered and taken: the figures are of reads, not of failures.
    TDevice* lastDevice = nullptr;
    for (TDevice* device : devices)
        lastDevice = device;
    const TTag* last = lastDevice->Tags().GetItem(kRegisters - 1);
    if (last->Quality() != OPC_QUALITY_GOOD) {
        std::fprintf(stderr, "bench_modbus_cycle: the last register's quality is %u, not good\n", last->Quality());
        return 1;
    }
    devices.Stop();
    return 0;
}
