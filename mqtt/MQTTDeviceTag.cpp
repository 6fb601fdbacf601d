/*
 * Pins a tag's value and payload to text: the constructor sets both types, Assign restores them
 * after copying, and the two load hooks answer text whatever the settings say.
 */
#include "mqtt/MQTTDeviceTag.h"

#include "engine/TagQuality.h"

namespace quarn {

TMQTTDeviceTag::TMQTTDeviceTag()
{
    SetvType(VT_BSTR);
    SetMQTTDataType(VT_BSTR);
    SetMQTTStringType(stUTF8);
}

void TMQTTDeviceTag::SetValue(const Variant& value)
{
    // May raise; the quality is set only afterwards, so a failed conversion leaves it alone.
    TSimpleTag::SetValue(value);
    SetQuality(value.IsNull() ? OPC_QUALITY_UNCERTAIN : OPC_QUALITY_GOOD);
}

TTagAccessType TMQTTDeviceTag::AccessType() const
{
    if (MQTTPublish())
        return MQTTSubscribe() ? atFull : atWrite;
    return atRead;
}

void TMQTTDeviceTag::Assign(const TTag& source)
{
    TSimpleTag::Assign(source);
    // The source may hold another type, which the base call can bring along.
    if (vType() != VT_BSTR)
        SetvType(VT_BSTR);
    if (MQTTDataType() != VT_BSTR)
        SetMQTTDataType(VT_BSTR);
}

std::unique_ptr<TTag> TMQTTDeviceTag::CloneSelf() const
{
    auto clone = std::make_unique<TMQTTDeviceTag>();
    clone->Assign(*this);
    return clone;
}

VARTYPE TMQTTDeviceTag::LoadTypeSetting(TXmlAttributes&) const { return VT_BSTR; }

VARTYPE TMQTTDeviceTag::LoadMQTTTypeSetting(TXmlAttributes&) const { return VT_BSTR; }

} // namespace quarn
