#pragma once
// The service device: a built-in device without a channel that watches one
// service of the machine, shows whether it runs, and starts, stops or
// restarts it when a client writes true to "Run", "Stop" or "Restart".
//
// The state is queried on the polling thread at most once per Period. A
// command runs on a short-lived thread of its own, so that the polling
// thread never waits for a service to change state; while it runs, the
// status query is skipped and a further command is refused with E_FAIL. The
// command's waits for a pending state are bounded (kPendingWaitLimit), and
// destroying the device ends a running command at its next wait.
#include "engine/Device.h"
#include "platform/ServiceControl.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarn {

class TServiceDevice : public TDevice {
public:
    static constexpr uint32_t kDefaultPeriod = 60000;     // ms between status queries
    static constexpr uint64_t kPendingWaitLimit = 60000; // ms a command waits for a pending state to end
    static constexpr int kPendingPollPause = 50;         // ms between queries while pending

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
    // A command thread is running.
    bool CommandRunning() const { return FCommandRunning.load(std::memory_order_acquire); }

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
    // Takes writes, runs at most one command per pass (Run, then Stop,
    // then Restart), else queries the status when it is due.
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
    enum TCommand { cmdStart = 1, cmdStop = 2, cmdRestart = 3 };

    void CreateServiceTags(TGroup* group);
    bool WriteRequested(TSimpleTag* tag);
    void TakeCommand(TCommand command, TSimpleTag* tag);
    void QueryStatus();
    // The command thread's work.
    void RunCommand(TCommand command, IServiceControl& control, std::string serviceName);
    // Queries until the service is in no pending state; false with Error.
    bool WaitNotPending(IServiceControl& control, const std::string& serviceName, TServiceStatus& status,
                        std::string& error);

    std::string FServiceName;
    uint32_t FPeriod = kDefaultPeriod;
    std::atomic<uint64_t> FLastPollTime{0};

    // Held by a running command for its whole run; the status query only tries it.
    std::mutex FCriticalSection;
    std::thread FCommandThread;
    std::atomic<bool> FCommandRunning{false};
    std::mutex FWaitLock;
    std::condition_variable FWaitSignal;
    bool FDestroying = false; // under FWaitLock

    TSimpleTag* FServiceNameTag = nullptr;
    TSimpleTag* FServiceStateTag = nullptr;
    TSimpleTag* FServiceRunTag = nullptr;
    TSimpleTag* FServiceStopTag = nullptr;
    TSimpleTag* FServiceRestartTag = nullptr;
    TSimpleTag* FErrorTag = nullptr;
    TSimpleTag* FCmdErrorTag = nullptr;
};

} // namespace quarn
