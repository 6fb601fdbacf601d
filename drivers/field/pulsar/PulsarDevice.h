#pragma once
// The common driver of the counters that speak the Pulsar binary protocol.
// A model adds its rows to the parameter table and decodes its channel
// values; the base owns the frames and their checks, the clock, the
// parameter replies, repeats, the probe of the other channel, the system
// tags and the stored settings.
//
// User tags name a parameter by its full name. At Start each tag joins its
// parameter's read block; blocks without tags are dropped. A valid answer
// of bad quality (an error reply, a short reply) disables its block until
// the next start: asking again would only get the same answer.
//
// Writes: only the clock carries data the protocol defines. A field of the
// clock is written by reading the clock first and sending it back with that
// field replaced; the task learns S_OK when the counter acknowledges.
#include "drivers/field/pulsar/PulsarBlock.h"
#include "drivers/field/pulsar/PulsarFrame.h"
#include "drivers/field/pulsar/PulsarParam.h"
#include "drivers/field/pulsar/PulsarTag.h"
#include "drivers/common/PolledMeter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quarn {

class TPulsarDevice : public TPolledMeter {
public:
    static constexpr uint32_t kReceiveLimit = 1000;
    static constexpr uint32_t kProbePeriods = 10; // reserve periods between probes

    TPulsarDevice();
    ~TPulsarDevice() override;

    // ---- the parameter table ----
    const std::vector<std::string>& ParamsGroups() const { return FParamsGroups; }
    std::vector<const TPulsarParam*> GetParamsList(const std::string& group) const;
    TPulsarParam* FindParam(const std::string& fullName) const;
    int ParamsCount() const { return static_cast<int>(FParams.size()); }
    // Clears and builds the table with fresh blocks; models append their rows.
    virtual void BuildParams();

    // ---- the device contract ----
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TPulsarTag>(); }
    void SaveSettings(TXmlNode node) const override;
    void Start(bool manual) override;

    // The serial number requests go to: the "ID" tag's value.
    uint64_t Address() const { return AddressFromIDTag(); }

protected:
    void RebuildTable() override { BuildParams(); }
    std::string IDDescription() const override { return "Серийный номер устройства"; }
    // Decodes a reply to command 1 or 62 for Block; returns the block quality.
    virtual uint16_t ParseValues(TPulsarBlock& block, std::span<const uint8_t> frame) = 0;

    // For the models' tables.
    TPulsarBlock* AddBlock(uint8_t cmd, uint8_t subCmd, bool writeable);
    TPulsarParam& AddParam(const std::string& group, const std::string& name, int32_t index, VARTYPE type,
                           TPulsarBlock* read, TPulsarBlock* write, bool readOnly, bool correction = false,
                           const std::string& description = {});

    // The decoders of value replies.
    uint16_t ParseDoubleValues(TPulsarBlock& block, std::span<const uint8_t> frame);
    uint16_t ParseFourByteValues(TPulsarBlock& block, std::span<const uint8_t> frame);
    uint16_t ParseClock(TPulsarBlock& block, std::span<const uint8_t> frame);
    uint16_t ParseClockWriteAck(std::span<const uint8_t> frame);
    uint16_t ParseParam(TPulsarBlock& block, std::span<const uint8_t> frame);

    void TakeWriteTask() override;
    void ProcessAnswer() override;
    void ProcessSystemTag(TTag& tag) override;
    void SendBlock(TChannelTask& task, TBlock& block, int index) override
    {
        RequestBlock(task, static_cast<TPulsarBlock&>(block), index);
    }
    void SendWrite(TBlock& block) override { RequestWrite(static_cast<TPulsarBlock&>(block)); }
    // Its address bytes are those of the request.
    bool ProbeAnswerGood(std::span<const uint8_t> answer) const override;
    // Ten reserve periods of the first read block, counted in 64 bits.
    uint64_t ProbePeriod() const override;
    // Every write block off and empty: a write that ended without its answer.
    void DropWriteBlocks() override;
    bool ReadAllowed() override { return !RefuseAddress(); }

    std::vector<std::unique_ptr<TPulsarParam>>& Params() { return FParams; }

private:
    // Builds the request of a block into the work buffer and queues it.
    void RequestBlock(TChannelTask& task, TPulsarBlock& block, int index);
    void RequestWrite(TPulsarBlock& block);
    void SendRequest(TChannelTask& task, TPulsarBlock& block, int index, std::span<const uint8_t> data,
                     uint8_t cmd);
    // The tags' positions in a value reply: their parameters' indexes, distinct and ascending.
    static std::vector<int32_t> RequestedIndexes(const TPulsarBlock& block);
    // The clock read for a field write has come: the write goes out next,
    // or fails when the composed clock is no date.
    void ComposeClockWrite(TPulsarBlock& block);
    // The write of Block is over with Result.
    void EndWrite(TPulsarBlock& block, HRESULT result);
    // A serial number no meter has: nothing is sent, the tags show it.
    bool RefuseAddress();

    std::array<uint8_t, kPulsarBufferSize> FTempBuff{};
    uint16_t FPacketID[2] = {0, 0};
    TPulsarClock FClock;
    std::vector<std::string> FParamsGroups;
    std::vector<std::unique_ptr<TPulsarParam>> FParams;
    uint64_t FLastPollTime = 0;
    bool FAddressRefused = false;
};

} // namespace quarn
