#pragma once
// The base of every driver and built-in device, and the driver contract.
//
// A device owns its tags (user, system, history, block tags), its groups,
// its read and write blocks, its serial settings per channel and, between
// Start and Stop, its two channel tasks: the request task (Task) and the
// probe task of the channel that is not current (CheckTask). It refers to a
// main channel (index 0) and an optional reserve channel (index 1), to the
// pending write tasks of OPC and MQTT clients and to their pending history
// reads; it never owns those.
//
// Making a device: construct it, then call Init once (MakeDevice does both).
// Init makes the system tags and then calls CreateHistoryTags; a driver that
// needs more (statistics tags, its own tags) overrides Init and calls the
// base first. Constructors set only fields (kind, permissions, defaults).
//
// The polling thread runs, for every device in list order on every pass,
// ProcessSystemTags and then ProcessQueue, and reports the packet counters
// the queue moved (ReportMovedCounters). The base ProcessQueue calls the
// steps of the driver contract in this fixed order:
//
//   1. LogConnectionChange   (base) one log line per edge of "Connected"
//   2. CheckReady            false ends the step
//   3. CheckReserveChannel   probe of the channel that is not current
//   4. TakeWriteTask         (base) the first pending write task's tags
//                            move into WriteTags
//   5. ProcessAnswer         evaluate the request task once it is inactive
//   6.                       the request task still active: the step ends
//   7. ProcessChannelSwitch  (base) switch between main and reserve
//   8. ProcessWrite          turn WriteTags into a request
//   9.                       a request went out: the step ends
//  10. ProcessRead           queue the next due read
//  11. ProcessHistory        only when still nothing went out
//
// So at most one request per device is in flight, a write goes before a
// read, and history is read only when nothing else is due. Before Start
// (and after Stop) ProcessQueue does nothing, so Task() and CheckTask() are
// never null inside the steps.
//
// What every step may and may not do:
// - It runs on the polling thread and must never wait: no sleeping, no
//   waiting for a line or a lock held by a channel thread. Queue a request
//   (QueueTask, or the Modbus request pool) and look at it on a later pass.
// - It leaves a queued task alone while the task is Active (the channel owns
//   its buffers then); it gives one up with Withdraw(). A pending request is
//   told by the task's Data (the block it serves): set when the request is
//   queued, cleared once its answer has been evaluated. The base clears Data
//   of a task it withdraws (a cancelled write, a lost line, a failed step).
// - It raises nothing in normal work: protocol faults set qualities, count
//   in the statistics and write one log line (LogMessage). An error that
//   escapes anyway is contained by the polling loop: the device's pending
//   requests fail, its tags go bad and it rests for a while.
// - It finishes every write task and history operation it receives:
//   SetWriteResult per tag (every result is E_FAIL until set), history
//   operations Ready with Success false where it cannot serve them.
// - It takes the device lock (TDeviceLockGuard) only around its history work
//   and, through CheckChannelReady, when the line is unusable; never around
//   anything that waits.
//
// Requests from other threads (AddWriteTask, AddHistoryOperation) are made
// under the device lock; the requester then waits, outside the lock, for
// Ready. A device that is not started, or whose polling thread has ended,
// finishes them at once with E_FAIL.
//
// Threads: the steps, ProcessQueue, ProcessSystemTags and the helpers for
// drivers run on the polling thread only. Init, Start and Stop run on the
// thread that starts and stops the engine while no polling thread runs;
// Assign, LoadSettings, SaveSettings and the CSV calls run while the engine
// is stopped (on the main thread or a configuration worker). Only the
// requests, the OPC reference counts, ChangeChannel, the write values of
// tags and the readers marked "any thread" may be used while polling runs.
#include "engine/Block.h"
#include "engine/DeviceType.h"
#include "engine/Group.h"
#include "engine/HistoryOperation.h"
#include "engine/SimpleTag.h"
#include "engine/TagsList.h"
#include "engine/WriteTask.h"
#include "engine/channels/ChannelTask.h"
#include "engine/channels/ComPortSettings.h"
#include "foundation/Xml.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TChannel;
class TChannelsList;

enum TDevicePermision : uint8_t {
    ENABLE_IMPEXP = 0,        // CSV export and import offered
    ENABLE_EDIT_DEVICE = 1,   // the device dialog may edit it
    ENABLE_ADD_TAGSGROUP = 2, // tag groups may be added
    DISABLE_SAVE_DEVICE = 3,  // never stored
    HIDDEN_DEVICE = 4,        // not shown and not counted
    ENABLE_POLL_SWITCH = 5,
    CHANGE_TAGS_GROUP_SETTINGS = 6,
};

class TDevicePermisions {
public:
    TDevicePermisions() = default;
    TDevicePermisions(std::initializer_list<TDevicePermision> members)
    {
        for (TDevicePermision member : members)
            Include(member);
    }
    bool Has(TDevicePermision member) const { return (FBits >> member) & 1u; }
    void Include(TDevicePermision member) { FBits |= 1u << member; }
    void Exclude(TDevicePermision member) { FBits &= ~(1u << member); }
    friend bool operator==(const TDevicePermisions&, const TDevicePermisions&) = default;

private:
    uint32_t FBits = 0;
};

