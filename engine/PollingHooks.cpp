/*
 * Keeps the process-wide list of polling hooks and the one pointer through which other threads ask
 * for a pass. The list and the calls made through CallPollingHook share one lock, whereas the
 * waker pointer is guarded only by two atomics, so waking takes no lock here.
 */
#include "engine/PollingHooks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace quarn {

namespace {

// Recursive: a hook may register or unregister others from its own calls.
std::recursive_mutex gHooksLock;
std::vector<IPollingHook*> gHooks;

std::atomic<IPassWaker*> gPassWaker{nullptr};
std::atomic<int> gPassWakes{0}; // WakePollingPass calls under way

} // namespace

void WakePollingPass()
{
    // Sequentially consistent with SetPollingPassWaker's.
    gPassWakes.fetch_add(1);
    if (IPassWaker* waker = gPassWaker.load())
        waker->WakePass();
    gPassWakes.fetch_sub(1);
}

void SetPollingPassWaker(IPassWaker* waker)
{
    gPassWaker.store(nullptr);
    // A waking thread counts itself before it loads the pointer, so it either reads nullptr or is
    // seen here and waited for. Calling this from inside WakePass would spin for good.
    while (gPassWakes.load() != 0)
        std::this_thread::yield();
    gPassWaker.store(waker);
}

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
    // Still under the lock, so another thread's unregistering waits until the call ends.
    call(*hook);
    return true;
}

} // namespace quarn
