#include "engine/PollingHooks.h"

#include <algorithm>
#include <mutex>

namespace quarn {

namespace {

// Recursive: a hook may register or unregister others from its own calls.
std::recursive_mutex gHooksLock;
std::vector<IPollingHook*> gHooks;

} // namespace

void RegisterPollingHook(IPollingHook* hook)
{
    if (!hook)
        return;
    std::lock_guard guard(gHooksLock);
    if (std::find(gHooks.begin(), gHooks.end(), hook) == gHooks.end())
        gHooks.push_back(hook);
}

void UnregisterPollingHook(IPollingHook* hook)
{
    std::lock_guard guard(gHooksLock);
    gHooks.erase(std::remove(gHooks.begin(), gHooks.end(), hook), gHooks.end());
}

std::vector<IPollingHook*> PollingHooks()
{
    std::lock_guard guard(gHooksLock);
    return gHooks;
}

bool CallPollingHook(IPollingHook* hook, const std::function<void(IPollingHook&)>& call)
{
    std::lock_guard guard(gHooksLock);
    if (std::find(gHooks.begin(), gHooks.end(), hook) == gHooks.end())
        return false;
    call(*hook);
    return true;
}

} // namespace quarn
