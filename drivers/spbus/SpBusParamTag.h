#pragma once
// An SPBus tag: one parameter (element index -1) or one array element of a
// numbered channel of the instrument. The read-only flag and the channel
// type are not stored; the device's loader takes them from its dictionary.
#include "drivers/spbus/SpBusDictionary.h"
#include "engine/Tag.h"

#include <cstdint>

namespace quarn {

class TSpBusParamTag : public TTag {
public:
    int32_t Channel() const { return FChannel; }
    void SetChannel(int32_t value) { FChannel = value; }
    int32_t Param() const { return FParam; }
    void SetParam(int32_t value) { FParam = value; }
    int32_t ParamIndex() const { return FParamIndex; }
    void SetParamIndex(int32_t value) { FParamIndex = value; }
    bool IsElement() const { return FParamIndex != -1; }
    TSpChannelType ChannelType() const { return FChannelType; }
    void SetChannelType(TSpChannelType type) { FChannelType = type; }
    void SetOnlyForRead(bool value) { FReadOnly = value; }

    bool OnlyForRead() const override { return FReadOnly; }
    // The source must be an SPBus tag (else EConvertError).
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    // "channel", "param" and "pindex", each 0 when absent.
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

    // The read block that polls the tag; none before the blocks are built.
    void* Data() const { return FData; }
    void SetData(void* data) { FData = data; }

private:
    void* FData = nullptr;
    int32_t FChannel = 0;
    int32_t FParam = 0;
    int32_t FParamIndex = -1;
    bool FReadOnly = false;
    TSpChannelType FChannelType = spSystem;
};

} // namespace quarn
