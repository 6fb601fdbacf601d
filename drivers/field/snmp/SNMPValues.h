#pragma once
// The value forms of SNMP tags: how a received binding becomes a tag value,
// and how a tag's write value becomes the text of a SetRequest binding.
// Values travel as text by ASN.1 type (see platform/SNMPRec.h).
#include "platform/SNMPRec.h"
#include "platform/Variant.h"

#include <cstdint>
#include <string>

namespace quarn {

// Display forms of OCTET STRING and TIMETICKS values (a tag's DecodeIndex).
enum TSNMPOctetForm : uint8_t { ofText = 0, ofMAC = 1, ofDateAndTime = 2, ofBytes = 3 };
enum TSNMPTicksForm : uint8_t { tfCounter = 0, tfText = 1 };

// What a binding gives its tag.
enum class TSNMPDecode {
    Value,     // Value holds the tag's new value
    Unchanged, // the form leaves the value as it is
    Bad,       // the tag gets quality 16
};

// The value a binding gives a tag of that ASN type and decode index. A
// binding of another type hands over its value text; the "no such object
// or instance" and "end of view" answers are Bad.
TSNMPDecode DecodeSNMPValue(const TSNMPMib& binding, uint8_t asnType, uint8_t decodeIndex, Variant& value);

// The binding that writes Value to a tag of that OID, ASN type and decode
// index; false, with Why, for a value that does not fit the type (nothing
// may be sent for it then).
bool EncodeSNMPValue(const std::string& oid, const Variant& value, uint8_t asnType, uint8_t decodeIndex,
                     TSNMPMib& binding, std::string& why);

// "INTEGER", "OCTET STRING", ... for the types a tag offers; empty for others.
std::string SNMPTypeName(uint8_t asnType);

} // namespace quarn
