#pragma once
// A user tag of a Pulsar counter: it names its parameter by the parameter's
// full name ("intname") and may add a correction offset to every value read.
#include "engine/SimpleTag.h"

#include <string>

namespace quarn {

class TPulsarBlock;
class TPulsarParam;

class TPulsarTag : public TSimpleTag {
public:
    const std::string& InternalName() const { return FInternalName; }
    void SetInternalName(std::string name) { FInternalName = std::move(name); }
    // Bound by the device's Start; nullptr after loading.
    TPulsarParam* Param() const { return FParam; }
    void SetParam(TPulsarParam* param) { FParam = param; }
    TPulsarBlock* Block() const { return FBlock; }
    void SetBlock(TPulsarBlock* block) { FBlock = block; }

    // The correction offset, in the tag's type.
    const Variant& CorrectValue() const { return FCorrectValue; }
    void SetCorrectValue(const Variant& value);
    // General-format text with 15 significant digits for single and double tags.
    std::string CorrectValueAsString() const;

    bool OnlyForRead() const override;
    // Name, description, type and access from the parameter.
    void BindParam(TPulsarParam& param);

    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

private:
    std::string FInternalName;
    TPulsarParam* FParam = nullptr;
    TPulsarBlock* FBlock = nullptr;
    Variant FCorrectValue{0};
};

} // namespace quarn
