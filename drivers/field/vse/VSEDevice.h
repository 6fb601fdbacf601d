#pragma once
// The VSE flow meter: flow, volume and running time read by one 6-byte
// binary request with a two's-complement check byte.
#include "drivers/field/meter/SingleBlockMeter.h"

namespace quarn {

inline constexpr TDeviceKindId dtVSE{41, "vse"};

class TVSEDevice : public TSingleBlockMeter {
public:
    static constexpr size_t kShortestReply = 14;
    static constexpr size_t kReplyWithRunning = 18;

    TVSEDevice();
    std::string GetDeviceTypeString() const override { return "ВСЭ И(БИ)-485"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TVSEDevice>(); }

    // The two's complement of the 8-bit sum of the bytes.
    static uint8_t CalcCheckByte(std::span<const uint8_t> bytes);
    // The last byte is the check byte of those before it.
    static bool CheckCheckByte(std::span<const uint8_t> frame);

protected:
    std::vector<TValueTag> ValueTags() const override;
    std::vector<uint8_t> Request() const override;
    bool CheckFrame(std::span<const uint8_t> answer) const override { return CheckCheckByte(answer); }
    bool Decode(std::span<const uint8_t> answer, uint16_t& quality) override;
};

} // namespace quarn
