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

inline constexpr TDeviceKindId dtMercury230{24, "mercury230"};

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
    TMerc230KoeffType UseKoef() const { return FUseKoef; }
    void SetUseKoef(TMerc230KoeffType type) { FUseKoef = type; }
    double Ki() const { return FKi; }
    double Ku() const { return FKu; }
    void SetKi(double value) { FKi = value; }
    void SetKu(double value) { FKu = value; }

    // ---- run-time view (polling thread; for tests) ----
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
    void CreateHistoryTags() override;
    void ProcessSystemTag(TTag& tag) override;

    void SendRequest(TModbusTask& task, TMercuryBlock& block, int index) override;
    uint16_t JudgeAnswer(TMercuryBlock& block, std::span<const uint8_t> answer) override;
    bool ProbeAnswerGood(std::span<const uint8_t> answer) const override;
    // Energies wait for the meter's ratios when the profile is scaled with them.
    bool BlockWaitsForValues(const TMercuryBlock& block) const override;
    // The load switching the administrator asked for.
    bool StartOwnCommand() override;
    TMercuryBlock* StateBlock(TMeterState state) const override;
    void AuxBlockFailed(TMercuryBlock& block) override { SetAuxBlockResult(block, true); }
    // A refused loss flag leaves the read going; a channel change does too.
    bool FailEndsHistoryRead(const TMercuryBlock& block, uint16_t quality, bool channelChange) const override;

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
    uint8_t LineID() const;
    bool RatiosMissing() const;
    void SetAuxBlockResult(TMercuryBlock& block, bool failed);
    // Multiplies by the ratios the settings choose (current, voltage).
    Variant Scaled(double value, bool current, bool voltage) const;
    uint16_t DecodeClock(TMercuryBlock& block, size_t data);
    uint16_t DecodeTimePair(TMercuryBlock& block, size_t data);
    uint16_t RefuseLength();

    // The history read steps.
    void HistoryTakeRead() override;
    void HistoryAux() override;
    void HistoryQueue() override;
    void HistoryData() override;
    void AdvanceProfileRecord(bool counted, size_t& offset, uint32_t ti);
    uint32_t ProfileTi() const;
    TDateTime LastRecordTime() const;

    // Settings.
    uint8_t FID = 1;
    uint8_t FUserLevel = 0;
    std::string FUserPassword = "647395";
    TStoredSecrets FSecrets; // the stored form of the password as read
    bool FHexPassword = true;
    TMerc230KoeffType FUseKoef = ktNone;
    double FKi = 1.0;
    double FKu = 1.0;

    // Link state.
    uint8_t FPowerCmd = 0;
    uint32_t FVersion = 0;
    bool FPowerLoss = false;
    bool FEnergyMistake = false;

    // System tags.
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
