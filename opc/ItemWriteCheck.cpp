/*
 * Decides whether a client's value may be written to an item and converts it. Rights come first,
 * so a read-only item answers OPC_E_BADRIGHTS even for an empty value.
 */
#include "opc/ItemWriteCheck.h"

#include "opc/OpcError.h"
#include "opc/ServerItems.h"
#include "opc/interfaces/OpcDa.h"
#include "platform/opc/OpcErrors.h"

namespace quarn {

HRESULT CheckItemOnWrite(const TItemInfo& item, const Variant& value, Variant& converted)
{
    if ((item.AccessRights & OPC_WRITEABLE) == 0)
        return OPC_E_BADRIGHTS;
    if (value.IsEmpty())
        return OPC_E_BADTYPE;
    // An item type of VT_EMPTY asks for no conversion, so the value keeps its own type.
    if (item.DataType == VT_EMPTY || item.DataType == value.VType()) {
        converted = value;
        return S_OK;
    }
    // The conversion's own code, as for a write through a group.
    try {
        converted = ConvertForOpc(value, item.DataType);
        return S_OK;
    } catch (const EOpcError& e) {
        return e.ErrorCode();
    }
}

} // namespace quarn
