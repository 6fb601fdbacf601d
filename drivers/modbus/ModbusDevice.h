#pragma once
// The generic Modbus master device ("modbus"). Its tags are TModbusRegister
// objects, its poll units TModbusBlock objects planned from the tags, its
// answers land in one TModbusSpace image from which the tags are decoded,
// and its requests reach the channels through the process-wide request
// pool. The Modbus-family drivers derive from it.
//
// One request at a time: a write block (5, 6, 15, 16) before any read, the
// read blocks round robin from where the last request ended. A request
// without a valid answer is repeated TryCount times, then its block fails
// (quality 24 for silence and framing faults, 12 for exception answers) or,
// with automatic switching and an answering other channel, the device
// switches channels instead.
#include "drivers/modbus/ModbusBlock.h"
#include "drivers/modbus/ModbusFraming.h"
#include "drivers/modbus/ModbusRegister.h"
#include "drivers/modbus/ModbusSpace.h"
#include "engine/Device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

inline constexpr TDeviceKindId dtModbus{1, "modbus"};

class TModbusTask;

class TModbusDevice : public TDevice {
public:
    static constexpr uint32_t kReceiveLimit = 512;
    // The largest write requests the protocol allows.
    static constexpr uint16_t kMaxWriteRegisters = 123;
    static constexpr uint16_t kMaxWriteCoils = 1968;
    // When an answer is decoded: wall time (Unix ms) and tick.
    struct TDecodeMoment {
        int64_t UnixMs = 0;
        uint64_t Tick = 0;
    };

    TModbusDevice();
    ~TModbusDevice() override;

    // The base tags, the statistics tags with "Enable" and "ID", the blocks group.
    void Init() override;

    // ---- settings ----
    // The configured unit id; requests carry the "ID" tag's value, which
    // Start takes from here.
    uint8_t ID() const { return FID; }
    void SetID(uint8_t value) { FID = value; }
    // RTU framing over a socket channel, per channel index.
    bool RTUOverIP(int index) const;
    void SetRTUOverIP(int index, bool value);
    bool Use05Cmd() const { return FUse05Cmd; }
    void SetUse05Cmd(bool value) { FUse05Cmd = value; }
    bool Use06Cmd() const { return FUse06Cmd; }
    void SetUse06Cmd(bool value) { FUse06Cmd = value; }
    // Largest register and bit blocks; kept within 1..125 and 1..2000.
    uint16_t MaxRegsCount() const { return FMaxRegsCount; }
    void SetMaxRegsCount(uint32_t value);
    uint16_t MaxCoilsCount() const { return FMaxCoilsCount; }
    void SetMaxCoilsCount(uint32_t value);
    // Largest gap of addresses merged into one block (1: adjacent only).
    uint16_t RegsBreak() const { return FRegsBreak; }
    void SetRegsBreak(uint16_t value) { FRegsBreak = value; }
    uint16_t BitsBreak() const { return FBitsBreak; }
    void SetBitsBreak(uint16_t value) { FBitsBreak = value; }
    // Defaults of planned blocks.
    uint32_t GetPeriod(int index) const;
    void SetPeriod(int index, uint32_t period);
    uint32_t DefTryCount() const { return FDefTryCount; }
    void SetDefTryCount(uint32_t value) { FDefTryCount = value; }
    uint32_t DefTryDelay() const { return FDefTryDelay; }
    void SetDefTryDelay(uint32_t value) { FDefTryDelay = value; }
    bool DefEnableOPC() const { return FDefEnableOPC; }
    void SetDefEnableOPC(bool value) { FDefEnableOPC = value; }
    bool DefEnable() const { return FDefEnable; }
    void SetDefEnable(bool value) { FDefEnable = value; }

    const TModbusSpace& ModbusSpace() const { return *FModbusSpace; }
    TModbusSpace& ModbusSpace() { return *FModbusSpace; }
    TModbusBlock* ReadBlock(int index) const;

    // ---- block planning ----
    // Plans the read blocks from the readable tags within the limits and breaks.
    virtual void PrepareBlocks();
    // The first user tag of that space, not write-only, whose range holds Address.
    virtual TModbusRegister* FindReadableTag(uint16_t address, TModbusSpaceType space) const;
    void RemoveUnfixedBlocks();
    void SetBlockDefaultSettings(TModbusBlock& block) const;
    void SetDeviceDefaultSettingsFromBlock(const TModbusBlock& block);
    // The group "Блоки" with a group of settings tags per block that offers them.
    void CreateBlocksTags();
    // Block settings tags to and from their blocks; every pass.
    void ProcessBlocksTags();

