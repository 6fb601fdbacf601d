#pragma once
// The base of the three-phase electricity meters that talk request/answer
// with a one-byte address, open their link with a password and an access
// level, and keep a power profile in their memory.
//
// A meter model describes what it can deliver in a catalogue: request
// blocks, parameters (each read by one block) and parameter groups. The
// catalogue is built once per process and shared by every meter of the
// model; a device binds its user tags to parameters by full name and, at
// every start, makes run-time blocks only for the rows it needs: the
// command rows, the rows of the permanent tags (the hidden values the
// driver needs for its history reads) and the rows its user tags name.
//
// History reads (THistoryOperation) are served one at a time from the
// meter's profile memory; the bookkeeping here takes the device lock for
// every change of the queue.
#include "drivers/electricity/MeterState.h"
#include "engine/Device.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class TModbusTask;

// Recorded on parameters and tags; no behaviour depends on it.
enum TMercuryAccess : uint8_t { maUser = 0, maAdmin = 1 };

// The step of the history read in work.
enum TMercuryHistOperation : uint8_t {
    choNone,  // the next step takes up the first queued read
    choAux,   // the values the read needs are being polled
    choQueue, // the range and the first address are worked out
    choData,  // profile records are requested and decoded
};

constexpr uint16_t kNoSubParam = 0xFFFF;

// One request a meter model can be sent.
struct TMercuryBlockRow {
    uint8_t Cmd = 0;
    uint8_t Param = 0;
    uint16_t SubParam = kNoSubParam; // kNoSubParam: the request has no sub-parameter byte
    bool Energy = false;             // its values are scaled by the transformer ratios
    bool PowerThreshHold = false;    // needs the power-threshold period (SET family)
};

// One value a meter delivers: where it lies in the answer of which block.
struct TMercuryParam {
    std::string GroupName;
    std::string IntName;
    std::string FullName; // GroupName + "." + IntName: what a tag stores
    std::string Description;
    TMercuryAccess AccessLevel = maUser;
    int BlockRow = -1; // index into the catalogue's blocks
    VARTYPE vType = VT_EMPTY;
    uint8_t Index = 0;    // byte position in the answer data
    uint8_t SubIndex = 0; // bit number or field selector, as the decoder defines it
    bool ReadOnly = true;
};

// The immutable dictionary of one meter model.
class TMercuryCatalogue {
public:
    // Appends the caption unless it is there already.
    void AddParamsGroup(const std::string& caption);
    // Returns the row index. SubParam -1: none.
    int AddBlock(uint8_t cmd, uint8_t param, int subParam, bool energy = false, bool powerThreshHold = false);
    // Returns the parameter's index.
    int AddParam(uint8_t index, uint8_t subIndex, const std::string& intName, const std::string& groupName, int blockRow,
                 VARTYPE type, const std::string& description = {}, TMercuryAccess access = maUser, bool readOnly = true);

    // Exact, case-sensitive; nullptr when none.
    const TMercuryParam* FindParam(const std::string& fullName) const;
    // nullptr out of range.
    const TMercuryParam* GetParam(int index) const;
    // The parameters of a group, in table order.
    std::vector<const TMercuryParam*> GetParamsList(const std::string& groupName) const;
    const std::vector<std::string>& ParamsGroups() const { return FGroups; }
    const std::vector<TMercuryBlockRow>& Blocks() const { return FBlocks; }
    int ParamsCount() const { return static_cast<int>(FParams.size()); }

private:
    std::vector<TMercuryBlockRow> FBlocks;
    std::vector<TMercuryParam> FParams;
    std::vector<std::string> FGroups;
    std::unordered_map<std::string, int> FByName;
};

// A run-time request block made for one catalogue row.
class TMercuryBlock : public TBlock {
public:
    static constexpr uint32_t kUnsetPeriod = 0xFFFFFFFF;

    explicit TMercuryBlock(int row, const TMercuryBlockRow& data);
    // Both periods unset: the tags bound to the block lower them.
    void Start() override;

    int Row() const { return FRow; }
    uint8_t Cmd() const { return FCmd; }
    uint8_t Param() const { return FParam; }
    uint16_t SubParam() const { return FSubParam; }
    uint8_t Bytes() const { return FBytes; }
    void SetBytes(uint8_t bytes) { FBytes = bytes; }
    bool Energy() const { return FEnergy; }
    bool PowerThreshHold() const { return FPowerThreshHold; }

private:
    int FRow;
    uint8_t FCmd;
    uint8_t FParam;
    uint16_t FSubParam;
    uint8_t FBytes = 0;
    bool FEnergy;
    bool FPowerThreshHold;
};

