#pragma once
// The English texts of OPC and COM result codes, whatever the locale: what
// GetErrorString answers first.
#include "platform/com/HResult.h"

#include <string>

namespace quarn {

// False (Text untouched) for a code the table does not hold.
bool OpcErrorText(HRESULT code, std::string& text);
// The texts of the system codes the bus layer answers clients with
// (E_ACCESSDENIED, E_OUTOFMEMORY, CONNECT_E_*, the bus's time-out and
// limit), from a short table of our own; false for any other code.
bool SystemErrorText(HRESULT code, std::string& text);

} // namespace quarn
