#pragma once
// A group's queued asynchronous read or refresh: its cancel ID is its
// identity; it runs when the main thread reaches it, unless cancelled or
// the group went first.
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <vector>

namespace quarn {

struct TGroupTask {
    enum TKind { Read, Refresh, ReadMaxAge, RefreshMaxAge } Kind = Read;
    uint32_t CancelID = 0;
    uint32_t TransactionID = 0;
    OPCDATASOURCE Source = OPC_DS_DEVICE;
    // Read: the valid handles in call order; refresh: the active items'.
    std::vector<OPCHANDLE> ServerHandles;
    // The maximum-age kinds: one age per handle, and the time of the call
    // the ages are measured against.
    std::vector<uint32_t> MaxAges;
    FILETIME RequestTime;
    bool Deleted = false;     // cancelled, or its group is gone
    bool BlockProcess = false; // no valid handle: nothing is sent
};

// A new cancel ID (never 0), one counter for the process.
uint32_t NewCancelID();

} // namespace quarn
