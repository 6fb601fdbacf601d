#pragma once
// The English texts of OPC and COM result codes, whatever the locale: what
// GetErrorString answers first.
#include "platform/com/HResult.h"

#include <string>

namespace quarn {

// False (Text untouched) for a code the table does not hold.
bool OpcErrorText(HRESULT code, std::string& text);

} // namespace quarn
