#pragma once
// The base of devices that speak the WAKE link. One request per block:
// the read step walks the due read blocks round-robin, the write step sends
// the prepared write blocks, and the answer step checks every answer (see
// WAKEFrame.h), retries it up to the block's try count and then fails the
// block. The channel that is not current is probed with the echo command
// every minute.
//
// A concrete device fills the parameter table (FillParams), gives the data
// of its commands' requests (RequestData), decodes its records (ParseAnswer)
// and turns written tags into write blocks (PrepareWrites). A write block
// that sends a whole record names the read block of that record
// (RefreshBlock): the write step reads the record first and builds the
// write from that fresh answer (BuildWrite), so that a write changes only
// the fields written.
#include "drivers/field/wake/WAKEParam.h"
#include "engine/Device.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn {

// Run-time state of a write block between the write intake and its answer.
enum TWAKEWritePhase : uint8_t {
    wpIdle,
    wpRefresh, // the record is read first
    wpSend,    // the write buffer is ready
};

class TWAKEDevice : public TDevice {
public:
    static constexpr uint64_t kProbePeriod = 60000;
    static constexpr uint32_t kStoredTryDelay = 30000;

    TWAKEDevice();
    ~TWAKEDevice() override;
    // The statistics tags, then the parameter table.
    void Init() override;

    uint8_t ID() const { return FID; }
    void SetID(uint8_t value) { FID = value; }
    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t value) { FTryDelay = value; }
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t value) { FTryCount = value; }

    // The parameter table and its group names in table order.
    const std::vector<std::string>& ParamsGroups() const { return FParamsGroups; }
    const TParamsList& Params() const { return FParams; }
    TWAKEBlock* EchoBlock() const { return FEchoBlock; }
    // Every user tag meets the parameter of its internal name; one that
    // meets none loses its internal name, and RemoveUnboundTags drops it.
    void BindTags();
    void RemoveUnboundTags();

    std::string GetIDString() const override { return std::to_string(FID); }
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TWAKETag>(); }
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void ExportToCSV(const std::string&) override {}
    void ImportFromCSV(const std::string&) override {}
    void Start(bool manual) override;
    void SetBlocksFail(TBlock* block, uint16_t quality) override;
    // Also the write records in progress: none of them goes out after the rest.
    void StepFailed() override;

protected:
    bool CheckReady() override;
    // The echo request every probe period; an answer counts as received and,
    // while the echo block has tries left, a failed one marks the line down.
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    // Only a client's write of false stops the device, and only a connected one.
    TEnableOff EnableOffRule() const override { return eoWrittenWhileConnected; }
    void TakeWriteTask() override;
    void ProcessAnswer() override;
    void ProcessWrite() override;
    void ProcessRead() override;

    // ---- for the concrete device ----
    // Empties the table and makes the echo block. Overrides call it first.
    virtual void FillParams();
    // The data of Block's request; nothing when the block has none.
    virtual std::optional<std::vector<uint8_t>> RequestData(const TWAKEBlock& block) = 0;
    // Decodes an accepted answer (the destuffed frame) for a read block into
    // its tags' values; C0h when taken, else 0Ch.
    virtual uint16_t ParseAnswer(std::span<const uint8_t> frame, TWAKEBlock& block);
    // Turns WriteTags into write blocks (EnableWrite). The base fails every
    // write tag still pending with E_FAIL and empties the list.
    virtual void PrepareWrites();
    // The read block whose fresh answer a write of Block is built from;
    // nullptr when the write is ready as prepared.
    virtual TWAKEBlock* RefreshBlock(const TWAKEBlock& block) const
    {
        (void)block;
        return nullptr;
    }
    // The write buffer of Block from the record just read; false when it
    // cannot be built.
    virtual bool BuildWrite(TWAKEBlock& block)
    {
        (void)block;
        return false;
    }
    // Block goes out with the next write step and reports to Tag; its
    // phase starts over when it was idle.
    void EnableWrite(TWAKEBlock& block, TTag& tag);
    // The tags of the current write that a write block carries.
    std::vector<TTag*>& WrittenTags(const TWAKEBlock& block);

    // A new block of this family in the read or the write blocks.
    template <class TBlockClass, class... TArgs>
    TBlockClass* AddBlock(bool writable, TArgs&&... args)
    {
        auto* block = new TBlockClass(std::forward<TArgs>(args)...);
        PrepareBlock(*block, writable);
        return block;
    }
    void AddParam(TParam* param);
    void AddGroup(const std::string& name) { FParamsGroups.push_back(name); }

    // The address requests carry: the "ID" tag's value.
    uint8_t Address() const;

private:
    void PrepareBlock(TWAKEBlock& block, bool writable);
    // Request frames: Request's command and data, for DataBlock's answer.
    bool SendBlockRequest(TChannelTask& task, TWAKEBlock& request, TWAKEBlock& dataBlock, int index);
    void SendWrite(TChannelTask& task, TWAKEBlock& block, int index);
    // The answer step's success and failure for one kind of block.
    void ReadTaken(TWAKEBlock& block, uint16_t code);
    void WriteDone(TWAKEBlock& block);
    void WriteFailed(TWAKEBlock& block, uint16_t quality);
    void DropWrites(uint16_t quality);
    // The write blocks of a task that ended without them are disabled.
    void ForgetWrites();

    TWAKEBlock* FEchoBlock = nullptr;
    uint8_t FID = 1;
    uint32_t FTryDelay = 1000;
    uint32_t FTryCount = 3;
    int FReadIndex = 0;
    int FWriteIndex = 0;
    std::vector<std::string> FParamsGroups;
    TParamsList FParams{true};
    // Per write block: the phase and the tags of the current write.
    struct TWriteState {
        TWAKEWritePhase Phase = wpIdle;
        std::vector<TTag*> Tags;
    };
    std::map<const TWAKEBlock*, TWriteState> FWrites;
    TWriteState& WriteState(const TWAKEBlock& block);
};

} // namespace quarn
