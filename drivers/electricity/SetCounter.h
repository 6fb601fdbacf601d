#pragma once
// The SET-4TM, PSCh-4TM and SEB-1TM meters: one driver for sixteen models.
// It tests the line, logs on with the user password, polls the blocks its
// tags need and corrects the meter's clock or fixes its values on command.
// Every exchange goes through the Modbus request pool: one request in
// flight per device, judged by the answer step on a later pass.
#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/SetFamilyFrame.h"
#include "drivers/electricity/SetFamilyModels.h"
#include "drivers/electricity/SetFamilyParams.h"
#include "foundation/Crypter.h"

#include <memory>

namespace quarn {

class TModbusTask;

class TSetCounter : public TElectricCounter {
public:
    explicit TSetCounter(TDeviceType type);
    void Init() override;

    const TSetModel& Model() const { return *FModel; }
    const TMercuryCatalogue& Catalogue() const override;
    std::string GetDeviceTypeString() const override { return FModel->TypeText; }
    std::string GetIDString() const override { return std::to_string(FID); }
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;
    void Stop() override;

    // ---- settings ----
    uint32_t ID() const { return FID; }
    void SetID(uint32_t id) { FID = id; }
    bool ExtendedID() const { return FExtendedID; }
    void SetExtendedID(bool value) { FExtendedID = value; }
    const std::string& UserPassword() const { return FUserPassword; }
    void SetUserPassword(std::string password) { FUserPassword = std::move(password); }
    // Stored and edited only: the meter is never sent it.
    const std::string& AdminPassword() const { return FAdminPassword; }
    void SetAdminPassword(std::string password) { FAdminPassword = std::move(password); }
    double Kc() const { return FKc; }
    double Ci() const { return FCi; }

    // The answer to a parameter request 08h; Data is the answer's data bytes.
    // 192 taken, 24 refused for its length (a bad packet counted).
    uint16_t DecodeParamsAnswer(TMercuryBlock& block, std::span<const uint8_t> data);
    // The same for energies (requests 05h and 0Ah).
    uint16_t DecodeEnergyAnswer(TMercuryBlock& block, std::span<const uint8_t> data);
    // The same for a journal record (request 09h, journal = the block's parameter).
    uint16_t DecodeJournalAnswer(TMercuryBlock& block, std::span<const uint8_t> data);
    // The same for a chunk of profile memory (request 06h): its rows become
    // samples of the history read in work.
    uint16_t DecodeProfileAnswer(TMercuryBlock& block, std::span<const uint8_t> data);

    // Kept within 8..255: a smaller or larger chunk limit leaves profile
    // chunks of no rows, or more rows than the one-byte count can ask for.
    void SetMaxInSize(uint16_t size) override;
    static constexpr uint16_t kMinInSize = 8;
    static constexpr uint16_t kMaxInSize = 255;

    // ---- the profile arrays (polling thread; for tests) ----
    // The array has wrapped at least once (the pointer answer's flag).
    bool EnergyOverflow(uint8_t array) const { return array < 3 && FEnergyOverflow[array]; }
    // An auxiliary read failed while a history read prepared the array.
    bool EnergyMistake(uint8_t array) const { return array < 3 && FEnergyMistake[array]; }

protected:
    void SendRequest(TModbusTask& task, TMercuryBlock& block, int index) override;
    uint16_t JudgeAnswer(TMercuryBlock& block, std::span<const uint8_t> answer) override;
    bool ProbeAnswerGood(std::span<const uint8_t> answer) const override;
    // Energies need the constant and both ratios; thresholds the constant
    // and the integration time.
    bool BlockWaitsForValues(const TMercuryBlock& block) const override;
    void PrepareRead() override;
    void AuxBlockOutcome(const TMercuryBlock& block, bool answered) override { MarkEnergyMistake(block, !answered); }

    void EnableAuxBlocks(bool enable, uint8_t arrayIndex) override;
    void BindPermanentTags() override;
    void CreatePermanentTags() override;
    // A, Kn, Ki and the integration time, slice start and pointer of the
    // array of the history read in work.
    bool PermanentTagsValued() const override;

