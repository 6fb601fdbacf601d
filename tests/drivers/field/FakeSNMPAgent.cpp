/*
 * Plays an SNMP agent in memory for the tests, with its objects kept by OID. An exchange runs in
 * three steps: TaskPicked copies the query out of the task, SendRequest records it and works out
 * the reply, and TaskAnswered puts that reply into the task's block. The reply waits in FReply
 * between the last two, so the order matters.
 */
#include "tests/drivers/field/FakeSNMPAgent.h"

#include "engine/channels/SNMPTask.h"

namespace quarn::test {

void TFakeSNMPAgent::SetObject(const std::string& oid, const std::string& value, int type, bool writable)
{
    std::lock_guard guard(FLock);
    FObjects[oid] = TObject{TSNMPMib{oid, value, type}, writable};
}

// An unknown OID gives an empty string, the same as an object whose value is empty.
std::string TFakeSNMPAgent::Value(const std::string& oid) const
{
    std::lock_guard guard(FLock);
    const auto found = FObjects.find(oid);
    return found == FObjects.end() ? std::string() : found->second.Binding.Value;
}

void TFakeSNMPAgent::SetVersion1(bool value)
{
    std::lock_guard guard(FLock);
    FVersion1 = value;
}

void TFakeSNMPAgent::SetSilent(bool value)
{
    std::lock_guard guard(FLock);
    FSilent = value;
}

std::vector<TFakeSNMPAgent::TRequest> TFakeSNMPAgent::Requests() const
{
    std::lock_guard guard(FLock);
    return FRequests;
}

void TFakeSNMPAgent::ClearRequests()
{
    std::lock_guard guard(FLock);
    FRequests.clear();
}

void TFakeSNMPAgent::TaskPicked(TChannelTask& task)
{
    const auto* snmp = dynamic_cast<const TSNMPTask*>(&task);
    const TSNMPBlockRecords* block = snmp ? snmp->SNMPBlock() : nullptr;
    FPicked = TRequest{};
    // A task without an SNMP block leaves the picked request empty, not holding the one before.
    if (!block)
        return;
    FPicked.Set = block->Writeable();
    FPicked.Bindings = block->Query().MIBs;
}

bool TFakeSNMPAgent::SendRequest(const TExchange&)
{
    // A lost line fails the send and records nothing. A silent agent records the request and
    // reports it sent, but leaves an empty reply.
    if (!LineUp())
        return false;
    std::lock_guard guard(FLock);
    FRequests.push_back(FPicked);
    FReply = FSilent ? TSNMPRec{} : Answer(FPicked);
    return true;
}

// Runs under the lock taken by SendRequest and takes none itself.
TSNMPRec TFakeSNMPAgent::Answer(const TRequest& request)
{
    TSNMPRec reply;
    reply.PDUType = PDUGetResponse;
    const auto refuse = [&](int status, size_t index) {
        reply.ErrorStatus = status;
        // Error positions count from 1: a fault in the first binding, i = 0, is reported as 1.
        reply.ErrorIndex = static_cast<int>(index + 1);
        reply.MIBs = request.Bindings;
    };
    for (size_t i = 0; i < request.Bindings.size(); ++i) {
        const TSNMPMib& asked = request.Bindings[i];
        const auto found = FObjects.find(asked.OID);
        if (request.Set) {
            if (found == FObjects.end() || !found->second.Writable) {
                refuse(FVersion1 ? kNoSuchName : kNotWritable, i);
                return reply;
            }
            if (found->second.Binding.ValueType != asked.ValueType) {
                refuse(kWrongType, i);
                return reply;
            }
            continue;
        }
        if (found != FObjects.end()) {
            reply.MIBs.push_back(found->second.Binding);
        } else if (FVersion1) {
            refuse(kNoSuchName, i);
            return reply;
        } else {
            // Outside version 1 a missing object is marked in its own binding, and the others are
            // still answered.
            reply.MIBs.push_back(TSNMPMib{asked.OID, std::string(), ASN1_NOSUCHOBJECT});
        }
    }
    // Values are stored after the loop has accepted all bindings, so a refused set changes
    // nothing.
    if (request.Set) {
        for (const TSNMPMib& asked : request.Bindings)
            FObjects[asked.OID].Binding = asked;
        reply.MIBs = request.Bindings;
    }
    return reply;
}

void TFakeSNMPAgent::TaskAnswered(TChannelTask& task)
{
    std::lock_guard guard(FLock);
    if (TSNMPBlockRecords* block = static_cast<TSNMPTask&>(task).SNMPBlock())
        block->Reply() = FReply;
}

} // namespace quarn::test
