#pragma once
// The Mercury 230 three-phase meter ("mercury230"): the link (test, open
// with level and password, commands), the read step over the blocks its
// tags need, automatic clock correction, load switching, the decoders of
// clock, journal, energy and parameter answers, and the history reads of
// the power profile ("Профиль мощности").
//
// Every exchange goes through the Modbus request pool: one request in
// flight per device, judged by the answer step on a later pass.
#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Mercury230Frame.h"
#include "foundation/Crypter.h"

#include <memory>
#include <span>

namespace quarn {

class TModbusTask;

// Which transformer ratios scale energies, powers and profile values.
enum TMerc230KoeffType : uint8_t { ktNone = 0, ktDevice = 1, ktManual = 2 };

class TMercury230 : public TElectricCounter {
public:
    static constexpr uint32_t kProfileRing = 4096;
    static constexpr uint32_t kLargeProfileRing = 8192;
    static constexpr uint16_t kMinInSize = 15;
    static constexpr uint16_t kMaxInSize = 255;

    TMercury230();
    // Base and permanent tags, the profile group, then this meter's system tags.
    void Init() override;

    const TMercuryCatalogue& Catalogue() const override;
    std::string GetDeviceTypeString() const override { return "Меркурий 230"; }
    std::string GetIDString() const override { return std::to_string(FID); }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TMercury230>(); }
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;
    void Stop() override;

    // ---- settings ----
    uint8_t ID() const { return FID; }
    void SetID(uint8_t id) { FID = id; }
    uint8_t UserLevel() const { return FUserLevel; }
    void SetUserLevel(uint8_t level) { FUserLevel = level > 1 ? 0 : level; }
    const std::string& UserPassword() const { return FUserPassword; }
    void SetUserPassword(std::string password) { FUserPassword = std::move(password); }
    bool HexPassword() const { return FHexPassword; }
    void SetHexPassword(bool value) { FHexPassword = value; }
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
    TMerc230KoeffType UseKoef() const { return FUseKoef; }
    void SetUseKoef(TMerc230KoeffType type) { FUseKoef = type; }
    double Ki() const { return FKi; }
    double Ku() const { return FKu; }
    void SetKi(double value) { FKi = value; }
    void SetKu(double value) { FKu = value; }

    // ---- run-time view (polling thread; for tests) ----
    TMercuryState State() const { return FState; }
    uint32_t Version() const { return FVersion; }
    bool PowerLoss() const { return FPowerLoss; }
    bool EnergyMistake() const { return FEnergyMistake; }
    uint32_t MaxRowsCount() const { return FMaxRowsCount; }

    // ---- decoders: Frame is the answer from its address byte, Length the
    // payload length with the address, without the CRC. Each returns the
    // quality of the exchange: 192 taken, 24 refused.
    uint16_t DecodeTimeAnswer(TMercuryBlock& block, std::span<const uint8_t> frame, size_t length);
    uint16_t DecodeEnergy(TMercuryBlock& block, std::span<const uint8_t> frame, size_t length);
    uint16_t DecodeParamsAnswer(TMercuryBlock& block, std::span<const uint8_t> frame, size_t length);
    uint16_t DecodeProfile(TMercuryBlock& block, std::span<const uint8_t> frame, size_t length);

protected:
    bool CheckReady() override { return TElectricCounter::CheckReady(); }
    void CheckReserveChannel() override;
    void ProcessAnswer() override;
    // The meter takes no writes: every written tag ends at once with E_FAIL.
    void ProcessWrite() override;
    void ProcessRead() override;
    // For the fuzz targets, which play every link state.
    void SetState(TMercuryState state) { FState = state; }
    void CreateHistoryTags() override;
    void ProcessSystemTag(TTag& tag) override;
    std::unique_ptr<TChannelTask> CreateChannelTask() const override;