    // ---- the device contract ----
    std::string GetDeviceTypeString() const override { return "modbus"; }
    std::string GetIDString() const override { return std::to_string(FID); }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TModbusDevice>(); }
    // The inherited add, then the blocks are planned again.
    void AddTag(TTag* tag) override;
    // A manual write: taken only while the line is usable and the device
    // answers (or has nothing to read).
    void AddWriteTag(TTag* tag) override;
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void ExportToCSV(const std::string& fileName) override;
    // A file that cannot be opened or read raises Exception and leaves the
    // device as it was; rows left out are logged and end in ECsvImportIncomplete
    // after the rest was taken.
    void ImportFromCSV(const std::string& fileName) override;
    // Index of the user tag of that name in that group; -1 when none.
    int FindTagByName(const std::string& name, const TGroup* group) const;
    void UpdateTagsNames() override;
    void Start(bool manual) override;
    void ProcessSystemTags() override;
    // The generic device keeps its own time: its next due block or probe,
    // nothing while a request is out (the answer wakes it) or its line is
    // down (its coming back does), the next pass for anything else. The
    // devices built on it step every pass.
    uint64_t NextStepTime(uint64_t now) override;
    // Also the image's qualities of the block's range, and its tags decoded.
    void SetBlocksFail(TBlock* block, uint16_t quality) override;
    // The tags of Block (every user tag with nullptr) from the image, then
    // the "Connected" state from the blocks.
    virtual void DecodeTags(TModbusBlock* block);

protected:
    bool CheckReady() override;
    void TakeWriteTask() override;
    void ProcessAnswer() override;
    void ProcessWrite() override;
    void ProcessRead() override;
    // Turning false stops the device at once, connected or not, and writes
    // fail for as long as it stays off.
    TEnableOff EnableOffRule() const override { return eoOncePerSpell; }
    // Also the image's qualities, every tag decoded from it.
    void DisablePolling() override;
    std::unique_ptr<TChannelTask> CreateChannelTask() const override;

    // Write tags into write blocks (and read-back blocks).
    virtual void BuildWriteBlocks();

    // The framing of a request over the channel of Index.
    TModbusFraming FramingFor(int index) const;
    // The unit id requests carry: the "ID" tag's value.
    uint8_t UnitId() const;
    uint16_t NewTransactionId(int index);
    // Queues the read of Block on Task over the channel of Index.
    virtual void SendReadRequest(TModbusTask& task, TModbusBlock& block, int index);
    // The same with the address and quantity as they go on the wire.
    void SendRead(TModbusTask& task, TModbusBlock& block, int index, uint16_t address, uint16_t quantity);
    // The block of the request task once its request has ended (the task
    // lets it go); nullptr while none has, or when "Enable" is off.
    TModbusBlock* TakeFinishedRequest();
    // A probe answer over the channel of Index is a whole frame from this
    // device to a request of Function (an exception answer counts).
    bool ProbeAnswered(int index, std::span<const uint8_t> answer, uint8_t function) const;
    // The cheapest enabled read block, no more often than the slowest block
    // is polled on that channel; an exception answer counts as answered.
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    TModbusTask& RequestTask() const;
    TModbusTask& ProbeTask() const;
    // When the probe of the other channel, or the next read, may go out;
    // TDevice::kNoStepDue when not by the clock.
    uint64_t ProbeDue(uint64_t now);
    uint64_t ReadDue(uint64_t now) const;
    // The transaction id last sent over the channel of Index.
    uint16_t LastTransactionId(int index) const { return FMTPCId[index == kReserveChannel ? 1 : 0]; }

    // Where an address of a tag or block lies in the image, and how many
    // image addresses a read block covers: the same numbers here; devices
    // whose addresses are not registers map them.
    virtual uint16_t ImageAddressOf(uint16_t address) const { return address; }
    virtual uint16_t ImageCountOf(const TModbusBlock& block) const { return block.Count(); }
    virtual void DecodeTag(TModbusRegister& tag);
    // The tag's value in the image (false for a type it cannot hold) and the
    // quality of the image over the tag's registers.
    bool ImageValue(const TModbusRegister& tag, Variant& value) const;
    uint16_t ImageQuality(const TModbusRegister& tag) const;
    // Both at once; a tag of one register finds its place in the image once.
    // Inline in DecodeTag, its one caller (ModbusPolling.cpp): a call per
    // register decoded costs more than the word read itself.
    inline bool ImageValueAndQuality(const TModbusRegister& tag, Variant& value, uint16_t& quality) const;
    // A Word tag's value from its register: the whole word, or its bit field.
    static unsigned short WordValue(const TModbusRegister& tag, uint16_t word);
    // The "Connected" tag from the read blocks (Given when there are none);
    // when not connected, the blocks read so far are marked for reading again.
    virtual void UpdateConnected(TModbusBlock* given);

    // The answer step's shared ends.
    void EndSuccessfulRequest(TModbusBlock& block);
    // Quality decides whether the line is lost (24); LineLost says so
    // whatever the quality (a line silent through every try).
    void RetryOrFail(TModbusBlock& block, uint16_t quality, bool lineLost = false);
    void RemoveBlock(TModbusBlock& block);
    // Queues Task again with the bytes it holds.
    void Resend(TModbusTask& task, TModbusBlock& block);
    // The tags of a block, from the image.
    void DecodeBlockTags(TModbusBlock& block);
    // Sends Block's write request over the current channel.
    void SendWriteRequest(TModbusBlock& block);
    // The tag's write value into Scratch at Addr; a part of a register first
    // takes, once per address (FirstOfAddress), the register the image holds at ImageAddr.
    void ComposeWriteValue(TModbusSpace& scratch, TModbusRegister& tag, uint16_t addr, uint16_t imageAddr,
                           bool& firstOfAddress);

