#pragma once
// The Pulsar pulse counter that speaks Modbus (RTU or TCP). Its values,
// weights, durations, clock and flags are registers and coils of a fixed
// table, polled by the Modbus device's block machinery. History reads are
// served from the counter's hourly, daily and monthly archives: the clock
// is read, an archive command (start, end, type, channel) written, and the
// array of archived values read back, batch by batch.
#include "drivers/modbus/ModbusDevice.h"
#include "engine/SimpleTag.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

// The stored text has a "pulse" the kind's name lacks.
inline constexpr TDeviceKindId dtPulsarModbusCounter{44, "pulsarpulsemodbuscounter"};

// One row of the register table. Addres: below 1000h a coil, 4000h..4FFFh
// a holding register (AND 0FFFh).
struct TPulsarModbusParam {
    uint16_t Addres = 0;
    std::string GroupName;
    std::string IntName;
    std::string FullName;
    std::string Description;
    VARTYPE vType = VT_R4; // VT_R4 a float, VT_UI2 a byte field, VT_BOOL a coil
    uint8_t Index = 0; // a byte field: 0 the first byte on the wire, 8 the second
    bool ReadOnly = false;
};

class TPulsarModbusTag : public TModbusRegister {
public:
    const std::string& InternalName() const { return FInternalName; }
    void SetInternalName(std::string name) { FInternalName = std::move(name); }
    bool OnlyForRead() const override { return FOnlyForRead; }
    void SetOnlyForRead(bool value) { FOnlyForRead = value; }
    // Address, space, type, format and access from the row.
    void BindParam(const TPulsarModbusParam& param);

    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

private:
    std::string FInternalName;
    bool FOnlyForRead = false;
};

enum TPulsarPeriod : uint8_t { ppHour, ppDay, ppMonth };

class TPulsarModbusHistTag : public THistoryTag {
public:
    TPulsarPeriod ArchivePeriod = ppHour;
    uint8_t ChannelNum = 1;
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
};

enum TPulsarModbusType : uint8_t { pmtCH10 = 0, pmtCH16 = 1 };
enum TPulsarModbusOperation : uint8_t { pmoNone, pmoDate, pmoCmd, pmoData };

class TPulsarModbusCounter : public TModbusDevice {
public:
    static constexpr uint64_t kArchiveWait = 100; // ms after the command before the values are read

    TPulsarModbusCounter();
    ~TPulsarModbusCounter() override;

    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t value) { FTryDelay = value; }
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t value) { FTryCount = value; }
    TPulsarModbusType CounterType() const { return FCounterType; }
    void SetCounterType(TPulsarModbusType type) { FCounterType = type; }
    int ChannelsCount() const { return FCounterType == pmtCH10 ? 10 : 16; }

    const std::vector<std::string>& ParamsGroups() const { return FParamsGroups; }
    const TPulsarModbusParam* FindParam(const std::string& fullName) const;
    const TPulsarModbusParam* GetParam(int position) const;
    std::vector<const TPulsarModbusParam*> GetParamsList(const std::string& group) const;
    void BuildParams();

    std::string GetDeviceTypeString() const override { return "Счётчик импульсов Пульсар (Modbus)"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TPulsarModbusCounter>(); }
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TPulsarModbusTag>(); }
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;
    // Also the archive reader: its blocks off, back to waiting for a read.
    void StepFailed() override;

    // The state of the archive reader (for the tests).
    TPulsarModbusOperation HistState() const { return FHistOperation; }
    // The deepest archive reach back from the end, in periods.
    int MaxArchiveRecords(TPulsarPeriod period) const;

protected:
    void CreateHistoryTags() override;
    void ProcessHistory() override;
    bool CheckReady() override;
    void ProcessAnswer() override;

private:
    void AddParam(uint16_t addres, const std::string& group, const std::string& name, VARTYPE type, uint8_t index,
                  bool readOnly, const std::string& description = {});
    void AddByteFields(uint16_t addres, const std::string& group, const std::string& first, const std::string& second);
    // Tags of rows that exist take them; the others lose their binding and go.
    void RebindTags();
    TModbusBlock* CreateArchiveBlock(const std::vector<TPulsarModbusTag*>& tags, uint8_t cmd, bool read);
    void SendArchiveCommand();
    void TakeArchiveValues();
    void CompleteArchiveRead();
    void FinishHistOperation(bool success);
    void DisableArchiveBlocks();
    // Every pending operation ends with Success false.
    void FailHistOperations();
    bool IsArchiveBlock(const TBlock* block) const;
    void ArchiveBlockFailed(TModbusBlock& block);
    void ArchiveBlockAnswered(TModbusBlock& block);
    uint8_t ByteOf(const TPulsarModbusTag* tag) const;

    uint32_t FTryDelay = 1000;
    uint32_t FTryCount = 3;
    std::vector<std::string> FParamsGroups;
    std::vector<std::unique_ptr<TPulsarModbusParam>> FParams;
    TPulsarModbusOperation FHistOperation = pmoNone;
    std::vector<TPulsarModbusHistTag*> FOperTags;
    std::vector<TPulsarModbusHistTag*> FReadTags; // of the first operation, still to read
    TTagsList FInvisibleTags{true};
    std::vector<TPulsarModbusTag*> FDateTimeTags;
    std::vector<TPulsarModbusTag*> FArchiveCmdTags;
    std::vector<TPulsarModbusTag*> FArchiveReadTags;
    TModbusBlock* FDateTimeBlock = nullptr;
    TModbusBlock* FArchiveCmdBlock = nullptr;
    TModbusBlock* FArchiveReadBlock = nullptr;
    TPulsarModbusType FCounterType = pmtCH16;
    TDateTime FCurrTime = 0;
    TDateTime FBatchEnd = 0;
    TPulsarPeriod FArchivePeriod = ppHour;
    uint8_t FArchChannel = 1;
    TDateTime FPulsarTime = 0;
    TDateTime FStartTime = 0;
    TDateTime FEndTime = 0;
    bool FSortAsc = true;
    uint64_t FArchiveCmdTime = 0;
};

void RegisterPulsarModbusDriver();

} // namespace quarn
