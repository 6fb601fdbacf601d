#pragma once
// The Abak+ measuring controller ("abakplus"): a Modbus device whose tags
// are bound by name to the parameters of an Abak+ parameter base, which
// fixes their type, register and byte order. Only tags that some client
// references are polled (plus the clock), unless every tag is to be polled;
// the blocks are planned again whenever that set changes. The controller's
// clock is kept as a device time stamp.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/abak/AbakArchive.h"
#include "drivers/modbus/abak/AbakXParams.h"
#include "platform/DateTime.h"

#include <functional>
#include <mutex>
#include <vector>

namespace quarn {

inline constexpr TDeviceKindId dtAbak{22, "abakplus"};

class TAbakDevice;

class TAbakTag : public TModbusRegister {
public:
    const std::string& AbakTagname() const { return FAbakTagname; }
    // Binds the parameter of that name in the owner's base (none when the
    // base lacks it) and takes its settings.
    void SetAbakTagname(const std::string& name);
    TXParam* Param() const { return FParam; }
    void SetParam(TXParam* param);
    // Type, byte order, address and bit from the parameter; name, access
    // and description only when the tag has none yet.
    void DeriveFromParam();
    // Binds the name again in Base; a name the base lacks is kept, unbound.
    void Rebind(const TXParams* base);
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

private:
    std::string FAbakTagname;
    TXParam* FParam = nullptr;
};

class TAbakDevice : public TModbusDevice {
public:
    // The count that keeps a tag planned whatever clients do.
    static constexpr int32_t kAlwaysReferenced = 0x40000000;
    static constexpr const char* kDateTimeGroup = "DateTime";
    static constexpr const char* kArchivesGroup = "Архивы";
    // The archive registers: the command (day, month, year, hour, number,
    // kind, three registers sent as the image holds them, the read flag),
    // then the validity word and 22 doubles of the record.
    static constexpr uint16_t kArchiveDay = 10800;
    static constexpr uint16_t kArchiveNumLog = 10804;
    static constexpr uint16_t kArchiveTypeLog = 10805;
    static constexpr uint16_t kArchiveReadFlag = 10809;
    static constexpr uint16_t kArchiveValid = 10811;
    static constexpr uint16_t kArchiveParams = 10812;
    static constexpr uint16_t kArchiveParamsCount = 22;

    TAbakDevice();
    ~TAbakDevice() override;
    // The Modbus device's tags, the five own system tags, the clock tags.
    void Init() override;

    std::string GetDeviceTypeString() const override { return "ИВК АБАК+"; }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TAbakDevice>(); }
    // Only appends: planning follows the references.
    void AddTag(TTag* tag) override;
    void AddItemFromOPC(TTag& tag) override;
    void RemoveItemFromOPC(TTag& tag) override;
    void UpdateGlobalTagsList(TTagsList& global) override;
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;
    void Stop() override;
    // Also the archive reader: its command block dropped, back to waiting for a read.
    void StepFailed() override;
    // Also builds the archive tree and the clock again: they live as long as the device.
    void ClearSettings() override;
    // Groups and tags by parameter name; the import goes into a copy taken
    // over only when the file was read (Exception when it cannot be).
    void ExportToCSV(const std::string& fileName) override;
    void ImportFromCSV(const std::string& fileName) override;

    // ---- settings ----
    TXParams* XParams() const { return FXParams; }
    uint16_t BaseNum() const { return FBaseNum; }
    // Binds the base of that version, else the newest one; false when it fell back.
    bool BindBase(uint16_t version);
    // The version chosen for the device: bound (or the newest when it is
    // missing) and the tags bound again; BaseNum keeps the chosen number.
    void SetBaseNum(uint16_t version);
    bool EnablePollWithoutOPC() const { return FEnablePollWithoutOPC; }
    void SetEnablePollWithoutOPC(bool value) { FEnablePollWithoutOPC = value; }
    bool EnableOPC() const { return FEnableOPC; }
    void SetEnableOPC(bool value) { FEnableOPC = value; }
    uint16_t ContractHour() const { return FContractHour; }
    void SetContractHour(uint16_t value) { FContractHour = value; }
    uint32_t ArchiveTime() const { return FArchiveTime; }
    void SetArchiveTime(uint32_t value) { FArchiveTime = value; }
    // The controller's clock as last read; 0 when it could not be formed.
    TDateTime AbakDateTime() const { return FAbakDateTime; }
    // The seven clock tags and the five own system tags.
    const std::vector<TAbakTag*>& InvisibleTags() const { return FInvisibleTags; }
    const std::vector<TSystemTag*>& AbakSystemTags() const { return FAbakSystemTags; }

