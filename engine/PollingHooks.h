#pragma once
// Work that must run once per pass of the polling thread before the devices
// step, from a part of the program the engine does not depend on (the
// Modbus request pool hands its requests to the channels and their answers
// back to the devices this way). A hook is registered once, for the life of
// the process or of a test; the engine takes the list at each start.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn {

class IPollingHook {
public:
    virtual ~IPollingHook() = default;
    // For the log line of an error that escapes the hook.
    virtual std::string HookName() const = 0;
    // Engine start, before any device starts: a fresh state for the run.
    virtual void Start() {}
    // Every pass of the polling thread, before the first device's step.
    virtual void ProcessPass() = 0;
    // When the hook itself needs a pass (a tick); UINT64_MAX when it never
    // does by the clock. Work that comes from other threads asks for a
    // pass with WakePollingPass.
    virtual uint64_t NextPassTime() { return UINT64_MAX; }
    // Engine stop, after every device has stopped (their channel tasks are
    // gone by then: a hook must not touch them here).
    virtual void Stop() {}
};

// Any thread: the polling thread makes a pass soon (a hook or a broker has
// work that came from another thread). Nothing while no polling loop runs.
void WakePollingPass();
// The polling loop's waker for WakePollingPass; nullptr for none. Once this
// returns with nullptr no WakePollingPass still calls the old one.
class IPassWaker {
public:
    virtual void WakePass() = 0;

protected:
    ~IPassWaker() = default;
};
void SetPollingPassWaker(IPassWaker* waker);

// Hooks run in the order they were registered. Registering twice does
// nothing. Unregistering waits for a call of the hook under way (through
// CallPollingHook), so that its owner may go once it returns.
void RegisterPollingHook(IPollingHook* hook);
void UnregisterPollingHook(IPollingHook* hook);
std::vector<IPollingHook*> PollingHooks();
// Calls Call with the hook while it is still registered; false when it no
// longer is (its owner may be gone: a list taken at start is no promise).
bool CallPollingHook(IPollingHook* hook, const std::function<void(IPollingHook&)>& call);

// Registers a hook for the lifetime of the object.
class TPollingHookRegistration {
public:
    explicit TPollingHookRegistration(IPollingHook& hook) : FHook(hook) { RegisterPollingHook(&hook); }
    ~TPollingHookRegistration() { UnregisterPollingHook(&FHook); }
    TPollingHookRegistration(const TPollingHookRegistration&) = delete;
    TPollingHookRegistration& operator=(const TPollingHookRegistration&) = delete;

private:
    IPollingHook& FHook;
};

} // namespace quarn
