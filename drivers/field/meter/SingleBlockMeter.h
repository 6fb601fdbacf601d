#pragma once
// The base of the field meters read by one request of one block (IVTM-7M,
// VSE): a group "AI" of read-only value tags, the statistics tags with a
// 16-bit "ID" and no "Enable", the per-block tags, repeats, a single request
// per try delay once the block has failed, and the reserve-channel probe.
// A meter says what its request is and how an answer becomes values.
#include "engine/Device.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn {

class TSingleBlockMeter : public TDevice {
public:
    static constexpr uint32_t kMaxAnswerSize = 100;

    TSingleBlockMeter();
    void Init() override;

    uint16_t ID() const { return FID; }
    void SetID(uint16_t id) { FID = id; }
    TBlock& ReadBlock() const { return *ReadBlocks().GetItem(0); }

    std::string GetIDString() const override { return std::to_string(FID); }
    std::unique_ptr<TTag> CreateTag() const override;
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;
    void ProcessSystemTags() override;
    void UpdateTagsNames() override;

protected:
    struct TValueTag {
        const char* Name;
        VARTYPE Type;
        const char* Description;
    };
    // The value tags of the meter, in order.
    virtual std::vector<TValueTag> ValueTags() const = 0;
    // The request to the address in the "ID" tag.
    virtual std::vector<uint8_t> Request() const = 0;
    // The answer is a whole frame of the meter (the probe's test).
    virtual bool CheckFrame(std::span<const uint8_t> answer) const = 0;
    // Stores the values of an answer; false (with Quality, counted and
    // logged by the meter) when it is refused.
    virtual bool Decode(std::span<const uint8_t> answer, uint16_t& quality) = 0;

    bool CheckReady() override;
    // The one block, when enabled, once per its period on the other channel.
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    void ProcessAnswer() override;
    void ProcessWrite() override {}
    void ProcessRead() override;
    void TakeWriteTask() override;

    // The "ID" tag's value as the address of the next request.
    uint16_t Address() const;
    // Stores Value with quality 192.
    static void StoreValue(TTag& tag, const Variant& value);
    // A value the answer did not deliver keeps its value, with quality 12.
    void MarkNotDelivered(TTag& tag);

private:
    void CreateValueTags();
    void CreateBlockTags();
    void ProcessBlockTags();
    void SendRequest(TChannelTask& task, int channel);
    void UpdateValueTags();

    uint16_t FID = 1;
    std::vector<TTag*> FNotDelivered;
};

} // namespace quarn
