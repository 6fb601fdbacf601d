#pragma once
// A request of an SNMP device: the OIDs of its tags in one GetRequest, or
// their values in one SetRequest. The channel sends the query and fills
// the reply (see engine/channels/SNMPTask.h).
#include "drivers/field/snmp/SNMPTag.h"
#include "engine/Block.h"
#include "engine/channels/SNMPTask.h"

#include <string>
#include <vector>

namespace quarn {

class TSNMPBlock : public TBlock, public TSNMPBlockRecords {
public:
    bool Writeable() const override { return TBlock::Writeable(); }

    // The first tag of the block with exactly that OID; nullptr when none.
    TSNMPTag* GetTagByOID(const std::string& oid) const;
    TSNMPTag* Tag(int index) const { return static_cast<TSNMPTag*>(Tags().GetItem(index)); }

    // Fills the query from the tags. A read asks for each OID once. A write
    // sends each tag's write value; a tag whose value does not fit its ASN
    // type leaves the block and is returned in Refused, so that nothing is
    // sent for it.
    void Prepare(std::vector<TTag*>* refused = nullptr);

    // Every tag takes the block's quality. With FromReply and a good block,
    // each tag then takes the value of its OID's binding, or quality 16 when
    // the reply has none for it, the binding says there is no such object,
    // the value cannot be decoded or converted, or the reply's error status
    // is not 0 (its bindings are the request's, not values).
    void ReadReply(bool fromReply);
};

} // namespace quarn
