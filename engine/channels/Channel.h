#pragma once
// A channel: one line to field devices (a serial port, a TCP connection, a
// TCP port devices connect to, an SNMP agent). Devices never touch the line:
// they queue a TChannelTask on the channel's write or read queue and look
// at its answer once the channel has cleared its active flag.
//
// The channel serves one task at a time, write tasks first: it waits until
// Delay ms have passed since it last sent a request or took an answer,
// sends, collects the answer until Interval ms of silence, and gives up once
// Timeout ms have passed since the send without an answer. A lost line
// finishes every queued task without an answer.
//
// The queue locks are held only to pick, check and finish a task, never
// while the line is written or read, so a device queueing a task never waits
// for a slow line. What the exchange needs of the task is copied when it is
// picked; the answer reaches the task only while it is still the same
// hand-over (see TTasksQueue::Complete).
#include "engine/channels/UniqueObject.h"
#include "engine/channels/ChannelSettings.h"
#include "engine/channels/ComPortSettings.h"
#include "engine/channels/TasksQueue.h"
#include "foundation/Locks.h"
#include "foundation/LogsSource.h"
#include "foundation/Xml.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn {

class TChannel;
class TChannelThread;

// Whether the engine runs: channel settings read and written through the
// properties are then the ones in force (current), else the configured ones.
// The channel list's Start and Stop set it; the application may as well.
void SetEngineRunning(bool running);
bool EngineRunning();

// Called when EnableDevices of a running channel is written: the engine
// hands the value to the Enable tag of every device whose main channel it is.
using TEnableDevicesHandler = std::function<void(TChannel& channel, bool enable)>;
void SetEnableDevicesHandler(TEnableDevicesHandler handler);

// Told, on the channel's thread, each time a channel's line comes up or
// goes down (Connected changes): the devices on it have work then.
class IChannelStateListener {
public:
    virtual void ChannelStateChanged(const TChannel& channel) = 0;

protected:
    ~IChannelStateListener() = default;
};
// Once each; a listener removed is never called again once this returns.
void AddChannelStateListener(IChannelStateListener* listener);
void RemoveChannelStateListener(IChannelStateListener* listener);

class TChannel : public TUniqueObject {
public:
    static constexpr int kClosedPause = 1000; // ms between attempts to open the line
    static constexpr int kIdlePause = 1;      // ms between passes with nothing to send

    ~TChannel() override;

