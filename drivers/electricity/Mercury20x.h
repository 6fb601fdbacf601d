#pragma once
// The driver of the Mercury 200, 203 and 206 single-phase meters. Each
// model has a dictionary of parameters (Mercury200Tables); the user's tags
// name parameters, and at Start the tags are bound to the read and write
// blocks of their parameters; blocks without tags are dropped, so polling
// follows the tags the user made.
//
// One request at a time goes straight onto the current channel's read or
// write queue through the device's own task (no shared pool). A client
// write that touches several write blocks goes out block by block, one per
// pass that finds the line free, and its task is ready after the last one.
// Writes are composed on the last answer of the matching read block, so the
// fields a write does not touch go out as last read.
#include "drivers/electricity/Merc200Block.h"
#include "drivers/electricity/Merc200Param.h"
#include "drivers/electricity/Merc200Tag.h"
#include "drivers/common/PolledMeter.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

struct TMerc200Table;

class TMercury20x : public TPolledMeter {
public:
    static constexpr uint32_t kReceiveLimit = 1000;
    static constexpr uint32_t kNewTryDelay = 30000;   // a device made in memory
    static constexpr uint64_t kProbePeriod = 60000;   // between probes of the other channel

    TMercury20x();
    ~TMercury20x() override;

    // ---- the dictionary (tag editor) ----
    const std::vector<std::string>& ParamsGroups() const { return FParamsGroups; }
    // The IntName of every parameter of the group, in creation order.
    std::vector<const TMerc200Param*> GetParamsList(const std::string& group) const;
    // The first parameter of that full name; nullptr when none.
    TMerc200Param* FindParam(const std::string& fullName) const;
    TMerc200Param* GetParam(int position) const;
    int ParamsCount() const { return static_cast<int>(FParams.size()); }

    // ---- the device contract ----
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TMerc200Tag>(); }
    void SaveSettings(TXmlNode node) const override;
    void Start(bool manual) override;
    void SetBlocksFail(TBlock* block, uint16_t quality) override;

    // The address requests go to: the "ID" tag's value.
    uint32_t Address() const { return static_cast<uint32_t>(AddressFromIDTag()); }
    TSystemTag* AddressTag() const { return FIDTag; }

protected:
    // The model's dictionary.
    virtual const TMerc200Table& Table() const = 0;
    // The dictionary with fresh blocks.
    void RebuildTable() override;

    void TakeWriteTask() override;
    void ProcessAnswer() override;
    void ProcessSystemTag(TTag& tag) override;
    void SendBlock(TChannelTask& task, TBlock& block, int index) override
    {
        SendReadRequest(task, static_cast<TMerc200Block&>(block), index);
    }
    void SendWrite(TBlock& block) override { SendWriteRequest(static_cast<TMerc200Block&>(block)); }
    // Its first four bytes, most significant first, are the address.
    bool ProbeAnswerGood(std::span<const uint8_t> answer) const override;
    uint64_t ProbePeriod() const override { return kProbePeriod; }
    // Every block waits its own try delay.
    uint32_t FailDelay(const TBlock& block) const override { return block.TryDelay(); }
    // The write in progress is over: its blocks are disabled and emptied.
    void DropWriteBlocks() override;

private:
    // Tags meet blocks: each tag bound to its parameter and put into its
    // blocks by its access; empty blocks go; periods and retries set.
    void PrepareBlocks();
    void SendReadRequest(TChannelTask& task, TMerc200Block& block, int index);
    void SendWriteRequest(TMerc200Block& block);
    uint16_t ParseReadAnswer(TMerc200Block& block, std::span<const uint8_t> frame);
    uint16_t ParseWriteAnswer(TMerc200Block& block);
    void LogAnswerError(const std::string& text) const;
    // The write in progress ends: the block is done with Result for its tags.
    void EndWriteBlock(TMerc200Block& block, HRESULT result);

    std::vector<std::string> FParamsGroups;
    std::vector<std::unique_ptr<TMerc200Param>> FParams;
    std::unordered_map<std::string, TMerc200Param*> FParamsByName; // the first of each full name
};

} // namespace quarn
