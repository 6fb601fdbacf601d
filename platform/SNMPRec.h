#pragma once
// One SNMP message as the program sees it: the header fields, the version 3
// security settings, and the ordered variable bindings, each an OID with
// its value as text and the ASN.1 type of the value.
//
// Values travel as text by type: INTEGER, Counter32, Gauge32, TimeTicks and
// Counter64 as decimal text; OBJECT IDENTIFIER and IpAddress as dotted text;
// NULL (and the "no such object/instance, end of view" answers) empty; every
// other type as its raw octets.
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

// Version 3 security level, authentication and privacy protocols.
enum TV3Flags { NoAuthNoPriv = 0, AuthNoPriv = 1, AuthPriv = 2 };
enum TV3Auth { AuthMD5 = 0, AuthSHA1 = 1 };
enum TV3Priv { PrivDES = 0, Priv3DES = 1, PrivAES = 2 };

// Message versions as they go on the wire.
constexpr int SNMP_V1 = 0;
constexpr int SNMP_V2C = 1;
constexpr int SNMP_V3 = 3;

// PDU types.
constexpr int PDUGetRequest = 0xA0;
constexpr int PDUGetNextRequest = 0xA1;
constexpr int PDUGetResponse = 0xA2;
constexpr int PDUSetRequest = 0xA3;
constexpr int PDUReport = 0xA8;

// ASN.1 value types.
constexpr int ASN1_INT = 0x02;
constexpr int ASN1_OCTSTR = 0x04;
constexpr int ASN1_NULL = 0x05;
constexpr int ASN1_OBJID = 0x06;
constexpr int ASN1_IPADDR = 0x40;
constexpr int ASN1_COUNTER = 0x41;
constexpr int ASN1_GAUGE = 0x42;
constexpr int ASN1_TIMETICKS = 0x43;
constexpr int ASN1_OPAQUE = 0x44;
constexpr int ASN1_COUNTER64 = 0x46;
constexpr int ASN1_NOSUCHOBJECT = 0x80;
constexpr int ASN1_NOSUCHINSTANCE = 0x81;
constexpr int ASN1_ENDOFMIBVIEW = 0x82;

struct TSNMPMib {
    std::string OID;   // dotted, "1.3.6.1.2.1.1.5.0"
    std::string Value; // text by ValueType (see above)
    int ValueType = ASN1_NULL;
    friend bool operator==(const TSNMPMib&, const TSNMPMib&) = default;
};

struct TSNMPRec {
    int Version = SNMP_V1;
    int PDUType = PDUGetRequest;
    std::string Community; // versions 1 and 2c
    int32_t ID = 0;
    int ErrorStatus = 0;
    int ErrorIndex = 0;
    TV3Flags Flags = NoAuthNoPriv;
    TV3Auth AuthMode = AuthMD5;
    TV3Priv PrivMode = PrivDES;
    std::string UserName;
    // The one version 3 password: it makes both the authentication and the privacy key.
    std::string Password;
    std::vector<TSNMPMib> MIBs;

    void MIBAdd(std::string oid, std::string value, int valueType);
    int MIBCount() const { return static_cast<int>(MIBs.size()); }
    // The binding at Index; nullptr out of range.
    const TSNMPMib* MIBByIndex(int index) const;
    // The first binding of that OID (exact text); nullptr when none.
    const TSNMPMib* FindMIB(const std::string& oid) const;
    // Forgets the bindings, the PDU type, the request id and the error fields.
    void Clear();
};

} // namespace quarn
