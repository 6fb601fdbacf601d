#pragma once
// The OPC properties of one item: the seven standard ones (canonical type,
// value, quality, time stamp, access rights, scan rate, description).
#include "opc/interfaces/OpcDaBrowse.h"

#include <cstdint>
#include <string>

namespace quarn {

class TOpcItemServer;

// Fills Set with the properties PropertyIds (all when Count is 0), with
// their values when ReturnValues. An ID the item lacks gets
// OPC_E_INVALID_PID and makes the set's error and the answer S_FALSE.
// EOpcError OPC_E_INVALIDITEMID for an unknown item.
HRESULT GetItemPropertySet(TOpcItemServer& server, const std::string& itemId, bool returnValues, uint32_t count,
                           const uint32_t* propertyIds, OPCITEMPROPERTIES& set);

} // namespace quarn
