/*
 * Translates between a block's tags and its SNMP records. Prepare rebuilds the query from the tags
 * before sending, and ReadReply later matches the reply's bindings to the tags by OID, so neither
 * relies on the order of bindings. Conversion errors stay with the single tag: a write tag leaves
 * the block, a read tag turns bad.
 */
#include "drivers/field/snmp/SNMPBlock.h"

#include "drivers/field/snmp/SNMPValues.h"
#include "engine/TagQuality.h"
#include "platform/TextEncoding.h"

namespace quarn {

TSNMPTag* TSNMPBlock::GetTagByOID(const std::string& oid) const
{
    for (int i = 0; i < Tags().Count(); ++i)
        if (Tag(i)->OID() == oid)
            return Tag(i);
    return nullptr;
}

void TSNMPBlock::Prepare(std::vector<TTag*>* refused)
{
    TSNMPRec& query = Query();
    query.Clear();
    // The index moves on only when the tag stays, because a deletion brings the next tag to the
    // same position.
    for (int i = 0; i < Tags().Count();) {
        TSNMPTag* tag = Tag(i);
        const std::string oid = Utf8ToAnsi(tag->OID());
        if (!Writeable()) {
            // Tags that share an OID share one binding; ReadReply looks it up for each of them.
            if (!query.FindMIB(oid))
                query.MIBAdd(oid, std::string(), ASN1_NULL);
            ++i;
            continue;
        }
        TSNMPMib binding;
        std::string why;
        bool fits = false;
        try {
            fits = EncodeSNMPValue(oid, tag->WriteValue(), tag->ASNType(), tag->DecodeIndex(), binding, why);
        } catch (const std::exception&) {
            fits = false;
        }
        if (!fits) {
            Tags().Delete(i);
            if (refused)
                refused->push_back(tag);
            continue;
        }
        query.MIBs.push_back(std::move(binding));
        ++i;
    }
}

void TSNMPBlock::ReadReply(bool fromReply)
{
    const TSNMPRec& reply = Reply();
    for (int i = 0; i < Tags().Count(); ++i) {
        TSNMPTag& tag = *Tag(i);
        tag.SetQuality(Quality());
        // A failed block's tags show why it failed.
        if (!fromReply || !IsGoodQuality(Quality()))
            continue;
        const TSNMPMib* binding = reply.ErrorStatus == 0 ? reply.FindMIB(tag.OID()) : nullptr;
        Variant value;
        TSNMPDecode decoded = TSNMPDecode::Bad;
        if (binding) {
            try {
                decoded = DecodeSNMPValue(*binding, tag.ASNType(), tag.DecodeIndex(), value);
            } catch (const std::exception&) {
                decoded = TSNMPDecode::Bad;
            }
        }
        // Any other decode result leaves the tag its earlier value and the block's quality.
        if (decoded == TSNMPDecode::Value)
            tag.SetValue(value);
        else if (decoded == TSNMPDecode::Bad)
            tag.SetQuality(OPC_QUALITY_SENSOR_FAILURE);
    }
}

} // namespace quarn
