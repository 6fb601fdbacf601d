#pragma once
// A user tag of a Mercury 200-family meter: it names its parameter by the
// parameter's full name ("intname"), bound to the device's row at Start.
#include "engine/SimpleTag.h"

#include <string>

namespace quarn {

class TMerc200Param;

class TMerc200Tag : public TSimpleTag {
public:
    static constexpr uint32_t kDefaultPeriod = 10000;

    TMerc200Tag();

    const std::string& IntName() const { return FIntName; }
    void SetIntName(std::string name) { FIntName = std::move(name); }
    // Bound at Start; nullptr when the name matches no parameter.
    TMerc200Param* Param() const { return FParam; }
    void SetParam(TMerc200Param* param) { FParam = param; }

    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

private:
    std::string FIntName;
    TMerc200Param* FParam = nullptr;
};

} // namespace quarn