    TChannelType ChannelType() const { return FChannelType; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name)
    {
        FName = std::move(name);
        FNameChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    // Counts the renames of every channel, so that an index by name knows
    // when it may be stale.
    static uint64_t NameChanges() { return FNameChanges.load(std::memory_order_acquire); }
    const std::string& Description() const { return FDescription; }
    void SetDescription(std::string text) { FDescription = std::move(text); }
    // The channel gets a channel-settings device visible to OPC.
    bool EnableOPC() const { return FEnableOPC; }
    void SetEnableOPC(bool value) { FEnableOPC = value; }

    // The name with the address, for every log line about the line.
    virtual std::string ShortDescription() const = 0;
    // The address as traffic records show it.
    virtual std::string AddressText() const = 0;
    // The kind's display name.
    virtual std::string ChannelTypeString() const = 0;

    // Settings properties (see SetEngineRunning). Any thread.
    uint32_t Timeout() const;
    void SetTimeout(uint32_t value);
    uint32_t Delay() const;
    void SetDelay(uint32_t value);
    uint32_t Interval() const;
    void SetInterval(uint32_t value);
    bool EnableDevices() const;
    // While the engine runs this also logs the change and hands it to the
    // devices of the channel, on every call; it never counts as a settings change.
    void SetEnableDevices(bool value);

    // The line is usable; devices read it without a lock.
    bool Connected() const { return FConnected.load(std::memory_order_acquire); }
    // When the last request left (set by the kind's SendRequest).
    uint64_t SendTime() const { return FSendTime; }
    // When the last request was sent or the last non-empty answer taken.
    uint64_t LastDataCame() const { return FLastDataCame; }

    TTasksQueue& ReadQueue() { return FReadQueue; }
    TTasksQueue& WriteQueue() { return FWriteQueue; }
    // The channel's log source, between Start and Stop.
    const ILogsSourcePtr& BuffLogSource() const { return FBuffLogSource; }

    // GUID, name, timing, EnableDevices, EnableOPC and description; kinds add their own.
    void Assign(const TUniqueObject& source) override;
    // CloneSelf as a channel.
    std::unique_ptr<TChannel> CloneChannel(bool newUniqueNumber) const;

    // The common attributes; kinds add "type" and their own.
    virtual void LoadSettings(TXmlNode node);
    virtual void SaveSettings(TXmlNode node) const;

    // Engine start: the configured settings come into force, the queues are
    // emptied, the line counts as closed and the log source is registered.
    // Kinds then start their thread.
    virtual void Start();
    // Engine stop: the queues are emptied and the log source removed. Kinds
    // stop their thread first.
    virtual void Stop();
    // Serial and SNMP: the exchange loop of the channel's thread. TCP kinds:
    // one exchange pass.
    virtual void ProcessQueue() = 0;

    // Opens the line when it is not open; returns Connected.
    virtual bool Open() = 0;
    // Finishes every queued task without an answer and forgets the task
    // being served; kinds also close the line and clear Connected, before
    // the tasks end.
    virtual void Close();

    // A traffic record "address;SEND|REC;count;hex" through the channel's
    // log source; nothing for no bytes or without a source. A LogTime of 0
    // means now. Secret bytes are masked.
    void LogTraffic(std::span<const uint8_t> data, TDateTime logTime, bool sent,
                    std::span<const TSecretRange> secrets = {});

protected:
    // The traffic record of what came for the request being served; where
    // it repeats the request, the request's secret bytes are masked there too.
    void LogAnswer(std::span<const uint8_t> answer);

    using TSettingsFactory = std::unique_ptr<TChannelSettings> (*)();

    // What the exchange needs of the task being served, copied when it was
    // picked, and the answer being collected for it.
    struct TExchange {
        TChannelTask* Task = nullptr; // only to finish it through its queue
        uint64_t Submission = 0;
        TTasksQueue* Queue = nullptr;
        std::vector<uint8_t> Request;
        std::vector<TSecretRange> Secrets;
        uint32_t MaxRecSize = 0;
        std::vector<uint8_t> Answer;
    };

    enum TLineReady {
        lrReady,   // send
        lrRefused, // the task cannot go out this way: finish it without an answer
        lrFailed,  // the line failed: close it
    };

    // Makes the three settings objects with CreateSettings.
    TChannel(TChannelType type, TSettingsFactory createSettings);

    // Forget anything received before a request goes out.
    virtual void ClearInput() = 0;
    // Logs and sends the request; sets SendTime when it has left. False
    // when the line failed.
    virtual bool SendRequest(const TExchange& exchange) = 0;
    // Collects the answer into Answer (replacing it; empty when nothing
    // came yet). False when the line failed.
    virtual bool ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer) = 0;
    // Readies the line for the exchange.
    virtual TLineReady PrepareLine(const TExchange& exchange) = 0;
    // The address for traffic records, on the serving thread: kinds whose
    // address is a setting read it from LoopSettings, never waiting for a setter.
    virtual std::string TrafficAddress() const { return AddressText(); }
    // The same where the kind keeps it made, so that a traffic record
    // copies nothing; nullptr where it is made on each call.
    virtual const std::string* KeptTrafficAddress() const { return nullptr; }
    // A settings change was noticed; runs under the settings lock.
    virtual void SettingsChanged() {}
    // A request could not be sent; the line is closed.
    virtual void SendFailed() { Close(); }
    // Under the queue locks: the task was picked (a kind copies what else it needs).
    virtual void TaskPicked(TChannelTask& /*task*/) {}
    // Under the task's queue lock, before its active flag clears.
    virtual void TaskAnswered(TChannelTask& /*task*/) {}
    // SendRequest also waits for the reply (SNMP): a request that went out
    // ends its exchange at once.
    virtual bool AnswerComesWithRequest() const { return false; }
    // A task was queued or a setting written, on the caller's thread: a
    // kind whose thread sleeps until there is work wakes it here.
    virtual void WorkArrived() {}