    // Every user tag bound again to the current base by its name.
    void RebindTags();
    // The user tags bound to Param outside Group.
    std::vector<TAbakTag*> FindTagsByXParam(const TXParam* param, const TGroup* group) const;

    // The archive tree: history groups and tags of every archive.
    void CreateHistoryTags() override;
    const TModbusBlock* ArchiveReadBlock() const { return FArchiveReadBlock; }

protected:
    bool CheckReady() override;
    // The archive step: the next command or read of a record, or the next batch.
    void ProcessHistory() override;
    void ProcessRead() override;
    void ProcessAnswer() override;
    void ProcessSystemTag(TTag& tag) override;
    void DecodeTag(TModbusRegister& tag) override;
    void UpdateConnected(TModbusBlock* given) override;

private:
    void CreateClockTags();
    void ReadCSVText(const std::string& text, bool& itemFailed);
    void UpdateAbakDateTime();
    void ApplyToBlocks(const std::function<void(TBlock&)>& apply);
    // Archive reading (one record per exchange pair).
    enum TAbakHistOperation : uint8_t { ahoNone, ahoCmd, ahoData };
    void StartArchiveBatch();
    void PrepareArchiveCommand();
    // After the answer step ended the exchange of an archive block.
    void ArchiveCommandAnswered(bool success);
    void ArchiveRecordAnswered(bool success);
    void FinishArchiveBatch();
    void FinishHistOperation(bool success);
    // Removes the operation from the list, then makes it ready.
    void CompleteOperation(THistoryOperation* operation);
    void ResetArchive();
    void DropArchiveCommandBlock();
    THistoryOperation* CurrentOperation() { return HistOperations().GetOperation(0); }

    std::mutex FCalcReadBlocksSection;
    bool FCalcReadBlocks = false;
    bool FEnablePollWithoutOPC = false;
    bool FEnableOPC = true;
    uint16_t FContractHour = 0;
    uint32_t FArchiveTime = 500;
    TDateTime FAbakDateTime = 0;
    TAbakTag* FYearTag = nullptr;
    TAbakTag* FMonthTag = nullptr;
    TAbakTag* FDayTag = nullptr;
    TAbakTag* FHourTag = nullptr;
    TAbakTag* FMinuteTag = nullptr;
    TAbakTag* FSecondTag = nullptr;
    TSystemTag* FTryCountTag = nullptr;
    TSystemTag* FTryDelayTag = nullptr;
    TSystemTag* FPeriodTag = nullptr;
    TSystemTag* FResPeriodTag = nullptr;
    TSystemTag* FContractHourTag = nullptr;
    std::vector<TSystemTag*> FAbakSystemTags;
    std::vector<TAbakTag*> FInvisibleTags;
    TModbusBlock* FArchiveCmdBlock = nullptr;  // in the write blocks while a command is due
    TModbusBlock* FArchiveReadBlock = nullptr; // in the read blocks from Start to Stop
    TAbakHistOperation FHistOperation = ahoNone;
    std::vector<TAbakHistoryTag*> FReadHistory; // of operation 0, not yet read
    std::vector<TAbakHistoryTag*> FOperTags;    // the batch in progress: one archive
    TDateTime FCurrTime = 0;
    int FTimeShift = 1;
    uint32_t FReadCounter = 0;
    uint64_t FCurrentArchiveTime = 0;
    TXParams* FXParams = nullptr;
    uint16_t FBaseNum = 0;
};

} // namespace quarn