// A user tag bound to a parameter by its full name ("intname").
class TMercuryTag : public TSimpleTag {
public:
    TMercuryAccess AccessLevel() const { return FAccessLevel; }
    void SetAccessLevel(TMercuryAccess level) { FAccessLevel = level; }
    TMercuryBlock* Block() const { return FBlock; }
    void SetBlock(TMercuryBlock* block) { FBlock = block; }
    const std::string& IntName() const { return FIntName; }
    void SetIntName(std::string name) { FIntName = std::move(name); }
    const TMercuryParam* Param() const { return FParam; }
    // Also the read-only flag: the parameter's, or true without one.
    void SetParam(const TMercuryParam* param);

    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

private:
    TMercuryAccess FAccessLevel = maUser;
    TMercuryBlock* FBlock = nullptr;
    std::string FIntName;
    const TMercuryParam* FParam = nullptr;
};

// One value of a profile record.
class TMercuryHistoryTag : public THistoryTag {
public:
    uint8_t Index() const { return FIndex; }
    void SetIndex(uint8_t index) { FIndex = index; }
    uint8_t ArrNum() const { return FArrNum; }
    void SetArrNum(uint8_t number) { FArrNum = number; }
    bool Energy() const { return FEnergy; }
    void SetEnergy(bool value) { FEnergy = value; }

private:
    uint8_t FIndex = 0;
    uint8_t FArrNum = 0;
    bool FEnergy = false;
};

class TElectricCounter : public TDevice {
public:
    // The receive limit of these meters; the work buffer holds all of it.
    static constexpr uint32_t kReceiveLimit = 512;

    TElectricCounter();
    // Base tags, then the driver's permanent tags.
    void Init() override;

    // ---- the registry (the model's catalogue) ----
    virtual const TMercuryCatalogue& Catalogue() const = 0;
    const std::vector<std::string>& ParamsGroups() const { return Catalogue().ParamsGroups(); }
    const TMercuryParam* FindParam(const std::string& fullName) const { return Catalogue().FindParam(fullName); }
    const TMercuryParam* GetParam(int index) const { return Catalogue().GetParam(index); }
    std::vector<const TMercuryParam*> GetParamsList(const std::string& group) const
    {
        return Catalogue().GetParamsList(group);
    }

    // The largest answer asked of the meter ("maxinsize").
    uint16_t MaxInSize() const { return FMaxInSize; }
    virtual void SetMaxInSize(uint16_t size) { FMaxInSize = size; }
    // The smaller of the receive limit and MaxInSize.
    uint16_t GetMaxAnswerSize() const;
    // Whole minutes between two times, rounded half to even.
    static int64_t MinutesBetween(TDateTime a, TDateTime b);

    TTagsList& PermanentTags() { return FPermanentTags; }
    const TTagsList& PermanentTags() const { return FPermanentTags; }
    // The run-time block of a catalogue row; nullptr when the run has none.
    TMercuryBlock* BlockOfRow(int row) const;
    bool IsAuxBlock(const TBlock* block) const;
    TMercuryHistOperation HistOperation() const { return FHistOperation; }

    // ---- the link settings ----
    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t ms) { FTryDelay = ms; }
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t count) { FTryCount = count; }
    uint32_t TestPeriod() const { return FTestPeriod; }
    void SetTestPeriod(uint32_t ms) { FTestPeriod = ms; }
    bool AutoCorrectTime() const { return FAutoCorrectTime; }
    void SetAutoCorrectTime(bool value) { FAutoCorrectTime = value; }
    uint8_t HourCorr() const { return FHourCorr; }
    uint8_t MinCorr() const { return FMinCorr; }
    uint8_t SecondCorr() const { return FSecondCorr; }
    void SetCorrectionTime(uint8_t hour, uint8_t minute, uint8_t second);
    // The request the meter is sent next (polling thread; for tests).
    TMeterState State() const { return FState; }

    std::unique_ptr<TTag> CreateTag() const override;
    void Assign(const TDevice& source) override;
    void Start(bool manual) override;
    void Stop() override;
    void SetBlocksFail(TBlock* block, uint16_t quality) override;

