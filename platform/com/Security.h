#pragma once
// The process's COM security: taken once, from the server's application
// identity (its AppID), before the process serves any client. Across
// processes the bus transport applies it: the bus policy decides who may
// call, and each client reaches only the objects handed to it.
#include "platform/com/Unknown.h"

namespace quarn {

// Security was set already in this process.
constexpr HRESULT RPC_E_TOO_LATE = MakeHResult(0x80010119u);

// E_INVALIDARG for a null AppID; RPC_E_TOO_LATE for a second call.
HRESULT CoInitializeSecurity(const TGUID& appId);
// The AppID set, or a null GUID before CoInitializeSecurity.
TGUID ProcessSecurityAppId();

} // namespace quarn
