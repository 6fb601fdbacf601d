// Host lookups that never hold up their caller.
#include "platform/HostLookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarn {

namespace {

// Polls once a millisecond for at most ten seconds, so a lookup that hangs fails the test instead
// of blocking it. Done is asked once more at the end, which counts an answer that came during the
// last sleep.
bool WaitDone(const THostLookup& lookup)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!lookup.Done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return lookup.Done();
}

// A resolver that answers only when released.
class TGate {
public:
    THostResolver Resolver()
    {
        return [this](const std::string& host, bool ipv6, std::string& error) {
            std::unique_lock guard(FLock);
            // Counted before the wait, so WaitAsked can see calls that are still held at the gate.
            ++FAsked;
            FChanged.notify_all();
            // The condition is tested under the lock, so a call that comes after Open passes
            // straight through. Both sides share one condition variable, which is why each change
            // wakes all waiters.
            FChanged.wait(guard, [this] { return FOpen; });
            if (host == "known.example")
                return std::string(ipv6 ? "::1" : "127.0.0.1");
            error = "unknown";
            return std::string();
        };
    }
    void Open()
    {
        std::lock_guard guard(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    void WaitAsked(int count)
    {
        std::unique_lock guard(FLock);
        // Gives up after ten seconds without reporting it; the checks that follow have to show the
        // failure.
        FChanged.wait_for(guard, std::chrono::seconds(10), [&] { return FAsked >= count; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
    int FAsked = 0;
};

// The resolver is set for all lookups, not for one, so it has to be cleared when a test ends.
// Declared after the gate, the scope is destroyed first.
struct TResolverScope {
    explicit TResolverScope(THostResolver resolver) { SetHostResolver(std::move(resolver)); }
    ~TResolverScope() { SetHostResolver(nullptr); }
};

} // namespace

TEST(HostLookup, NumericAddressesAreTakenAtOnceWithoutTheResolver)
{
    TGate gate; // never opened: a lookup that asked it would not be done
    TResolverScope scope(gate.Resolver());
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"127.0.0.1", false, "127.0.0.1"}, {"::1", true, "::1"}, {"10.1.2.3", false, "10.1.2.3"}};
    for (const auto& [host, ipv6, address] : cases) {
        const THostLookup lookup(host, ipv6);
        ASSERT_TRUE(lookup.Done()) << host;
        EXPECT_EQ(lookup.Address(), address);
    }
    // An empty name is finished at once as well, but with an error text and no address.
    const THostLookup empty("", false);
    ASSERT_TRUE(empty.Done());
    EXPECT_EQ(empty.Address(), "");
    EXPECT_FALSE(empty.ErrorText().empty());
}

TEST(HostLookup, ANameIsResolvedWhileTheCallerGoesOnAndALookupMayBeDroppedMidway)
{
    TGate gate;
    TResolverScope scope(gate.Resolver());
    const THostLookup known("known.example", false);
    const THostLookup unknown("nowhere.example", false);
    auto dropped = std::make_unique<THostLookup>("known.example", true);
    // All three calls are inside the resolver at the same time, so one slow lookup does not hold
    // back the others.
    gate.WaitAsked(3);
    EXPECT_FALSE(known.Done());
    // The gate is still closed here. If dropping a lookup waited for its answer, the test would
    // never reach Open.
    dropped.reset();
    gate.Open();
    ASSERT_TRUE(WaitDone(known));
    ASSERT_TRUE(WaitDone(unknown));
    EXPECT_EQ(known.Address(), "127.0.0.1");
    EXPECT_EQ(unknown.Address(), "");
    EXPECT_EQ(unknown.ErrorText(), "unknown");
}

TEST(HostLookup, TheSystemResolverFindsLocalhost)
{
    const THostLookup lookup("localhost", false);
    ASSERT_TRUE(WaitDone(lookup));
    EXPECT_EQ(lookup.Address(), "127.0.0.1");
}

} // namespace quarn