protected:
    // One step of the profile read in work, by its stage.
    void ProcessHistory() override;
    // True when every permanent tag holds a value.
    virtual bool PermanentTagsValued() const;
    virtual void EnableAuxBlocks(bool enable, uint8_t arrayIndex) = 0;
    virtual void BindPermanentTags() = 0;
    virtual void CreatePermanentTags() = 0;

    bool CheckReady() override;

    // ---- the link, shared by the meters (ElectricCounterLink.cpp) ----
    // A group under "System".
    TGroup* AddSystemSubGroup(const std::string& name);
    // The statistics tags, "SessionOpened", "Fix", "FixTime", the line's
    // "ID" (of IDType, zero IDZero) and the group "Time Correction".
    void CreateSessionTags(VARTYPE idType, const Variant& idZero);
    // The link settings and the user tags of Source, copied.
    void AssignLink(const TElectricCounter& source);
    // The link settings' attributes, in their stored order after the password.
    void SaveLinkSettings(TXmlNode node) const;
    void LoadLinkSettings(TXmlNode node);
    // The link's start: statistics, state, command tags and flags reset,
    // the poll-once marks of the read blocks settled.
    void StartLink();
    // How the sweep treats a block: never sends it (a link request), never
    // sends it and keeps no period (read only when a history read needs
    // it), or polls it.
    enum class TSweepRole { Link, Idle, Polled };
    // Every read block by its role; the polled ones take Enable. Returns the
    // shortest periods of the polled energy blocks when EnergyUsed
    // (kUnsetPeriod without one).
    std::array<uint32_t, 2> ActivateSweep(bool enable, bool energyUsed,
                                          const std::function<TSweepRole(const TMercuryBlock&)>& roleOf);
    // The session's system tags; a meter handles its own and passes the rest.
    void ProcessSystemTag(TTag& tag) override;
    // A false "Enable" stops a connected meter whenever the step looks at it.
    TEnableOff EnableOffRule() const override { return eoWhileConnected; }
    // The meter takes no writes: every written tag ends at once with E_FAIL.
    void ProcessWrite() override;
    void ProcessAnswer() override;
    void ProcessRead() override;
    // The probe of the other channel is the test request, every test period.
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    std::unique_ptr<TChannelTask> CreateChannelTask() const override;
    void SetSessionOpened(bool value);
    void SetStatus(const std::string& text);
    TModbusTask& MainTask() const;
    TModbusTask& ProbeTask() const;
    // For the fuzz targets, which play every link state.
    void SetState(TMeterState state) { FState = state; }

    // ---- what each meter adds to the link ----
    // Builds the request of Block (the test request on the other channel)
    // and hands the task to the pool.
    virtual void SendRequest(TModbusTask& task, TMercuryBlock& block, int index) = 0;
    // The quality of an answer: 192 taken, 18h without a usable one, 0Ch refused.
    virtual uint16_t JudgeAnswer(TMercuryBlock& block, std::span<const uint8_t> answer) = 0;
    virtual bool ProbeAnswerGood(std::span<const uint8_t> answer) const = 0;
    // Values the block's answer is scaled with are still missing.
    virtual bool BlockWaitsForValues(const TMercuryBlock&) const { return false; }
    // A command of the meter's own started in the poll state (the state changed).
    virtual bool StartOwnCommand() { return false; }
    // The block of a link state other than test and poll.
    virtual TMercuryBlock* StateBlock(TMeterState state) const;
    // Before the read step looks at the state.
    virtual void PrepareRead() {}
    // An auxiliary block's exchange while a history read waits for it: before
    // the outcome is applied (Answered, or the tries spent), and after a failure.
    virtual void AuxBlockOutcome(const TMercuryBlock&, bool) {}
    virtual void AuxBlockFailed(TMercuryBlock&) {}
    // The failed exchange ends the history read in work (ChannelChange: the
    // device asked for the other channel instead of failing the block).
    virtual bool FailEndsHistoryRead(const TMercuryBlock&, uint16_t, bool) const { return true; }
    // A refused request: the meter's error Text of Code; 0Ch.
    uint16_t RefuseRequest(TMercuryBlock& block, uint8_t code, const std::string& text);
    // The status answer (or another answer) to a link request in the
    // current state other than poll; the quality, a bad packet counted.
    uint16_t JudgeLinkAnswer(bool status);

    TMercuryTag* AddPermanentTag(VARTYPE type);
    TMercuryHistoryTag* AddHistoryTag(const std::string& name, const std::string& description, THistoryGroup* group,
                                      uint8_t index, uint8_t arrNum, bool energy, VARTYPE type);
    // Null, and bound to the parameter its IntName names.
    void RebindPermanentTag(TMercuryTag* tag);
    // Switches an auxiliary block only when no user tag shares it.
    void EnableAuxBlock(bool enable, TMercuryBlock* block, std::initializer_list<TTag*> tags);

    // Makes the run's blocks in catalogue order: the rows given, the rows of
    // the permanent tags and those the user tags name; binds the user tags
    // (lowering the blocks' periods to theirs) and the permanent tags.
    void BuildRunBlocks(const std::vector<int>& fixedRows);
    void NoteAuxBlock(TMercuryBlock* block) { FAuxilBlocks.push_back(block); }

    // Hands the block's request (already in the task's send buffer) to the
    // Modbus request pool on the given channel, counting it as sent.
    void QueueToPool(TModbusTask& task, TMercuryBlock& block, int channelIndex, bool writeable);
    // The same request bytes again on the current channel; a secret mark stays with them.
    void Resend(TModbusTask& task, TMercuryBlock& block) { QueueToPool(task, block, CurrChannel(), block.Writeable()); }

    // Answer data (without the address byte) into the work buffer; never
    // more than it holds. Returns the number of bytes copied.
    size_t CopyAnswerData(std::span<const uint8_t> frame, size_t payloadLength);
    const uint8_t* TempBuff() const { return FTempBuff.data(); }
    uint8_t* MutableTempBuff() { return FTempBuff.data(); }

    // ---- history bookkeeping (each takes the device lock) ----
    bool CheckHistOperations();
    // Every queued read ends: no samples, Success false, Ready.
    void FailQueuedHistory();
    void FailHistOperation(bool success);
    void FinishHistOperation();
    // The stages of a profile read; ProcessHistory runs the one in work.
    virtual void HistoryTakeRead() = 0;
    virtual void HistoryAux() = 0;
    virtual void HistoryQueue() = 0;
    virtual void HistoryData() = 0;
    // The range of the first queued read (Operation) from its start, end
    // and count of Periods, up to the Last record: FStartTime, FEndTime and
    // FSortAsc. A range that starts after the last record has nothing to
    // read: the step ends (the operation, Ready, leaves the queue once no
    // tag of it waits) and false comes back.
    bool QueueRange(THistoryOperation& operation, double period, TDateTime last);
    // The history tags still to read for the first queued operation, filled
    // from it when empty; when none belongs to this device the operation
    // fails and nullptr comes back.
    TTagsList* WaitingHistoryTags();

    // The profile read in work.
    TMercuryHistOperation FHistOperation = choNone;
    TDateTime FCurrTime = 0;
    TDateTime FMustBeTime = 0;
    uint32_t FProcessedRows = 0;
    int64_t FCurrentAddr = 0;
    int64_t FReadenBytes = 0;
    TDateTime FStartTime = 0;
    TDateTime FEndTime = 0;
    bool FCorrectArchiveDT = false;
    bool FSortAsc = true;
    uint32_t FMaxRowsCount = 0;
    std::vector<std::string> FTimesList;
    uint32_t FReadCounter = 0;
    TMercuryBlock* FArchiveReadBlock = nullptr;
    TTagsList FOperTags{false};
    TSystemTag* FSessionOpenedTag = nullptr;

    // The link settings.
    uint32_t FTryDelay = 1000;
    uint32_t FTryCount = 3;
    uint32_t FTestPeriod = 20000;
    bool FAutoCorrectTime = false;
    uint8_t FHourCorr = 0;
    uint8_t FMinCorr = 0;
    uint8_t FSecondCorr = 0;

    // The link state.
    TMeterState FState = msTest;
    uint64_t FLastPollTime = 0;
    int FBlockIndex = 0;
    bool FCorrCmdFlag = false;
    bool FWasCorrection = false;
    bool FFixFlag = false;

    // The session's system tags.
    TSystemTag* FFix = nullptr;
    TSystemTag* FFixTime = nullptr;
    TSystemTag* FLineIDTag = nullptr;
    TSystemTag* FCorrSecond = nullptr;
    TSystemTag* FCorrMinute = nullptr;
    TSystemTag* FCorrHour = nullptr;
    TSystemTag* FCorrCmd = nullptr;
    TSystemTag* FCorrState = nullptr;
    TSystemTag* FAutoCorrectTimeTag = nullptr;

    // The link's blocks of this run (owned by ReadBlocks).
    TMercuryBlock* FTestBlock = nullptr;
    TMercuryBlock* FOpenBlock = nullptr;
    TMercuryBlock* FFixBlock = nullptr;
    TMercuryBlock* FCorrectTimeBlock = nullptr;

private:
    void ClearRunBlocks();
    bool LinkExpired(uint64_t now) const { return now - FLastPollTime >= FTestPeriod; }
    // One step of the correction check: true when the correction is due.
    bool AutoCorrectionDue();
    bool BlockDue(TMercuryBlock& block, uint64_t now);
    // The next block of the sweep that is due, or nullptr (end of sweep).
    TMercuryBlock* NextDueBlock(uint64_t now);
    void FinishExchange(TMercuryBlock& block, uint16_t quality, bool errorAnswer);

    std::array<uint8_t, kReceiveLimit> FTempBuff{};
    TTagsList FPermanentTags{true};
    std::vector<TMercuryBlock*> FAuxilBlocks;
    std::vector<TMercuryBlock*> FRowBlocks; // by catalogue row, this run
    uint16_t FMaxInSize = 0;
};

} // namespace quarn