    // "Профили мощностей" and its arrays; made again after Assign and a load.
    void CreateHistoryTags() override;
    // The profile tags of one array (0..2) in Group, by model.
    void CreateProfileTags(THistoryGroup* group, uint8_t array);
    // An auxiliary block's answer while the history read waits for it:
    // Value true marks the read's array as failed.
    void MarkEnergyMistake(const TMercuryBlock& block, bool value);

private:
    TSetAddress LineAddress() const;
    // How many data bytes the request of Block in the present state is
    // answered with, where the tables say.
    std::optional<size_t> AnswerDataSize(const TMercuryBlock& block) const;
    void ActivateBlocks(bool enable);
    void NameRunBlocks();
    // The device's values an answer's decoding may need.
    TSetParamContext ParamContext() const;
    // The pointer answer 08h 04h also tells whether the array has wrapped.
    void NotePointerAnswer(const TMercuryBlock& block, std::span<const uint8_t> data);

    // ---- history steps ----
    void HistoryTakeRead() override;
    void HistoryAux() override;
    void HistoryQueue() override;
    void HistoryData() override;
    // Integration time of the array in minutes; 0 when unknown.
    uint32_t ArrayTi(uint8_t array) const;
    // Start of the array's current slice; 0 when unknown.
    TDateTime SliceStart(uint8_t array) const;
    // The sample of one tag from a slice word; nullopt when it cannot be formed.
    std::optional<Variant> ProfileSample(const TMercuryHistoryTag& tag, uint16_t word, uint32_t ti) const;
    // Ends the part: every slice of the window that the ring can hold and
    // the part did not deliver becomes a Null sample of quality 40h.
    void FinishProfileRead();
    void MarkUnreadSlices();
    void RemoveHistoryGroups();

    const TSetModel* FModel;

    // Settings.
    uint32_t FID = 1;
    bool FExtendedID = false;
    std::string FUserPassword = "471638";
    std::string FAdminPassword = "905173";
    TStoredSecrets FSecrets; // the stored forms of both passwords as read
    double FKc = 0;
    double FCi = 0;

    // The history read in work.
    uint8_t FArrNum = 0;
    TDateTime FFirstTime = 0;
    std::array<bool, 3> FEnergyOverflow{};
    std::array<bool, 3> FEnergyMistake{};
    // The part's read starts at the oldest hour the ring keeps, after the asked start.
    bool FFromRingStart = false;

    // Permanent tags: the constant, the transformer ratios, per profile
    // array its integration time, slice start and memory pointer, and the
    // integration time of array 1 the threshold blocks need.
    TMercuryTag* FATag = nullptr;
    TMercuryTag* FKnTag = nullptr;
    TMercuryTag* FKiTag = nullptr;
    std::array<TMercuryTag*, 3> FTiTag{};
    std::array<TMercuryTag*, 3> FEnergyTime{};
    std::array<TMercuryTag*, 3> FEnergyOffsetTag{};
    TMercuryTag* FTi0Tag = nullptr;

    // The close request's block of this run (owned by ReadBlocks).
    TMercuryBlock* FCloseBlock = nullptr;
    // Blocks of the permanent tags (nullptr where this run or model has none).
    TMercuryBlock* FABlock = nullptr;
    TMercuryBlock* FKnKiBlock = nullptr;
    std::array<TMercuryBlock*, 3> FTiBlock{};
    std::array<TMercuryBlock*, 3> FEnergyOffestBlock{};
    // Auxiliary blocks the sweep polls for the energy or threshold blocks.
    std::vector<TMercuryBlock*> FSweepAuxBlocks;
};

// One model: the device type fixes everything the table of models gives.
template <TDeviceType Type>
class TSetModelCounter final : public TSetCounter {
public:
    TSetModelCounter() : TSetCounter(Type) {}
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSetModelCounter>(); }
};

// A new meter of the family for a device type 25..40; nullptr for any other.
std::unique_ptr<TSetCounter> CreateSetCounter(int deviceType);
// The factory lines of all sixteen models.
void RegisterSetFamilyDrivers();

} // namespace quarn
