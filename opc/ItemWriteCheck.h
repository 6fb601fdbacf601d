#pragma once
// What every write of a client value passes before it may reach a device.
#include "opc/OpcItemServer.h"
#include "platform/Variant.h"

namespace quarn {

// S_OK with Converted in the item's canonical type; OPC_E_BADRIGHTS for an
// item without write right; OPC_E_BADTYPE for an empty value; the
// conversion's code (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) for a value that
// does not convert, as a group's write answers.
HRESULT CheckItemOnWrite(const TItemInfo& item, const Variant& value, Variant& converted);

} // namespace quarn
