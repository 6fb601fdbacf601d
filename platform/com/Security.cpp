/*
 * Holds one AppID for the whole process, settable a single time; setter and getter share a mutex,
 * so readers never see a half-written GUID.
 */
#include "platform/com/Security.h"

#include <mutex>

namespace quarn {

namespace {

std::mutex GLock;
TGUID GAppId;

} // namespace

HRESULT CoInitializeSecurity(const TGUID& appId)
{
    if (appId.IsNull())
        return E_INVALIDARG;
    std::lock_guard lock(GLock);
    if (!GAppId.IsNull())
        return RPC_E_TOO_LATE;
    GAppId = appId;
    return S_OK;
}

TGUID ProcessSecurityAppId()
{
    std::lock_guard lock(GLock);
    return GAppId;
}

} // namespace quarn
