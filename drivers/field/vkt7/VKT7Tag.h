#pragma once
// A user tag of a VKT-7 meter: bound by the full name of its parameter
// ("intname") to one row of the device's parameter table.
#include "engine/SimpleTag.h"

#include <cstdint>
#include <string>

namespace quarn {

class TVKT7Param;

class TVKT7Tag : public TSimpleTag {
public:
    static constexpr uint32_t kDefaultPeriod = 10000;

    TVKT7Tag();

    const std::string& InternalName() const { return FInternalName; }
    void SetInternalName(std::string name) { FInternalName = std::move(name); }
    TVKT7Param* Param() const { return FParam; }
    void SetParam(TVKT7Param* param) { FParam = param; }
    // Tick of the last decoding of its value; 0 = never.
    uint64_t LastReadTime() const { return FLastReadTime; }
    void SetLastReadTime(uint64_t tick) { FLastReadTime = tick; }
    // Bound, and among the meter's active elements after the last element list.
    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }

    // Takes the parameter's name, type and read-only access and joins its tags.
    void BindParam(TVKT7Param* param);

    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

private:
    std::string FInternalName;
    TVKT7Param* FParam = nullptr;
    uint64_t FLastReadTime = 0;
    bool FActive = false;
};

} // namespace quarn
