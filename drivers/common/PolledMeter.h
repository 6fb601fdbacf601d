#pragma once
// The polling loop of the meters that are read one block per request over
// the device's channels (the Mercury 200 family and the Pulsar counters):
// the read step walks the blocks in turn and sends the first one due, a
// request is queued with its statistics, a failed step or task drops the
// write in progress and a lost line asks for the other channel. The meters
// frame and judge their own requests and answers. The base also keeps what
// the meters store alike: a 32-bit "ID", the try delay and count, and a
// parameter table made afresh on loading and at Stop.
#include "engine/Device.h"

#include <cstdint>
#include <span>

namespace quarn {

class TPolledMeter : public TDevice {
public:
    static constexpr uint32_t kStoredTryDelay = 1000; // "trydelay" missing in a file
    explicit TPolledMeter(uint32_t tryDelay);

    // The base tags, the statistics tags without their "ID", a 32-bit "ID"
    // (IDDescription), then the table.
    void Init() override;
    uint32_t ID() const { return FID; }
    void SetID(uint32_t value) { FID = value; }
    std::string GetIDString() const override { return std::to_string(FID); }
    // Also the ID, the try delay and count and the user tags of a meter.
    void Assign(const TDevice& source) override;
    // The table is made afresh before the user tags are read.
    void LoadSettings(TXmlNode node) override;
    // The table is made afresh: the run's blocks go.
    void Stop() override;

    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t value) { FTryDelay = value; }
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t value) { FTryCount = value; }

    // Also the write blocks in progress: none of them goes out after the rest.
    void StepFailed() override;

protected:
    // ---- what a meter provides ----
    // Clears and builds the parameter table with fresh blocks.
    virtual void RebuildTable() = 0;
    // What the "ID" tag is called in the meter's terms.
    virtual std::string IDDescription() const { return TStatisticsTags().IDDescription; }
    // Builds Block's read request into Task and queues it on the channel of Index.
    virtual void SendBlock(TChannelTask& task, TBlock& block, int index) = 0;
    // Builds the write block's request into the main task and queues it.
    virtual void SendWrite(TBlock& block) = 0;
    // The answer to a probe of the other channel came from this meter, whole.
    virtual bool ProbeAnswerGood(std::span<const uint8_t> answer) const = 0;
    // How long after the last probe the next one goes out.
    virtual uint64_t ProbePeriod() const = 0;
    // Every write block off and empty: the write in progress is over.
    virtual void DropWriteBlocks() = 0;
    // How long a failed block waits before it is asked again.
    virtual uint32_t FailDelay(const TBlock&) const { return FTryDelay; }
    // False: nothing may be sent now.
    virtual bool ReadAllowed() { return true; }

    // ---- the loop ----
    bool CheckReady() override;
    // The first read block's request every probe period, after a failed
    // probe also not before the try delay.
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    // Nothing goes out while ReadAllowed refuses.
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    // Only a client's write of false stops a meter, and only a connected one.
    TEnableOff EnableOffRule() const override { return eoWrittenWhileConnected; }
    void ProcessWrite() override;
    void ProcessRead() override;
    // Quality says the line is lost: the current channel is marked down and,
    // when the other may serve, a channel change is asked for (true) or else
    // "Connected" goes false.
    bool LineLost(uint16_t quality);
    // Writes cannot be served: the one in progress and the pending ones fail.
    void FailAllWrites();
    // The "ID" tag's value, the stored ID while it holds no number.
    uint64_t AddressFromIDTag() const;
    // "id", "trydelay" and "trycount" after the base's settings.
    void SaveMeterSettings(TXmlNode node) const;

    uint32_t FID = 1;
    TSystemTag* FIDTag = nullptr;

    uint32_t FTryDelay;
    uint32_t FTryCount = 3;
    int FBlockIndex = 0;
    int FWriteIndex = 0;
};

} // namespace quarn