    // The meter constant and the clock may stay Null once their blocks have
    // answered: such a read ends instead of waiting for ever.
    bool PermanentTagsValued() const override;
    void EnableAuxBlocks(bool enable, uint8_t arrayIndex) override;
    void BindPermanentTags() override;
    void CreatePermanentTags() override;

private:
    void CreateSystemTags();
    // The profile group and its tags, made again when a group copy removed them.
    void EnsureProfileGroup();
    void ActivateBlocks(bool enable);
    // Builds the request of Block (the test request on the other channel)
    // and hands the task to the pool.
    void SendRequest(TModbusTask& task, TMercuryBlock& block, int index);
    uint8_t LineID() const;
    bool LinkExpired(uint64_t now) const;
    // The next block of the sweep that is due, or nullptr (end of sweep).
    TMercuryBlock* NextDueBlock(uint64_t now);
    bool BlockDue(TMercuryBlock& block, uint64_t now);
    bool RatiosMissing() const;
    // One step of the correction check: true when the correction is due.
    bool AutoCorrectionDue();
    uint16_t JudgeAnswer(TMercuryBlock& block, std::span<const uint8_t> answer);
    void FinishExchange(TMercuryBlock& block, uint16_t quality, bool errorAnswer);
    void SetAuxBlockResult(TMercuryBlock& block, bool failed);
    // Multiplies by the ratios the settings choose (current, voltage).
    Variant Scaled(double value, bool current, bool voltage) const;
    uint16_t DecodeClock(TMercuryBlock& block, size_t data);
    uint16_t DecodeTimePair(TMercuryBlock& block, size_t data);
    uint16_t RefuseLength();
    void SetSessionOpened(bool value);
    void SetStatus(const std::string& text);

    // The history read steps.
    void HistoryTakeRead() override;
    void HistoryAux() override;
    void HistoryQueue() override;
    void HistoryData() override;
    void AdvanceProfileRecord(bool counted, size_t& offset, uint32_t ti);
    uint32_t ProfileTi() const;
    TDateTime LastRecordTime() const;

    TModbusTask& MainTask() const;
    TModbusTask& ProbeTask() const;

    // Settings.
    uint8_t FID = 1;
    uint8_t FUserLevel = 0;
    std::string FUserPassword = "647395";
    TStoredSecrets FSecrets; // the stored form of the password as read
    bool FHexPassword = true;
    uint32_t FTryDelay = 1000;
    uint32_t FTryCount = 3;
    uint32_t FTestPeriod = 20000;
    bool FAutoCorrectTime = false;
    uint8_t FHourCorr = 0;
    uint8_t FMinCorr = 0;
    uint8_t FSecondCorr = 0;
    TMerc230KoeffType FUseKoef = ktNone;
    double FKi = 1.0;
    double FKu = 1.0;

    // Link state.
    TMercuryState FState = msTest;
    uint64_t FLastPollTime = 0;
    int FBlockIndex = 0;
    bool FCorrCmdFlag = false;
    bool FWasCorrection = false;
    bool FFixFlag = false;
    uint8_t FPowerCmd = 0;
    uint32_t FVersion = 0;
    bool FPowerLoss = false;
    bool FEnergyMistake = false;

    // System tags.
    TSystemTag* FFix = nullptr;
    TSystemTag* FFixTime = nullptr;
    TSystemTag* FLineIDTag = nullptr;
    TSystemTag* FCorrSecond = nullptr;
    TSystemTag* FCorrMinute = nullptr;
    TSystemTag* FCorrHour = nullptr;
    TSystemTag* FCorrCmd = nullptr;
    TSystemTag* FCorrState = nullptr;
    TSystemTag* FAutoCorrectTimeTag = nullptr;
    TSystemTag* FUseKoefTag = nullptr;
    TSystemTag* FPowerCmdTag = nullptr;

    // Permanent tags.
    TMercuryTag* FATag = nullptr;
    TMercuryTag* FEnableArchiveTag = nullptr;
    TMercuryTag* FMemory3Tag = nullptr;
    TMercuryTag* FVersionTag = nullptr;
    TMercuryTag* FKiTag = nullptr;
    TMercuryTag* FKuTag = nullptr;
    TMercuryTag* FTiTag = nullptr;
    TMercuryTag* FEnergyTime = nullptr;
    TMercuryTag* FEnergyOffsetTag = nullptr;
    TMercuryTag* FEnergyOverflowTag = nullptr;
    TMercuryTag* FPowerLossTag = nullptr;
    TMercuryTag* FCurrTimeTag = nullptr;

    // This run's blocks (owned by ReadBlocks).
    TMercuryBlock* FTestBlock = nullptr;
    TMercuryBlock* FOpenBlock = nullptr;
    TMercuryBlock* FFixBlock = nullptr;
    TMercuryBlock* FCorrectTimeBlock = nullptr;
    TMercuryBlock* FPowerCmdBlock = nullptr;
    TMercuryBlock* FABlock = nullptr;
    TMercuryBlock* FKiKuBlock = nullptr;
    TMercuryBlock* FVersionBlock = nullptr;
    TMercuryBlock* FEnergyOffestBlock = nullptr;
    TMercuryBlock* FPowerLossBlock = nullptr;
    TMercuryBlock* FCurrTimeBlock = nullptr;

    THistoryGroup* FProfileGroup = nullptr;
};

} // namespace quarn
