#pragma once
// The SNMP device ("snmp"): one agent, one tag per OID. Its tags are read
// in blocks of equal periods (at most MaxBlockSize OIDs per GetRequest) and
// written in blocks per client write (SetRequest). The device never touches
// the network: it fills the query of a block, hands the block to its SNMP
// channel as the task's data and reads the reply on a later pass.
//
// A request without a reply is sent again TryCount times; then the line
// counts as lost (quality 24): the device asks for the other channel when
// one still answers and switching is automatic, else the block fails (with
// AllTagsBad off, every read block). A reply whose error status is not 0
// carries no values: its read tags get 16, its write tags E_FAIL.
//
// Only "SentPackets" counts; the device has no "ID" tag.
#include "drivers/field/snmp/SNMPBlock.h"
#include "engine/Device.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quarn {

inline constexpr TDeviceKindId dtSNMP{52, "snmp"};

class TSNMPTask;

class TSNMPDevice : public TDevice {
public:
    static constexpr int kDefaultMaxBlockSize = 10;
    static constexpr uint32_t kDefaultTryDelay = 1000;
    static constexpr uint32_t kDefaultTryCount = 3;

    TSNMPDevice();
    ~TSNMPDevice() override;

    // The base tags, then the statistics tags with "Enable" and without "ID".
    void Init() override;

    // The most OIDs in one request ("paramscount"); at least 1 is used.
    int MaxBlockSize() const { return FMaxBlockSize; }
    void SetMaxBlockSize(int value) { FMaxBlockSize = value; }
    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t value) { FTryDelay = value; }
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t value) { FTryCount = value; }
    // The probe block of the channel that is not current; nullptr without tags or before Start.
    TSNMPBlock* CheckBlock() const { return FCheckBlock.get(); }

    std::string GetDeviceTypeString() const override { return "SNMP"; }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSNMPDevice>(); }
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;
    void Stop() override;
    // The base failure, then the block's tags take its quality.
    void SetBlocksFail(TBlock* block, uint16_t quality) override;

    // The reply of Block into its tags (with nullptr: every read block's
    // quality into its tags), then the "Connected" tag from the read blocks.
    void ApplyBlockResults(TSNMPBlock* block);

protected:
    bool CheckReady() override;
    // The check block (a GET of the first tag's OID) stands in for read
    // blocks, once per try delay; a channel that is bound but down is still
    // probed, and any reply counts as answered.
    bool CanProbe() const override { return FCheckBlock != nullptr; }
    bool ProbesLineDown() const override { return true; }
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    // Turning false stops the device at once, connected or not, and writes
    // fail for as long as it stays off.
    TEnableOff EnableOffRule() const override { return eoOncePerSpell; }
    // Every block, and a request still out is given up.
    void DisablePolling() override;
    void TakeWriteTask() override;
    void ProcessAnswer() override;
    void ProcessWrite() override;
    void ProcessRead() override;
    std::unique_ptr<TChannelTask> CreateChannelTask() const override;
    // The step a read or the probe is due at, or the next pass when the
    // device has something in hand; a device waiting for its answer is left
    // alone until the answer wakes it.
    uint64_t NextStepTime(uint64_t now) override;

private:
    void BuildReadBlocks();
    void BuildWriteBlocks();
    void BuildCheckBlock();
    std::unique_ptr<TSNMPBlock> NewBlock(bool writeable) const;
    TSNMPTask& RequestTask() const;
    TSNMPTask& ProbeTask() const;
    TSNMPBlock* ReadBlock(int index) const { return static_cast<TSNMPBlock*>(ReadBlocks().GetItem(index)); }
    // Queues Block on the request task over the current channel.
    void Send(TSNMPBlock& block);
    void TakeAnswer(TSNMPBlock& block);
    void RetryOrFail(TSNMPBlock& block);
    void RemoveTemporary(TSNMPBlock& block);
    // The tags of Block from its reply (or its quality when it failed).
    void ApplyTags(TSNMPBlock& block, bool fromReply);
    void UpdateConnected();
    // When ProcessRead and the probe would send next.
    uint64_t ReadDue(uint64_t now) const;
    uint64_t ProbeDue(uint64_t now) const;

    int FBlockIndex = 0;
    int FWriteIndex = 0;
    int FMaxBlockSize = kDefaultMaxBlockSize;
    uint32_t FTryDelay = kDefaultTryDelay;
    uint32_t FTryCount = kDefaultTryCount;
    std::unique_ptr<TSNMPBlock> FCheckBlock;
};

} // namespace quarn
