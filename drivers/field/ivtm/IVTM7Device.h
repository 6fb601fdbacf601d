#pragma once
// The IVTM-7M hygrometer: temperature, humidity, supply voltage and
// pressure read by one ASCII request with a sum checksum and a CR.
#include "drivers/field/meter/SingleBlockMeter.h"

namespace quarn {

inline constexpr TDeviceKindId dtIVTM7M{6, "ivtm7m"};

class TIVTM7Device : public TSingleBlockMeter {
public:
    TIVTM7Device();
    std::string GetDeviceTypeString() const override { return "ИВТМ-7М"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TIVTM7Device>(); }

    // "$", the address in four hex digits, "RR000010".
    std::string Command() const;
    // Body, two checksum characters, a final character; 4 characters at least.
    static bool CheckAnswer(std::string_view answer);

protected:
    std::vector<TValueTag> ValueTags() const override;
    std::vector<uint8_t> Request() const override;
    bool CheckFrame(std::span<const uint8_t> answer) const override;
    bool Decode(std::span<const uint8_t> answer, uint16_t& quality) override;
};

} // namespace quarn
