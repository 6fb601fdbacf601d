/*
 * Extends the common tag with an agent object's OID, ASN.1 type and display form, and carries
 * these three through copying, cloning, saving and loading. Assign, SaveSettings and LoadSettings
 * let TTag handle the shared state before they touch the SNMP fields. CloneSelf relies on Assign,
 * so a field added to the class has to be added there to reach clones too.
 */
#include "drivers/field/snmp/SNMPTag.h"

#include "drivers/field/snmp/SNMPValues.h"
#include "engine/TagQuality.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Exception.h"

namespace quarn {

TSNMPTag::TSNMPTag() : FOID("1.3.6.1.2.1.1.1.0"), FASNType(ASN1_OCTSTR)
{
    SetName("sysDescr");
    SetDescription("Описание объекта");
    SetAccessType(atRead);
    SetvType(VT_BSTR);
}

void TSNMPTag::SetValue(const Variant& value)
{
    if (value.IsNull()) {
        TTag::SetValue(value);
        return;
    }
    Variant converted;
    // On a failed conversion the base setter is not called: only the quality changes here, and the
    // unconverted value is dropped.
    if (!value.TryChangeType(vType(), converted)) {
        SetQuality(OPC_QUALITY_SENSOR_FAILURE);
        return;
    }
    TTag::SetValue(converted);
}

std::string TSNMPTag::vTypeString() const
{
    const std::string base = vType() == VT_BYTE_ARRAY ? VarTypeAsText(VT_BYTE_ARRAY) : TTag::vTypeString();
    return SNMPTypeName(FASNType) + " (" + base + ")";
}

void TSNMPTag::Assign(const TTag& source)
{
    // The type is checked before anything is copied, so a wrong source throws and leaves this tag
    // as it was.
    const auto* snmp = dynamic_cast<const TSNMPTag*>(&source);
    if (!snmp)
        throw EConvertError("Invalid class typecast: an SNMP tag copies only an SNMP tag");
    TTag::Assign(source);
    FOID = snmp->FOID;
    FASNType = snmp->FASNType;
    FDecodeIndex = snmp->FDecodeIndex;
}

std::unique_ptr<TTag> TSNMPTag::CloneSelf() const
{
    auto clone = std::make_unique<TSNMPTag>();
    clone->Assign(*this);
    return clone;
}

void TSNMPTag::SaveSettings(TXmlNode node) const
{
    TTag::SaveSettings(node);
    SetNodeAttribute(node, "oid", FOID);
    SetNodeAttribute(node, "asntype", static_cast<int>(FASNType));
    SetNodeAttribute(node, "decodeindex", static_cast<int>(FDecodeIndex));
}

void TSNMPTag::LoadSettings(TXmlNode node, TXmlAttributes& a)
{
    TTag::LoadSettings(node, a);
    FOID = GetNodeAttribute(a, "oid", std::string());
    FASNType = static_cast<uint8_t>(GetRangedAttribute(a, "asntype", ASN1_INT, 0, 0xFF));
    FDecodeIndex = static_cast<uint8_t>(GetRangedAttribute(a, "decodeindex", 0, 0, 0xFF));
}

VARTYPE TSNMPTag::LoadTypeSetting(TXmlAttributes& attributes) const
{
    // Byte arrays are picked out here first; every other stored type is left to the base class.
    if (GetNodeAttribute(attributes, "type", 0) == VT_BYTE_ARRAY)
        return VT_BYTE_ARRAY;
    return TTag::LoadTypeSetting(attributes);
}

} // namespace quarn
