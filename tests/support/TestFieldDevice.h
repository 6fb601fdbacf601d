#pragma once
// A small field driver for tests, written the way every driver implements
// the device contract: one read block of Word values polled over the
// current channel, one write per request, the base's probe of the other
// channel and "Enable" switch with the driver's choices open to the test,
// the statistics and command tags, the common ready check.
//
// Its protocol, for scripting a TScriptedChannel:
//   read   [address, 0x01]                   -> [address, 0x01, n, hi, lo, ...]
//   write  [address, 0x02, index, hi, lo]    -> [address, 0x02, index]
#include "engine/Device.h"
#include "tests/support/ScriptedChannel.h"

#include <vector>

namespace quarn::test {

class TTestFieldDevice : public TDevice {
public:
    TTestFieldDevice();

    // Base tags, statistics tags, the group "Values" and the read block.
    void Init() override;
    // A Word tag in "Values", read by the block (the Nth tag is value N).
    TSimpleTag* AddValueTag(const std::string& name);

    uint8_t Address() const { return FAddress; }
    void SetAddress(uint8_t address) { FAddress = address; }
    TBlock& ReadBlock() { return *FBlock; }

    static TBytes ReadRequest(uint8_t address);
    static TBytes ReadAnswer(uint8_t address, const std::vector<uint16_t>& values);
    static TBytes WriteRequest(uint8_t address, uint8_t index, uint16_t value);
    static TBytes WriteAnswer(uint8_t address, uint8_t index);

    std::string GetDeviceTypeString() const override { return "Test field device"; }
    std::string GetIDString() const override { return std::to_string(FAddress); }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TTestFieldDevice>(); }
    void Assign(const TDevice& source) override;
    void Start(bool manual) override;

    // The steps, each counted, for tests of the step order.
    std::vector<std::string> Steps;
    bool RecordSteps = false;

    // The choices a driver makes for the base's probe and "Enable" steps.
    // It probes a bound line whatever its state, so a line that comes back
    // is probed on the pass that finds it reopening.
    bool JudgesProbeWhileDisabled = false;
    bool ProbesDownLine = true;
    bool FailedProbeUndecided = false;
    TEnableOff EnableOff = eoNever;
    // Probes handed to a channel so far.
    int ProbesSent = 0;

protected:
    bool CheckReady() override;
    // The base's probe, noted as a step: the read of the block, once per
    // its period on the other channel and its try delay after a failure.
    void CheckReserveChannel() override;
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    bool ProbeJudgedWhileDisabled() const override { return JudgesProbeWhileDisabled; }
    bool ProbesLineDown() const override { return ProbesDownLine; }
    TEnableOff EnableOffRule() const override { return EnableOff; }
    void ProcessAnswer() override;
    void ProcessWrite() override;
    void ProcessRead() override;
    void ProcessHistory() override;

private:
    void Note(const char* step);
    // The tags of the block take quality Quality and report.
    void ReportBlock(uint16_t quality);
    bool SendRead(TChannelTask& task, int channel);

    uint8_t FAddress = 1;
    TGroup* FValues = nullptr;
    TBlock* FBlock = nullptr;  // owned by ReadBlocks
    TBlock FWriteMarker;       // the Data of a write request
    TTag* FWriting = nullptr;  // the tag of the write in flight
};

} // namespace quarn::test
