/*
 * Ties a user tag to its parameter by stored name: settings and copies carry only that name, and
 * BindParam sets the pointer again.
 */
#include "drivers/field/vkt7/VKT7Tag.h"

#include "drivers/field/vkt7/VKT7Param.h"
#include "foundation/SettingsAttributes.h"

namespace quarn {

TVKT7Tag::TVKT7Tag()
{
    SetPeriod(0, kDefaultPeriod);
    SetPeriod(1, kDefaultPeriod);
}

void TVKT7Tag::BindParam(TVKT7Param* param)
{
    // Param must not be null. Each call appends the tag to the parameter's list without looking
    // for an earlier entry, so a rebind needs that list emptied first.
    FParam = param;
    FInternalName = param->FullName();
    if (vType() != param->vType())
        SetvType(param->vType());
    SetAccessType(atRead);
    SetReadOnly(param->ReadOnly());
    param->TagsList().push_back(this);
}

void TVKT7Tag::Assign(const TTag& source)
{
    // FParam, FLastReadTime and FActive are not taken over, so a clone starts unbound.
    TSimpleTag::Assign(source);
    if (const auto* tag = dynamic_cast<const TVKT7Tag*>(&source))
        FInternalName = tag->FInternalName;
}

std::unique_ptr<TTag> TVKT7Tag::CloneSelf() const
{
    auto tag = std::make_unique<TVKT7Tag>();
    tag->Assign(*this);
    return tag;
}

void TVKT7Tag::SaveSettings(TXmlNode node) const
{
    TSimpleTag::SaveSettings(node);
    SetNodeAttribute(node, "intname", FInternalName);
}

void TVKT7Tag::LoadSettings(TXmlNode node, TXmlAttributes& attributes)
{
    TSimpleTag::LoadSettings(node, attributes);
    FInternalName = GetNodeAttribute(attributes, "intname", std::string());
}

} // namespace quarn
