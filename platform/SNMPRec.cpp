/*
 * Keeps the variable bindings of one message in the order they were added, finds them by position
 * or OID text, and resets a record for reuse.
 */
#include "platform/SNMPRec.h"

namespace quarn {

void TSNMPRec::MIBAdd(std::string oid, std::string value, int valueType)
{
    MIBs.push_back({std::move(oid), std::move(value), valueType});
}

const TSNMPMib* TSNMPRec::MIBByIndex(int index) const
{
    return index >= 0 && index < MIBCount() ? &MIBs[static_cast<size_t>(index)] : nullptr;
}

const TSNMPMib* TSNMPRec::FindMIB(const std::string& oid) const
{
    for (const TSNMPMib& mib : MIBs)
        if (mib.OID == oid)
            return &mib;
    return nullptr;
}

void TSNMPRec::Clear()
{
    // Version, Community and the version 3 settings keep their values.
    MIBs.clear();
    PDUType = PDUGetRequest;
    ID = 0;
    ErrorStatus = 0;
    ErrorIndex = 0;
}

} // namespace quarn
