// A reply's bindings read into SNMP tags: tags of every ASN type, decode
// index and tag type against bindings of any type, length and content.
#include "drivers/field/snmp/SNMPBlock.h"
#include "engine/TagQuality.h"

#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    static const uint8_t kAsnTypes[] = {ASN1_INT,   ASN1_OCTSTR,    ASN1_OBJID,    ASN1_IPADDR,  ASN1_COUNTER,
                                        ASN1_GAUGE, ASN1_TIMETICKS, ASN1_OPAQUE,   ASN1_COUNTER64, ASN1_NULL};
    static const VARTYPE kTagTypes[] = {VT_I4, VT_UI4, VT_R8, VT_DATE, VT_BSTR, VT_BOOL, VT_UI8, VT_BYTE_ARRAY};
    if (size < 2)
        return 0;
    // Header: error status, then per binding: type, length, octets.
    TSNMPBlock block;
    block.SetQuality(OPC_QUALITY_GOOD);
    block.Reply().ErrorStatus = data[0] & 1;
    size_t at = 1;
    std::vector<std::unique_ptr<TSNMPTag>> tags;
    for (int index = 0; at + 2 <= size && index < 32; ++index) {
        const int type = data[at];
        const size_t length = data[at + 1];
        at += 2;
        const size_t taken = length < size - at ? length : size - at;
        const std::string oid = "1.3.6.1." + std::to_string(index);
        block.Reply().MIBAdd(oid, std::string(reinterpret_cast<const char*>(data + at), taken), type);
        at += taken;
        // Tags of every kind read the same binding.
        for (size_t kind = 0; kind < 3; ++kind) {
            auto tag = std::make_unique<TSNMPTag>();
            const size_t pick = type + kind * 7 + index;
            tag->SetOID(oid);
            tag->SetASNType(kind == 0 ? static_cast<uint8_t>(type) : kAsnTypes[pick % std::size(kAsnTypes)]);
            tag->SetDecodeIndex(static_cast<uint8_t>(pick % 5));
            tag->SetvType(kTagTypes[pick % std::size(kTagTypes)]);
            block.Tags().Add(tag.get());
            tags.push_back(std::move(tag));
        }
    }
    block.ReadReply(true);
    for (const auto& tag : tags) {
        const uint16_t quality = tag->Quality();
        if (quality != OPC_QUALITY_GOOD && quality != OPC_QUALITY_SENSOR_FAILURE)
            __builtin_trap();
        (void)tag->ValueAsString();
    }
    return 0;
}
