#include "engine/PollingHooks.h"

#include <algorithm>
#include <mutex>

namespace quarn {

namespace {

std::mutex gHooksLock;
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

} // namespace quarn