private:
    // The import proper, into this device (a staging copy): clears the
    // settings, then takes every row it can read; ItemFailed tells of rows left out.
    void ReadCSVText(const std::string& text, bool& itemFailed);
    struct TWriteTagLists;

    void CreateStatistics();
    // The answer step's parts.
    bool TakeReadAnswer(TModbusBlock& block, std::span<const uint8_t> data);
    void TakeWriteAnswer(TModbusBlock& block);
    void FailTemporaryBlock(TModbusBlock& block, uint16_t quality);
    void MakeWriteBlocks(std::vector<TModbusRegister*>& registers, std::vector<TModbusRegister*>& bits,
                         bool write);
    void CloseWriteBlock(std::unique_ptr<TModbusBlock> block, TModbusSpace& scratch, bool registers, bool write);
    // Answers dropped without a line of the checks' own (a frame whose
    // transaction id nobody waited for, a byte count that does not fit the
    // request) are each written once, until the device takes an answer.
    enum TDroppedAnswer : uint8_t { daTransactionId = 1, daByteCount = 2 };
    void LogDroppedAnswer(TDroppedAnswer kind, const std::string& text);
    void MakeBlockTags(TModbusBlock& block, TGroup* blocksGroup);

    bool FUse05Cmd = true;
    bool FUse06Cmd = true;
    uint16_t FMaxRegsCount = 125;
    uint16_t FMaxCoilsCount = 2000;
    uint16_t FRegsBreak = 1;
    uint16_t FBitsBreak = 1;
    uint32_t FDefPeriod[2] = {1000, 1000};
    uint32_t FDefTryCount = 3;
    uint32_t FDefTryDelay = 10000;
    bool FDefEnableOPC = false;
    bool FDefEnable = true;
    bool FStarting = false;
    uint8_t FID = 1;
    bool FRTUOverIP[2] = {false, false};
    // Ahead of the pointer: with the flags above they fill its word.
    uint16_t FMTPCId[2] = {0, 0};
    uint8_t FProbeFunction = 0; // of the probe on its way
    uint8_t FDroppedAnswersLogged = 0; // TDroppedAnswer bits
    std::unique_ptr<TModbusSpace> FModbusSpace;
    int FBlockIndex = 0;
    int FWriteIndex = 0;
    // While tags are decoded from the image: the moment their changes
    // carry, read once for all of them (Tick 0: none, DecodeTag reads the clock).
    TDecodeMoment FDecodeMoment;
};

} // namespace quarn
