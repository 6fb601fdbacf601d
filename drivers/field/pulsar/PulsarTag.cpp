/*
 * Keeps a tag's correction offset in the tag's own value type while the tag is bound, copied,
 * saved and loaded. Each method that stores an offset passes it through InType, which falls back
 * to zero when the value does not convert. Where the base class or a parameter may change the
 * type, that step runs first and the offset is converted afterwards; the other order would leave
 * it in the old type.
 */
#include "drivers/field/pulsar/PulsarTag.h"

#include "drivers/field/pulsar/PulsarParam.h"

#include <cstdio>

namespace quarn {

namespace {

// Value in Type, or 0 in Type when it does not convert.
Variant InType(const Variant& value, VARTYPE type)
{
    Variant result;
    if (value.TryChangeType(type, result))
        return result;
    if (Variant(0).TryChangeType(type, result))
        return result;
    return Variant(0);
}

} // namespace

void TPulsarTag::SetCorrectValue(const Variant& value) { FCorrectValue = InType(value, vType()); }

std::string TPulsarTag::CorrectValueAsString() const
{
    if (vType() != VT_R4 && vType() != VT_R8)
        return FCorrectValue.AsString();
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", FCorrectValue.AsDouble());
    return text;
}

bool TPulsarTag::OnlyForRead() const
{
    // Read access on the tag itself wins over the parameter's flag; the base class is asked only
    // when no parameter is bound.
    if (AccessType() == atRead)
        return true;
    if (FParam)
        return FParam->ReadOnly;
    return TSimpleTag::OnlyForRead();
}

void TPulsarTag::BindParam(TPulsarParam& param)
{
    FInternalName = param.FullName();
    SetName(param.IntName());
    SetDescription(param.Description);
    SetvType(param.vType);
    SetAccessType(param.ReadOnly ? atRead : atFull);
    SetReadOnly(param.ReadOnly);
    FCorrectValue = InType(FCorrectValue, vType());
}

void TPulsarTag::Assign(const TTag& source)
{
    TSimpleTag::Assign(source);
    if (const auto* tag = dynamic_cast<const TPulsarTag*>(&source)) {
        FInternalName = tag->FInternalName;
        FCorrectValue = InType(tag->FCorrectValue, vType());
    }
}

std::unique_ptr<TTag> TPulsarTag::CloneSelf() const
{
    // The copy starts unbound: Assign carries over the internal name and the offset, not FParam or
    // FBlock.
    auto tag = std::make_unique<TPulsarTag>();
    tag->Assign(*this);
    return tag;
}

void TPulsarTag::SaveSettings(TXmlNode node) const
{
    TSimpleTag::SaveSettings(node);
    SetNodeAttribute(node, "intname", FInternalName);
    SetNodeAttribute(node, "correction", CorrectValueAsString());
}

void TPulsarTag::LoadSettings(TXmlNode node, TXmlAttributes& attributes)
{
    TSimpleTag::LoadSettings(node, attributes);
    FInternalName = GetNodeAttribute(attributes, "intname", std::string());
    FCorrectValue = InType(Variant(GetNodeAttribute(attributes, "correction", std::string("0"))), vType());
}

} // namespace quarn
