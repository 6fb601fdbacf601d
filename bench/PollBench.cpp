// CPU time of one polling pass: over 1,000 idle field devices of 100 tags
// each, and over 10 simulation devices of 10,000 tags each (nothing written,
// and, as the worst pass, every tag reporting after "Poll").
#include "bench/BenchReport.h"
#include "engine/DevicesList.h"
#include "engine/DevicesPoller.h"
#include "engine/SimulationDevice.h"
#include "platform/Clock.h"

#include <memory>
#include <string>

namespace {

using namespace quarn;

// A field device with nothing to do this pass: ready, its one block not
// yet due, no write pending. It has the statistics tags a field driver has.
class TIdleDevice : public TDevice {
public:
    void Init() override
    {
        TDevice::Init();
        CreateStatisticsTags();
        auto* group = new TGroup;
        group->SetName("Values");
        Groups().Add(group);
        auto* block = new TBlock;
        ReadBlocks().Add(block);
        for (int i = 0; i < 100; ++i) {
            auto* tag = new TSimpleTag;
            tag->SetName("Tag" + std::to_string(i));
            tag->SetGroup(group);
            AddTag(tag);
            block->Tags().Add(tag);
        }
    }
    std::string GetDeviceTypeString() const override { return "idle"; }
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TSimpleTag>(); }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TIdleDevice>(); }

protected:
    bool CheckReady() override { return true; }
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    void ProcessWrite() override {}
    void ProcessRead() override
    {
        TBlock* block = ReadBlocks().GetItem(0);
        if (TickCount64() - block->LastPollTime() >= block->GetPeriod(CurrChannel()))
            block->SetLastPollTime(TickCount64()); // would send; the bench's clock never lets it
    }
};

// Milliseconds of CPU per pass, after a few passes that settle the tags.
double MeasurePass(TDevicesList& devices)
{
    TDevicesPoller poller(devices);
    for (int i = 0; i < 3; ++i)
        poller.Pass();
    constexpr int kPasses = 200;
    const double start = bench::ProcessCpuSeconds();
    for (int i = 0; i < kPasses; ++i)
        poller.Pass();
    return (bench::ProcessCpuSeconds() - start) * 1000.0 / kPasses;
}

void ReportIdle()
{
    TDevicesList devices(true);
    for (int i = 0; i < 1000; ++i) {
        auto device = MakeDevice<TIdleDevice>();
        device->SetName("Device" + std::to_string(i));
        devices.Add(device.release());
    }
    devices.UpdateTagsNames();
    devices.Start(false);
    for (TDevice* device : devices)
        device->ReadBlocks().GetItem(0)->SetLastPollTime(TickCount64());
    bench::Report("poll.pass_ms_1000_idle", MeasurePass(devices), "ms");
    devices.Stop();
}

void ReportSimulation()
{
    TDevicesList devices(true);
    for (int d = 0; d < 10; ++d) {
        auto device = MakeDevice<TSimulationDevice>();
        device->SetName("Sim" + std::to_string(d));
        auto* group = new TGroup;
        group->SetName("Values");
        device->Groups().Add(group);
        for (int i = 0; i < 10000; ++i) {
            auto* tag = new TSimpleTag;
            tag->SetName("Tag" + std::to_string(i));
            tag->SetvType(i % 2 ? VT_R8 : VT_I4);
            tag->SetGroup(group);
            device->AddTag(tag);
        }
        devices.Add(device.release());
    }
    devices.UpdateTagsNames();
    devices.Start(false);
    bench::Report("poll.pass_ms_sim_100k", MeasurePass(devices), "ms");
    // The worst pass: "Poll" on every device, so that every tag reports.
    TDevicesPoller poller(devices);
    constexpr int kPolls = 20;
    double seconds = 0;
    for (int i = 0; i < kPolls; ++i) {
        for (TDevice* device : devices)
            device->SetPoll(true);
        const double start = bench::ProcessCpuSeconds();
        poller.Pass();
        seconds += bench::ProcessCpuSeconds() - start;
        poller.Pass(); // "Poll" falls back to false
    }
    bench::Report("poll.pass_ms_sim_100k_all_report", seconds * 1000.0 / kPolls, "ms");
    devices.Stop();
}

} // namespace

int main()
{
    // A clock that stands still: no period passes while the figures are taken.
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    ReportIdle();
    ReportSimulation();
    return 0;
}