// How a device moves between its main and its reserve channel.
enum TChannelSwitch : uint8_t {
    csManual = 0,   // only on request
    csAuto = 1,     // on request; drivers also request it when the line is lost
    csAutoBack = 2, // as csAuto, and back to the main channel as soon as it answers
};

// When switching the "Enable" system tag off stops a device (the driver's
// rule); while it is off no request goes out in any case.
enum TEnableOff : uint8_t {
    eoNever,                   // it only gates the requests
    eoWrittenWhileConnected,   // a written false stops a connected device
    eoWhileConnected,          // a false the system-tag step sees stops a connected device
    eoEveryPassWhileConnected, // the same, looked at on every pass, and pending writes fail
    eoOncePerSpell,            // turning false stops it, connected or not; writes fail on every pass while off
};

// Which statistics and command tags a field driver adds after the base
// system tags, and how "Enable" and "ID" are described.
struct TStatisticsTags {
    bool Enable = true;
    bool ID = true;
    std::string EnableDescription = "Флаг разрешающий опрос устройства";
    std::string IDDescription = "Сетевой номер устройства";
    // The type of "ID" follows the device's address (a byte or a word).
    VARTYPE IDType = VT_UI1;
};

// The polling loop's side of TDevice::Wake: the device at Slot has work.
class IDeviceWaker {
public:
    virtual void WakeDevice(uint32_t slot) = 0;

protected:
    ~IDeviceWaker() = default;
};

class TDevice : private ITaskListener {
public:
    static constexpr uint32_t kDefaultMaxReceiveSize = 32768;
    static constexpr int kMainChannel = 0;
    static constexpr int kReserveChannel = 1;
    // The value of a tag's OPC reference count in a manual start: every tag
    // counts as referenced.
    static constexpr int32_t kManualReferences = 1 << 30;
    // How long a device rests after an error escaped one of its steps.
    static constexpr uint64_t kStepFaultPause = 5000;

    // Of NextStepTime: the next regular pass of the polling thread.
    static constexpr uint64_t kNextPass = 0;
    // Of NextStepTime: only an event brings work.
    static constexpr uint64_t kNoStepDue = UINT64_MAX;

    TDevice();
    virtual ~TDevice();
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    // The second step of construction, called once by whoever made the
    // device: the base system tags, then CreateHistoryTags.
    virtual void Init();

