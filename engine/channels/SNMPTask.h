#pragma once
// What an SNMP device hands its SNMP channel: a channel task whose data is
// a block with two SNMP records. The device fills the query's bindings
// (each OID with an empty NULL value to read, or with the value to write);
// the channel adds the version, the community or the version 3 settings and
// the PDU type, sends it, and puts the agent's answer into the reply (left
// empty when none came or it could not be decoded). The device touches the
// records only while the task is not active.
#include "engine/channels/ChannelTask.h"
#include "platform/SNMPRec.h"

namespace quarn {

// The part of an SNMP device's block that the channel reads and fills. A
// device's block class derives from it and from TBlock, and answers
// Writeable with TBlock's flag:
//     bool Writeable() const override { return TBlock::Writeable(); }
class TSNMPBlockRecords {
public:
    virtual ~TSNMPBlockRecords() = default;

    TSNMPRec& Query() { return FQuery; }
    const TSNMPRec& Query() const { return FQuery; }
    TSNMPRec& Reply() { return FReply; }
    const TSNMPRec& Reply() const { return FReply; }
    // A set request (sent with the write community) rather than a get.
    virtual bool Writeable() const = 0;

private:
    TSNMPRec FQuery;
    TSNMPRec FReply;
};

class TSNMPTask : public TChannelTask {
public:
    // The block whose query goes out and whose reply comes back; nullptr when none.
    TSNMPBlockRecords* SNMPBlock() const { return static_cast<TSNMPBlockRecords*>(Data()); }
    // Sets the task's data to the block (nullptr clears it).
    void SetSNMPBlock(TSNMPBlockRecords* block) { TChannelTask::SetData(block); }
    // The data of an SNMP task is always its block: set it through SetSNMPBlock.
    void SetData(void*) = delete;
};

} // namespace quarn
