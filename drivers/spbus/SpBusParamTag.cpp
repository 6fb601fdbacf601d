/*
 * Copies, clones and stores the address of an SPBus tag: channel, parameter and element index.
 * Cloning goes through Assign, so a field added to the tag reaches clones once Assign copies it.
 */
#include "drivers/spbus/SpBusParamTag.h"

#include "platform/Exception.h"

namespace quarn {

void TSpBusParamTag::Assign(const TTag& source)
{
    const auto* other = dynamic_cast<const TSpBusParamTag*>(&source);
    if (!other)
        throw EConvertError("Invalid class typecast: an SPBus tag copies only an SPBus tag");
    if (other == this)
        return;
    // The base part comes after the type check, so a foreign source leaves this tag unchanged.
    // FData is not copied: the target keeps its own block pointer and a clone starts with none.
    TTag::Assign(source);
    FChannel = other->FChannel;
    FParam = other->FParam;
    FParamIndex = other->FParamIndex;
    FReadOnly = other->OnlyForRead();
    FChannelType = other->FChannelType;
}

std::unique_ptr<TTag> TSpBusParamTag::CloneSelf() const
{
    auto clone = std::make_unique<TSpBusParamTag>();
    clone->Assign(*this);
    return clone;
}

void TSpBusParamTag::SaveSettings(TXmlNode node) const
{
    TTag::SaveSettings(node);
    SetNodeAttribute(node, "channel", static_cast<int>(FChannel));
    SetNodeAttribute(node, "param", static_cast<int>(FParam));
    SetNodeAttribute(node, "pindex", static_cast<int>(FParamIndex));
}

void TSpBusParamTag::LoadSettings(TXmlNode node, TXmlAttributes& attributes)
{
    TTag::LoadSettings(node, attributes);
    FChannel = GetNodeAttribute(attributes, "channel", 0);
    FParam = GetNodeAttribute(attributes, "param", 0);
    FParamIndex = GetNodeAttribute(attributes, "pindex", 0);
}

} // namespace quarn