    // ---- identity ----
    TDeviceType DeviceType() const { return FKind; }
    // The stored "type" string; Exception "Неизвестный тип устройства"
    // for a kind that is never stored.
    std::string StoredTypeString() const;
    const TDevicePermisions& Permissions() const { return FPermissions; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    const std::string& Description() const { return FDescription; }
    void SetDescription(std::string text) { FDescription = std::move(text); }
    // The device's group in the configuration tree; nullptr at the root.
    TDeviceGroup* Owner() const { return FOwner; }
    void SetOwner(TDeviceGroup* owner) { FOwner = owner; }
    // The owner group's full name, ".", the name; the name alone at the root.
    std::string FullName() const;
    // The kind's display name.
    virtual std::string GetDeviceTypeString() const = 0;
    // The device's address as the main window shows it; empty in the base.
    virtual std::string GetIDString() const { return {}; }
    // "откл." when polling is off, else "есть" or "нет" by Connected.
    std::string ConnectionString() const;
    // The name of the channel at index 0, 1 or CurrChannel; empty when none.
    std::string GetChannelName(int index) const;
    std::string Channel1Name() const { return GetChannelName(kMainChannel); }
    std::string Channel2Name() const { return GetChannelName(kReserveChannel); }
    std::string ActiveChannelName() const { return GetChannelName(CurrChannel()); }

    bool EnableExport() const { return FPermissions.Has(ENABLE_IMPEXP); }
    bool EnableImport() const { return FPermissions.Has(ENABLE_IMPEXP); }
    bool EnableEdit() const { return FPermissions.Has(ENABLE_EDIT_DEVICE); }
    bool EnableAddTagsGroup() const { return FPermissions.Has(ENABLE_ADD_TAGSGROUP); }
    bool DisableSaveSettings() const { return FPermissions.Has(DISABLE_SAVE_DEVICE); }
    bool Hidden() const { return FPermissions.Has(HIDDEN_DEVICE); }
    bool EnableSwitchPoll() const { return FPermissions.Has(ENABLE_POLL_SWITCH); }
    bool EnableChangeTagsGroupSettings() const { return FPermissions.Has(CHANGE_TAGS_GROUP_SETTINGS); }

    // ---- settings ----
    // The largest answer accepted; copied into both channel tasks at Start.
    uint32_t MaxReceiveSize() const { return FMaxReceiveSize; }
    // Read the written values back after a write ("writepoll").
    bool PollAfterWrite() const { return FPollAfterWrite; }
    void SetPollAfterWrite(bool value) { FPollAfterWrite = value; }
    // Not connected only when every block is bad with 24 or 8 (true), or as
    // soon as one is (false) ("alltagsbad").
    bool AllTagsBad() const { return FAllTagsBad; }
    void SetAllTagsBad(bool value) { FAllTagsBad = value; }
    // The device is enabled ("enable").
    bool EnablePoll() const { return FEnablePoll; }
    void SetEnablePoll(bool value) { FEnablePoll = value; }
    TChannelSwitch ChanelSwitch() const { return FChanelSwitch; }
    void SetChanelSwitch(TChannelSwitch mode) { FChanelSwitch = mode; }
    // EnablePoll, and the main channel's EnableDevices when one is bound.
    bool IsPollEnabled() const;

    // ---- tags, groups, blocks ----
    TTagsList& Tags() { return FTags; }
    const TTagsList& Tags() const { return FTags; }
    TTagsList& SystemTags() { return FSystemTags; }
    const TTagsList& SystemTags() const { return FSystemTags; }
    TTagsList& HistoryTags() { return FHistoryTags; }
    const TTagsList& HistoryTags() const { return FHistoryTags; }
    // For the drivers' history reads (not owning).
    TTagsList& ReadHistoryTags() { return FReadHistoryTags; }
    // Tags that show blocks, in the blocks group (owning).
    TTagsList& BlocksTags() { return FBlocksTags; }
    const TTagsList& BlocksTags() const { return FBlocksTags; }
    // The tags taken from the current write task (not owning). Polling thread.
    TTagsList& WriteTags() { return FWriteTags; }
    // The user tag groups and the history groups (owning).
    TGroupList& Groups() { return FGroups; }
    const TGroupList& Groups() const { return FGroups; }
    // The "System" group and, when a driver made one, the blocks group.
    TGroupList& SystemGroups() { return FSystemGroups; }
    TGroup* SystemGroup() const { return FSystemGroup; }
    TGroup* BlocksGroup() const { return FBlocksGroup; }
    TBlocksList& ReadBlocks() { return FReadBlocks; }
    const TBlocksList& ReadBlocks() const { return FReadBlocks; }
    TBlocksList& WriteBlocks() { return FWriteBlocks; }

    // A new tag of the driver's tag class.
    virtual std::unique_ptr<TTag> CreateTag() const = 0;
    // Drivers that plan blocks from their tags plan again.
    virtual void AddTag(TTag* tag) { FTags.Add(tag); }
    // Removes the tag from the user tags and frees it.
    void RemoveTag(TTag* tag) { FTags.Remove(tag); }
    // The same for many user tags at once.
    void RemoveTags(const std::vector<TTag*>& tags) { FTags.RemoveTags(tags); }
    // Appends to WriteTags. Polling thread, or the main window's manual
    // write under the device lock; drivers may refuse the tag.
    virtual void AddWriteTag(TTag* tag) { FWriteTags.Add(tag); }

    // Empties Tags, then adds every user tag of a visible group that, when
    // Group is given, is Group or lies below it.
    void GetTagsByGroup(const TGroup* group, TTagsList& tags) const;
    int GetTagsCountByGroup(const TGroup* group) const;
    // Group and every group below it leave Groups (freed) with their tags
    // (history tags for a history group, else user tags).
    void RemoveGroup(TGroup* group);
    void RemoveAllGroups();
    // The block tags and the blocks group go (freed).
    void RemoveBlocksGroup();
    // Deletes every block without tags / every temporary block of Blocks.
    static void RemoveEmptyBlocks(TBlocksList& blocks);
    static void RemoveTemporaryBlocks(TBlocksList& blocks);

    // User + system + block tags.
    int AllTagsCount() const { return FTags.Count() + FSystemTags.Count() + FBlocksTags.Count(); }
    // User tags that are not system tags and whose group is visible.
    int UserTagsCount() const;
    // System and user tags bound to a broker that IsBroker accepts.
    int MQTTTagsCount(const std::function<bool(const TGUID&)>& isBroker) const;
    // Pending write tasks; any thread.
    int WriteTasksCount() const { return FWriteTasksCount.load(std::memory_order_acquire); }

    // Every system, user and history tag gets the full name device "."
    // group "." name and is re-keyed in its list. Block tags are the driver's.
    virtual void UpdateTagsNames();
    // Appends the system, block, user and history tags, in that order (the
    // order fixes the OPC item handles).
    virtual void UpdateGlobalTagsList(TTagsList& global);

    // The OPC server references and releases a tag of this device; the
    // count never drops below 0. Drivers read it without a lock.
    virtual void AddItemFromOPC(TTag& tag) { tag.AddReference(); }
    virtual void RemoveItemFromOPC(TTag& tag) { tag.ReleaseReference(); }

    // The system tags; nullptr when the device has none of that name.
    TSystemTag* PollTag() const { return FPollTag; }
    TSystemTag* ConnectedTag() const { return FConnectedTag; }
    TSystemTag* MainConnectedTag() const { return FMainConnectedTag; }
    TSystemTag* ResConnectedTag() const { return FResConnectedTag; }
    TSystemTag* DescTag() const { return FDescTag; }
    TSystemTag* ChannNumTag() const { return FChannNumTag; }
    TSystemTag* EnableTag() const { return FEnableTag; }
    TSystemTag* ResetTag() const { return FResetTag; }
    TSystemTag* IDTag() const { return FIDTag; }
    // Write: the "Poll" tag's write value (true forces one full poll at the
    // next system-tag step). Read: its value.
    bool Poll() const;
    void SetPoll(bool value);
    // The Boolean value of the "Connected" tag.
    virtual bool GetConnected() const;
    bool Connected() const { return GetConnected(); }

    // ---- copying and storing (while the engine is stopped) ----
    // Name, description, owner, PollAfterWrite, AllTagsBad, EnablePoll,
    // ChanelSwitch, the channel binding, the groups, and the system tags'
    // settings by position. Drivers add their settings, tags and blocks.
    virtual void Assign(const TDevice& source);
    // A new device of the same class with the same settings (CloneAs).
    virtual std::unique_ptr<TDevice> CloneSelf() const = 0;
    // Every visible group of Source copied, with its place in the tree;
    // this device's groups and their tags go first.
    virtual void AssignGroups(const TDevice& source);
    // Both channels, their GUIDs, the use-channel flags and serial settings.
    virtual void AssignChannelBinding(const TDevice& source);
    // The device element. Drivers add their attributes and children after.
    virtual void SaveSettings(TXmlNode node) const;
    virtual void LoadSettings(TXmlNode node);
    // Nothing in the base; devices with ENABLE_IMPEXP override them.
    virtual void ExportToCSV(const std::string& fileName);
    virtual void ImportFromCSV(const std::string& fileName);
    // All user groups with their tags, the blocks group with its tags, all
    // read and write blocks.
    virtual void ClearSettings();

    // ---- channel binding ----
    // The channels that bindings by GUID look in (the configuration's).
    const TChannelsList* ChannelsList() const { return FChannelsList; }
    void SetChannelsList(const TChannelsList* channels) { FChannelsList = channels; }
    // The channel at index 0 or 1; nullptr when none.
    TChannel* GetChannel(int index) const;
    const TGUID& GetChannelsGuid(int index) const;
    // Binds the channel and stores its GUID; nullptr unbinds and stores a
    // new random GUID, so that a later AssignChannels finds nothing.
    void SetChannel(int index, TChannel* channel);
    // Both indexes bound again by their GUIDs in ChannelsList.
    virtual void AssignChannels();
    // The stored channel name of an index that named no channel of the
    // configuration (one of a kind this build cannot make, or one that
    // failed to read): written back by SaveSettings while the index stays
    // unbound, so that the file keeps the binding. SetChannel forgets it.
    const std::string& UnboundChannelName(int index) const;
    // Use the serial channel's own port settings for this index.
    bool GetChannelUse(int index) const;
    void SetChannelUse(int index, bool value);
    // The device's own serial settings of an index.
    TComPortSettings& ConnSett(int index);
    // The serial settings a request over this index goes out with: nullptr
    // without a channel, for a channel that left ChannelsList (unbound then)
    // and for a channel that is not serial; the device's own settings, or
    // the channel's when GetChannelUse.
    const TComPortSettings* GetConnSettings(int index);
    // 0 main, 1 reserve. Any thread.
    int CurrChannel() const { return FCurrChannel.load(std::memory_order_acquire); }
    // A switch is requested; any thread may set it (a request wakes the device).
    bool ChangeChannel() const { return FChangeChannel.load(std::memory_order_acquire); }
    void SetChangeChannel(bool value)
    {
        FChangeChannel.store(value, std::memory_order_release);
        if (value)
            Wake();
    }
    // The last known state of a channel for this device.
    bool ChannelConnected(int index) const;
    // A main channel is bound and it, or a bound reserve channel, is
    // connected; sets ChannelWasConnected when so.
    virtual bool IsChannelUsable();
    // The state of a channel for this device and its "MainConnected" or
    // "ResConnected" tag.
    virtual void SetChannelConnected(int index, bool value);

    // ---- requests from other threads (take the device lock themselves) ----
    // Both wake the device.
    void AddWriteTask(TDeviceWriteTask* task);
    void AddHistoryOperation(THistoryOperation* operation);

    // ---- the engine's calls ----
    // Engine start (Manual: every user tag counts as referenced by OPC).
    // Drivers call the base first, then add their own work.
    virtual void Start(bool manual);
    // Engine stop: pending write tasks and history reads fail, the write
    // state is cleared and both channel tasks are freed.
    virtual void Stop();
    // One polling step (see the top of this file).
    virtual void ProcessQueue();
    // The system-tag step: ProcessSystemTag for each system tag touched
    // since the last step (all of them after SystemTagTouched); an error of
    // one tag is logged and the next one follows. Most passes it does nothing.
    virtual void ProcessSystemTags();
    // The next system-tag step goes through every system tag (any thread).
    // Both this and SystemTagPending wake the device.
    void SystemTagTouched()
    {
        FAllSystemTagsDue.store(true, std::memory_order_release);
        FSystemTagsTouched.store(true, std::memory_order_release);
        Wake();
    }
    // The value, write value or poll flag of the system tag at Index in
    // SystemTags was set (any thread): the next step goes through it.
    void SystemTagPending(int index)
    {
        if (index >= 0 && index < kPendingBits)
            FPendingSystemTags.fetch_or(uint64_t{1} << index, std::memory_order_acq_rel);
        else
            FAllSystemTagsDue.store(true, std::memory_order_release);
        FSystemTagsTouched.store(true, std::memory_order_release);
        Wake();
    }
    // Some system tag waits for the system-tag step.
    bool SystemTagsPending() const { return FSystemTagsTouched.load(std::memory_order_acquire); }

    // ---- for the polling loop ----
    // An error escaped a step of this device: pending requests fail, tags
    // go bad, the device rests for kStepFaultPause. Drivers that keep
    // write or archive state of their own (blocks enabled for a write, a
    // history read under way) extend it to drop that state too.
    virtual void StepFailed();
    // The system-tag marks as the step's queue is about to begin.
    struct TSystemTagsMark {
        uint64_t Pending = 0;
        bool Touched = false;
    };
    TSystemTagsMark SystemTagsMark() const
    {
        return {FPendingSystemTags.load(std::memory_order_acquire), FSystemTagsTouched.load(std::memory_order_acquire)};
    }
    // After the queue: the packet counters it moved are reported in this
    // step, not in one more step of the device's. Anything else touched
    // waits for the next step's ProcessSystemTags, as it always does.
    void ReportMovedCounters(const TSystemTagsMark& before);
    // The device is resting after a failed step at tick Now, until RestUntil.
    bool Resting(uint64_t now) const { return now < FRestUntil; }
    uint64_t RestUntil() const { return FRestUntil; }
    // When this device needs its next step, asked after each step at Now:
    // a tick, kNextPass (the next regular pass: what a device that keeps no
    // time of its own gets) or kNoStepDue. An event (Wake) brings a step
    // earlier in any case, so a device that answers with a tick or with
    // kNoStepDue must be woken by everything else that gives it work.
    virtual uint64_t NextStepTime(uint64_t now);
    // Any thread: the device has work (an answer came, a write or history
    // request, a command, its line came or went); the next pass steps it.
    // Not from the device's own step, where NextStepTime sees the work.
    void Wake();
    // Who Wake tells, and the device's slot there; nullptr for nobody. Once
    // this returns with nullptr, no Wake is still calling the old waker.
    void SetWaker(IDeviceWaker* waker, uint32_t slot);
    // The polling thread marks the device it steps (nullptr after the step).
    static void SetSteppedDevice(const TDevice* device);
    // The polling thread has ended: pending requests fail, and new ones
    // fail at once until the next Start.
    void RefuseRequests();

    // A failed block waits its try delay from now with the given quality;
    // with nullptr every read block fails.
    virtual void SetBlocksFail(TBlock* block, uint16_t quality);

protected:
    // ---- the driver contract (polling thread) ----
    // The device may work this pass. The common form is CheckChannelReady.
    virtual bool CheckReady() = 0;
    // Probe of the channel that is not current, with CheckTask
    // (DeviceProbe.cpp): the guard, the judgement of an answer in hand and
    // the time gates are the base's; a driver gives the hooks below.
    // Devices without a reserve channel override it with nothing.
    virtual void CheckReserveChannel();
    // Evaluate the request task once the channel has finished it (inactive;
    // RecSize 0 is a time-out or a lost line).
    virtual void ProcessAnswer() = 0;
    // Queue the next write request for WriteTags.
    virtual void ProcessWrite() = 0;
    // Queue the next due read request.
    virtual void ProcessRead() = 0;
    // Serve HistOperations under the device lock. The base finishes every
    // pending operation with Success false: it has no archive.
    virtual void ProcessHistory();
    // Devices with archives make their history groups and tags (Init).
    virtual void CreateHistoryTags() {}
    // The write-task intake; the device lock is taken only when a task is pending.
    virtual void TakeWriteTask();
    // "Poll", "ChangeChannel", "Reset", "Enable" and "ID"; every other tag
    // reports its current value.
    virtual void ProcessSystemTag(TTag& tag);
    virtual void ProcessPollCommand();

    // ---- probe hooks (the base's CheckReserveChannel asks them) ----
    // What the other channel is probed with: a block, the least time
    // between probes and, after a failed probe, the least time before the
    // next one. No block: no probe.
    struct TProbeChoice {
        TBlock* Block = nullptr;
        uint64_t Period = 0;
        uint64_t RetryDelay = 0;
    };
    // How the answer to a probe counts: the channel answers, it failed, or
    // the answer decides nothing (the channel's state stays).
    enum TProbeVerdict : uint8_t { pvAnswered, pvFailed, pvUndecided };
    // The device has something to probe with (by default: read blocks).
    virtual bool CanProbe() const { return FReadBlocks.Count() > 0; }
    // False (most drivers): with "Enable" off the probe task forgets an
    // answer in hand unjudged. True: "Enable" is tested only before a new
    // probe goes out.
    virtual bool ProbeJudgedWhileDisabled() const { return false; }
    // False (most drivers): a bound channel that is down is not probed.
    virtual bool ProbesLineDown() const { return false; }
    virtual TProbeChoice ChooseProbe(int) { return {}; }
    virtual TProbeVerdict JudgeProbeAnswer(TChannelTask&, int) { return pvFailed; }
    // Queues Block's probe on Probe over the channel of Other; false when
    // nothing went out and the probe time must stay.
    virtual bool SendProbe(TChannelTask&, TBlock&, int) { return false; }

    // ---- the "Enable" switch (DeviceEnable.cpp) ----
    virtual TEnableOff EnableOffRule() const { return eoNever; }
    // What stopping does to the driver's blocks and tags (the base marks
    // both channels not connected after it). The common form: the regular
    // read blocks and every user tag uncertain and due at once, the tags'
    // fail values reported, "Connected" false.
    virtual void DisablePolling();
    // "Enable" was false when the system-tag step last looked at it.
    bool PollingOff() const { return FPollingOff; }
    // The class of both channel tasks (drivers may use a subclass).
    virtual std::unique_ptr<TChannelTask> CreateChannelTask() const;
    // The result of one tag (or, with nullptr, of every entry) of the
    // current write task; nothing while no task is pending.
    virtual void SetWriteResult(TTag* tag, HRESULT result);

    // ---- helpers for drivers ----
    void SetDeviceType(TDeviceKindId kind) { FKind = kind; }
    TDevicePermisions& MutablePermissions() { return FPermissions; }
    void SetMaxReceiveSize(uint32_t size) { FMaxReceiveSize = size; }
    // A driver's blocks group, made in SystemGroups (RemoveBlocksGroup frees it).
    void SetBlocksGroup(TGroup* group) { FBlocksGroup = group; }
    // Between Start and Stop; nullptr otherwise.
    TChannelTask* Task() const { return FTask.get(); }
    TChannelTask* CheckTask() const { return FCheckTask.get(); }
    // Queues a filled task on the channel of Index (write queue when the
    // task is Writeable); false, leaving it inactive, without a channel.
    bool QueueTask(TChannelTask& task, int index);
    // Queues Task, holding Block's request, on the channel of Index (the
    // write queue for a write block), counted as sent; inactive again when
    // the channel is missing.
    void QueueRequest(TChannelTask& task, TBlock& block, int index);
    // The block of the finished exchange on the request task, taken off it;
    // nullptr while none has finished or with "Enable" off.
    TBlock* TakeAnswerBlock();
    // Pending history reads; touch them only under the device lock.
    THistoryOperationsList& HistOperations() { return FHistOperations; }
    // Every pending history read ends: removed, Success false unless
    // Success is given, Ready.
    void FinishHistoryOperations(bool success = false);
    // The result of every tag of Block in the current write task.
    void SetBlockWriteResult(TBlock* block, HRESULT result);
    // Every tag of Block that belongs to the current write task takes its
    // write value as its value.
    void ApplyWrittenValues(TBlock* block);
    // The request task forgets a temporary block, temporary blocks are
    // deleted, WriteTags is emptied.
    void ClearWriteState();
    // Every pending write task ends with E_FAIL for all its entries.
    void FailWriteTasks();
    // For CheckReady when the line is unusable: pending history reads and
    // write tasks fail, "Connected" false, both channels not connected,
    // the write state cleared, both channel tasks withdrawn.
    void ResetConnection();
    // A write block is temporary or enabled.
    bool HasWriteBlocks() const;
    // The common ready check: true when the line is usable; else, once per
    // loss, blocks and user tags go to quality 8 (tags report it), then
    // ResetConnection under the device lock.
    bool CheckChannelReady();
    // A request for Block failed with Quality. The loss of the line
    // (IsLineLoss) hands over to the other line when it can
    // (HandOverLostLine); otherwise the block fails (SetBlocksFail).
    void FailRequest(TBlock* block, uint16_t quality);
    // The current line is lost: it is marked not connected and, when the
    // mode allows and a channel is still marked connected (the other one,
    // found answering by its probe), a switch is requested: true.
    bool HandOverLostLine();
    // The "Connected" tag's value.
    void SetConnectedTag(bool value);
    // Every tag of Block takes Quality, but one still without a value is
    // uncertain instead of good; with nullptr every user tag takes Quality.
    void SetBlockTagsQuality(uint16_t quality, TBlock* block);
    // The fail value rule and a change report for each tag of Tags.
    static void ReportTags(TTagsList& tags);
    // "Устройство: %s, %s" (full name, Text) to the application log.
    void LogMessage(const std::string& text) const;
    // "Ошибка в устройстве \"%s\": %s" to the application log; returns it.
    std::string LogError(const std::string& text) const;
    // A copy (CreateTag, Assign) of every user tag of Source whose group is
    // visible, owned by this device and appended in its group of the same
    // full name; a tag whose group this device lacks is left out.
    void CopyUserTags(const TDevice& source);
    // The "tags" element: one "tag" child per user tag of a visible group,
    // one progress step each.
    void SaveUserTags(TXmlNode node) const;
    // Each "tag" child of the "tags" element becomes a user tag (CreateTag)
    // in the group its "group" attribute names; one of a missing group is
    // skipped. One progress step per tag.
    void LoadUserTags(TXmlNode node);
    // Every user and system tag reports once more at its next change test.
    void SetPollFlags();

    // ---- system tags ----
    // A system tag in the System group: quality 192, Initial as value,
    // write value and old value; ReadOnly unless Writable.
    TSystemTag* AddSystemTag(const std::string& name, VARTYPE type, const Variant& initial, bool writable,
                             const std::string& description);
    // Removes (frees) the system tag of that name and forgets the reference.
    void RemoveSystemTag(const std::string& name);
    // Removes "MainConnected", "ResConnected", "CurrChannel" and
    // "ChangeChannel" (devices without channels).
    void RemoveChannelSystemTags();
    // "SentPackets", "ReceivedPackets", "BadPackets", "GoodPackets",
    // "Reset" and, as chosen, "Enable" and "ID", after the base tags.
    void CreateStatisticsTags(const TStatisticsTags& choice = {});
    // A command tag's value, old value and write value at once.
    static void SetCommandTagValue(TSystemTag* tag, const Variant& value);
    // The write value of a command or setting system tag in the tag's type.
    // One that cannot be converted (or none) is refused for good: the write
    // value falls back to the tag's value, so later passes find nothing to
    // do, and the error is raised for the system-tag step's one log line.
    static Variant TakeSystemTagWrite(TTag& tag);
    // A written system tag, once: false when nothing new was written; else
    // the value takes the write value (TakeSystemTagWrite) and Written holds
    // it. The caller reports it.
    static bool TakeWrittenValue(TTag& tag, Variant& written);
    // A written setting: the value takes the write value and reports it
    // (true). Allowed may refuse it: the write value falls back to the
    // value (false); an error it raises refuses it too and goes on to the
    // system-tag step's log line.
    static bool AcceptSettingWrite(TTag& tag, const std::function<bool(const Variant&)>& allowed = {});
    // A written command acts once: the value takes the write value and
    // reports false, so the tag falls back. True when the command is true.
    static bool AcceptCommandWrite(TTag& tag);
    // The "Enable" tag's value; true for a device without one.
    bool EnableTagValue() const;
    // The packet counters and their tags.
    void CountSentPacket();
    void CountReceivedPacket();
    void CountBadPacket();
    void CountGoodPacket();
    void ResetStatistics();
    uint32_t SentPackets() const { return FSentPackets; }
    uint32_t ReceivedPackets() const { return FReceivedPackets; }
    uint32_t BadPackets() const { return FBadPackets; }
    uint32_t GoodPackets() const { return FGoodPackets; }

    // ---- channel switch ----
    void LogConnectionChange();
    void ProcessChannelSwitch();
    // To the other index when a channel is bound there.
    void SwitchChannel();
    bool ChannelWasConnected() const { return FChannelWasConnected; }
    void SetChannelWasConnected(bool value) { FChannelWasConnected = value; }
    // Tick of the last probe of the other channel, and whether it failed.
    uint64_t SecondChannelTime() const { return FSecondChannelTime; }
    void SetSecondChannelTime(uint64_t tick) { FSecondChannelTime = tick; }
    bool SecondChannelFail() const { return FSecondChannelFail; }
    void SetSecondChannelFail(bool value) { FSecondChannelFail = value; }

    // The device takes requests from other threads (Start .. Stop).
    bool AcceptsRequests() const { return FAcceptRequests; }

    // A new device of class T, made in two steps, with this one's settings.
    template <class T>
    std::unique_ptr<TDevice> CloneAs() const;

private:
    // "Enable" taken as written, and the device stopped by EnableOffRule.
    void ProcessEnableTag(TTag& tag);
    // The rule fails pending writes while "Enable" is off.
    bool EnableOffFailsWrites() const;
    // Its channel tasks tell it when a hand-over ends.
    void TaskFinished(uint64_t) override { Wake(); }
    void UpdateNames(TTagsList& tags);
    void SetStatisticsTag(TSystemTag* tag, uint32_t value);
    // ProcessSystemTag of the system tag at Index, an error logged.
    void ProcessSystemTagAt(int index);
    // The first pending write task as the polling thread last saw it.
    void NoteFirstWriteTask();
    // Removes the first write task and makes it Ready, with E_FAIL for
    // every entry when FailAll, else with its results as they are.
    void FinishFirstWriteTask(bool failAll);
    void WithdrawTask(TChannelTask* task);
    // The bound channel of Index, dropped when it left ChannelsList.
    TChannel* CheckedChannel(int index);
    // The settings GetConnSettings gives for a bound serial channel; false
    // for none or another kind.
    bool ReadConnSettings(int index, TComPortSettings& settings) const;

    // What only a serial channel, or a channel named but not found, needs:
    // made when first set, so that the many devices on TCP channels do
    // without its few hundred bytes.
    struct TChannelExtras {
        std::string UnboundChannelName[2];
        // The device's own serial attributes as read while its main channel
        // is unbound by name: only the channel could tell whether they apply.
        std::vector<std::pair<std::string, std::string>> UnboundSerialAttributes;
        TComPortSettings ConnSett[2];
        TComPortSettings ChannelConnSett[2]; // a serial channel's settings, for GetConnSettings
    };
    TChannelExtras& Extras();
    // This device's, or an empty one that nothing changes.
    const TChannelExtras& ExtrasOrNone() const;

    // Small fields share words wherever the order allows: a gateway keeps
    // a device per line, by the ten thousand.
    TDevicePermisions FPermissions;
    uint32_t FMaxReceiveSize = kDefaultMaxReceiveSize;
    TDeviceKindId FKind = dtNone;
    TDeviceGroup* FOwner = nullptr;
    std::string FName;
    std::string FDescription;

    TTagsList FTags{true};
    TTagsList FSystemTags{true};
    TTagsList FHistoryTags{true};
    TTagsList FReadHistoryTags{false};
    TTagsList FBlocksTags{true};
    TTagsList FWriteTags{false};
    THistoryOperationsList FHistOperations{false};

    TSystemTag* FConnectedTag = nullptr;
    TSystemTag* FMainConnectedTag = nullptr;
    TSystemTag* FResConnectedTag = nullptr;
    TSystemTag* FPollTag = nullptr;
    TSystemTag* FDescTag = nullptr;
    TSystemTag* FChannNumTag = nullptr;
    TSystemTag* FChangeChannelTag = nullptr;
    TSystemTag* FEnableTag = nullptr;
    TSystemTag* FResetTag = nullptr;
    TSystemTag* FIDTag = nullptr;
    TSystemTag* FSentPacketsTag = nullptr;
    TSystemTag* FReceivedPacketsTag = nullptr;
    TSystemTag* FBadPacketsTag = nullptr;
    TSystemTag* FGoodPacketsTag = nullptr;

    bool FPollAfterWrite = false;
    bool FUseChannelSettings[2] = {true, true};
    std::atomic<int> FCurrChannel{kMainChannel};
    std::unique_ptr<TChannelExtras> FExtras;
    TGUID FChannelsGuid[2];
    TChannel* FChannels[2] = {nullptr, nullptr};
    // What CheckedChannel last found in the channels list, and at which of its changes.
    struct TChannelCheck {
        const TChannelsList* List = nullptr;
        uint64_t Changes = 0;
        const TChannel* Channel = nullptr;
        TGUID Guid;
    };
    TChannelCheck FChannelChecks[2];
    bool FConnected[2] = {false, false};
    bool FChannelWasConnected = true;
    bool FOldConnected = false;
    TChannelSwitch FChanelSwitch = csManual;
    std::atomic<bool> FChangeChannel{false};
    // The system-tag step's marks, kept here so that the step reads no tag
    // that nobody touched: one bit per system tag, or all of them.
    static constexpr int kPendingBits = 64;
    std::atomic<bool> FSystemTagsTouched{true};
    std::atomic<bool> FAllSystemTagsDue{true};
    std::atomic<uint64_t> FPendingSystemTags{0};
    const TChannelsList* FChannelsList = nullptr;

    TGroup* FSystemGroup = nullptr;
    TGroupList FSystemGroups{true};
    TGroup* FBlocksGroup = nullptr;
    TBlocksList FReadBlocks{true};
    TBlocksList FWriteBlocks{true};
    TGroupList FGroups{true};

    std::unique_ptr<TChannelTask> FTask;
    std::unique_ptr<TChannelTask> FCheckTask;
    uint64_t FSecondChannelTime = 0;
    bool FSecondChannelFail = false;
    bool FPollingOff = false;
    bool FAllTagsBad = false;
    bool FEnablePoll = true;

    // Pending write tasks in arrival order, under the device lock; the count
    // lets the intake see without the lock that there is nothing to take.
    std::atomic<int> FWriteTasksCount{0};
    std::vector<TDeviceWriteTask*> FWriteTasks;
    TDeviceWriteTask* FFirstWriteTask = nullptr; // polling thread's view
    uint64_t FRestUntil = 0;
    std::atomic<IDeviceWaker*> FWaker{nullptr};
    std::atomic<uint32_t> FWakeSlot{0};
    std::atomic<int> FWaking{0}; // Wake calls under way

    uint32_t FSentPackets = 0;
    uint32_t FReceivedPackets = 0;
    uint32_t FBadPackets = 0;
    uint32_t FGoodPackets = 0;
    // Last: a driver's own small fields continue in its word.
    bool FAcceptRequests = false; // under the device lock
};

// Makes a device of class T in both steps.
template <class T, class... TArgs>
std::unique_ptr<T> MakeDevice(TArgs&&... args)
{
    auto device = std::make_unique<T>(std::forward<TArgs>(args)...);
    device->Init();
    return device;
}

template <class T>
std::unique_ptr<TDevice> TDevice::CloneAs() const
{
    std::unique_ptr<T> clone = MakeDevice<T>();
    clone->Assign(*this);
    return clone;
}

} // namespace quarn