    // One pass of the serial and SNMP loop; returns the pause that follows.
    virtual int LoopPass();
    // LoopPass; an error that escapes it closes the line and is logged, and
    // the loop pauses as for a closed line.
    int GuardedPass();
    // The loop of the channel's thread until the thread is told to stop;
    // then the line is closed.
    void RunLoop();
    void StartThread();
    void StopThread();

    enum TSettingsCheck {
        scSame,      // no change, or the lock was busy and the check waits for the next pass
        scChanged,   // a change the open line can take
        scReconnect, // a change that needs the line opened again
    };
    // The steps of a pass. CheckSettings notices a run-time change without
    // ever waiting for the settings lock; a change is logged and taken over.
    TSettingsCheck CheckSettings();
    // Picks, sends, collects and finishes tasks; returns the pause that follows.
    int ExchangePass();
    // The channel's part of Close.
    void EmptyQueues();
    // When the exchange needs its next pass by the clock (the delay before
    // a send, the time-out of an answer); 0 when only a new task can move it.
    uint64_t ExchangeDue();

    // Listeners hear of every change.
    void SetConnected(bool value);
    void SetSendTime(uint64_t tick) { FSendTime = tick; }
    bool Awaiting() const { return FAwaiting; }
    // An answer is awaited within its time-out and no setting was written
    // since the last pass. On the channel's own thread.
    bool AwaitingUndisturbed() const;
    TChannelThread* Thread() const { return FThread.get(); }

    // The settings the properties read and write, under the settings lock.
    template <class TSettings, class TRead>
    auto ReadSetting(TRead read) const
    {
        auto lock = LockCritSection(FSettingsLock);
        return read(static_cast<const TSettings&>(PropertySettings()));
    }
    template <class TSettings, class TWrite>
    void WriteSetting(TWrite write)
    {
        {
            auto lock = LockCritSection(FSettingsLock);
            write(static_cast<TSettings&>(PropertySettings()));
            FSettingsWrites.fetch_add(1, std::memory_order_release);
        }
        WorkArrived();
    }
    // The configured settings, for the kinds' constructor defaults.
    template <class TSettings>
    TSettings& ConfigSettings()
    {
        return static_cast<TSettings&>(*FConfigSettings);
    }
    // The settings the loop acts on: those it noticed last. Only on the
    // channel's own thread (and in Start).
    template <class TSettings>
    const TSettings& LoopSettings() const
    {
        return static_cast<const TSettings&>(*FPrevSettings);
    }

private:
    TChannelSettings& PropertySettings() const;
    void TakeExchange(TTasksQueue& queue, TChannelTask& task);
    // Under the exchange's queue lock: false (and the exchange forgotten)
    // when its device has given the task up.
    bool ExchangeStillWanted();
    void ForgetExchange();
    // Hands the answer to the task being served, if it is still the same
    // hand-over; a refused task gets no answer and SendTime 1.
    void CompleteExchange();
    void RefuseExchange();
    void MarkSent(uint64_t tick);

    TChannelType FChannelType;
    std::string FDescription;
    ILogsSourcePtr FBuffLogSource;
    std::string FName;
    static inline std::atomic<uint64_t> FNameChanges{0};
    uint64_t FSendTime = 0;
    uint64_t FLastDataCame = 0;
    std::atomic<bool> FConnected{false};
    // The flags side by side, not each in a word of its own: a gateway has
    // a channel per device.
    bool FEnableOPC = true;
    bool FAwaiting = false;
    TTasksQueue FReadQueue;
    TTasksQueue FWriteQueue;
    TExchange FExchange;
    std::unique_ptr<TChannelSettings> FConfigSettings;
    std::unique_ptr<TChannelSettings> FCurrSettings;
    std::unique_ptr<TChannelSettings> FPrevSettings;
    mutable TCriticalSection FSettingsLock;
    // Counts the writes through the properties; a pass compares the
    // settings only after one, not on every pass.
    std::atomic<uint64_t> FSettingsWrites{0};
    uint64_t FSettingsWritesSeen = 0; // the loop's own
    std::unique_ptr<TChannelThread> FThread;
};

} // namespace quarn
