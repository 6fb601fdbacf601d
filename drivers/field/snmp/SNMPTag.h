#pragma once
// The tag of an SNMP device: one object of the agent, read and written by
// its OID, with the ASN.1 type the agent keeps it in and the display form
// of OCTET STRING and TIMETICKS values (see SNMPValues.h).
#include "engine/Tag.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quarn {

class TSNMPTag : public TTag {
public:
    // sysDescr.0 as an OCTET STRING read as text into a String tag.
    TSNMPTag();

    const std::string& OID() const { return FOID; }
    void SetOID(std::string oid) { FOID = std::move(oid); }
    uint8_t ASNType() const { return FASNType; }
    void SetASNType(uint8_t type) { FASNType = type; }
    uint8_t DecodeIndex() const { return FDecodeIndex; }
    void SetDecodeIndex(uint8_t index) { FDecodeIndex = index; }

    // Null stays Null, anything else is converted to the tag's type; a value
    // that does not convert gives quality 16 and raises nothing.
    void SetValue(const Variant& value) override;
    bool OnlyForRead() const override { return AccessType() == atRead; }
    // "OCTET STRING (String)": the ASN name and the base type name.
    std::string vTypeString() const override;

    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    // A stored tag without "oid", "asntype" or "decodeindex" reads an empty
    // OID, INTEGER and form 0.
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

protected:
    // Byte arrays as well as the common tag types.
    VARTYPE LoadTypeSetting(TXmlAttributes& attributes) const override;

private:
    std::string FOID;
    uint8_t FASNType;
    uint8_t FDecodeIndex = 0;
};

} // namespace quarn
