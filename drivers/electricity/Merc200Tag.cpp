/*
 * Carries the tag's parameter name through copying, saving and loading, each time after the base
 * class has handled its own part.
 */
#include "drivers/electricity/Merc200Tag.h"

namespace quarn {

TMerc200Tag::TMerc200Tag()
{
    SetPeriod(0, kDefaultPeriod);
    SetPeriod(1, kDefaultPeriod);
}

// FParam is not copied, so a clone has no parameter until SetParam is called on it.
void TMerc200Tag::Assign(const TTag& source)
{
    TSimpleTag::Assign(source);
    // A source of another tag type leaves the name unchanged.
    if (const auto* tag = dynamic_cast<const TMerc200Tag*>(&source))
        FIntName = tag->FIntName;
}

std::unique_ptr<TTag> TMerc200Tag::CloneSelf() const
{
    auto tag = std::make_unique<TMerc200Tag>();
    tag->Assign(*this);
    return tag;
}

void TMerc200Tag::SaveSettings(TXmlNode node) const
{
    TSimpleTag::SaveSettings(node);
    SetNodeAttribute(node, "intname", FIntName);
}

void TMerc200Tag::LoadSettings(TXmlNode node, TXmlAttributes& attributes)
{
    TSimpleTag::LoadSettings(node, attributes);
    FIntName = GetNodeAttribute(attributes, "intname", std::string());
}

} // namespace quarn
