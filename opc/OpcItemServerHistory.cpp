// The item server's history defaults: without an archive every item fails.
#include "opc/OpcItemServer.h"

#include "platform/opc/OpcErrors.h"

namespace quarn {

HRESULT TOpcItemServer::HDAReadRaw(uint32_t, bool, const std::atomic<bool>*, HRESULT* errors, OPCHDA_ITEM*,
                                   const OPCHANDLE*, uint32_t count, TDateTime, TDateTime)
{
    // Each item gets its own code, because a client looks into Errors whenever the overall result
    // is S_FALSE.
    for (uint32_t i = 0; i < count; ++i)
        errors[i] = E_FAIL;
    // Three items give three E_FAIL entries and S_FALSE; a count of 0 has no failed item and gives
    // S_OK.
    return count > 0 ? S_FALSE : S_OK;
}

HRESULT TOpcItemServer::HDAAdviseRaw(TDateTime*, uint32_t count, const std::atomic<bool>*, HRESULT* errors,
                                     OPCHDA_ITEM*, const OPCHANDLE*)
{
    for (uint32_t i = 0; i < count; ++i)
        errors[i] = E_FAIL;
    return count > 0 ? S_FALSE : S_OK;
}

HRESULT TOpcItemServer::HDAReadAttributes(OPCHANDLE, uint32_t, const uint32_t*, OPCHDA_ATTRIBUTE*, HRESULT*)
{
    // Returns before touching Attributes or Errors, so neither holds a result.
    return OPC_E_INVALIDHANDLE;
}

} // namespace quarn
