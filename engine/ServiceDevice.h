#pragma once
// The service device: a built-in device without a channel that watches one
// service of the machine, shows whether it runs, and starts, stops or
// restarts it when a client writes true to "Run", "Stop" or "Restart".
//
// The manager is asked only on the device's own worker (TServiceWorker):
// a status query at most once per Period, a command when a client asks. The
// polling thread hands the worker its jobs and reads their last results, so
// a slow or hung service manager never stalls polling. While a command is
// queued or runs, no status query is made and a further command is refused
// with E_FAIL.
#include "engine/Device.h"
#include "engine/ServiceWorker.h"

#include <atomic>
#include <memory>

namespace quarn {

class TServiceDevice : public TDevice {
public:
    static constexpr uint32_t kDefaultPeriod = 60000;     // ms between status queries
    static constexpr uint64_t kPendingWaitLimit = TServiceWorker::kPendingWaitLimit;

    TServiceDevice();
    ~TServiceDevice() override;

    // The base system tags without the channel tags; the group "Service"
    // with "Name", "State", "Run", "Stop", "Restart", "Error", "CmdError".
    void Init() override;

    const std::string& ServiceName() const { return FServiceName; }
    void SetServiceName(std::string name) { FServiceName = std::move(name); }
    uint32_t Period() const { return FPeriod; }
    void SetPeriod(uint32_t period) { FPeriod = period; }
    // Tick of the last status query; 0 queries at the next pass.
    uint64_t LastPollTime() const { return FLastPollTime.load(std::memory_order_acquire); }
    // A command is queued or runs on the worker.
    bool CommandRunning() const { return FWorker->CommandBusy(); }
    // The worker has no job queued or running (its results may still wait
    // for the next pass).
    bool WorkerIdle() const { return FWorker->Idle(); }

    std::string GetDeviceTypeString() const override { return "Управление службой Windows"; }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TServiceDevice>(); }
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;

    bool IsChannelUsable() override { return true; }
    void SetChannelConnected(int, bool) override {}

    // "State" keeps its value and quality; the other tags are reset.
    void Start(bool manual) override;
    // Takes writes and the worker's finished results, hands the worker at
    // most one command per pass (Run, then Stop, then Restart), else a
    // status query when one is due.
    void ProcessQueue() override;

protected:
    bool CheckReady() override { return true; }
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    void ProcessWrite() override {}
    void ProcessRead() override {}
    // A true "Poll" also makes the next pass query the status.
    void ProcessPollCommand() override;
    // A tag's write value falls back to false and it leaves WriteTags.
    void SetWriteResult(TTag* tag, HRESULT result) override;

private:
    using TCommand = TServiceWorker::TCommand;

    void CreateServiceTags(TGroup* group);
    bool WriteRequested(TSimpleTag* tag);
    void TakeCommand(TCommand command, TSimpleTag* tag);
    void TakeResults();
    void ApplyStatus(const TServiceStatus& status);
    void QueryStatus();

    std::string FServiceName;
    uint32_t FPeriod = kDefaultPeriod;
    std::atomic<uint64_t> FLastPollTime{0};
    std::unique_ptr<TServiceWorker> FWorker = std::make_unique<TServiceWorker>();

    TSimpleTag* FServiceNameTag = nullptr;
    TSimpleTag* FServiceStateTag = nullptr;
    TSimpleTag* FServiceRunTag = nullptr;
    TSimpleTag* FServiceStopTag = nullptr;
    TSimpleTag* FServiceRestartTag = nullptr;
    TSimpleTag* FErrorTag = nullptr;
    TSimpleTag* FCmdErrorTag = nullptr;
};

} // namespace quarn
