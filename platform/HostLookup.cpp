/*
 * Resolves a host name while the caller goes on. The constructor settles an empty or numeric host
 * itself and hands a name to a detached thread, which shares the state block with the lookup
 * object. Either way the result goes through Finish, and the caller polls Done before reading the
 * address or the error text. The replaceable resolver is global, behind its own lock.
 */
#include "platform/HostLookup.h"

#include "platform/Network.h"
#include "platform/SystemError.h"
#include "platform/Thread.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace quarn {

struct THostLookup::TState {
    std::mutex Lock;
    std::atomic<bool> Done{false};
    std::string Address;
    std::string ErrorText;

    void Finish(std::string address, std::string errorText)
    {
        {
            std::lock_guard guard(Lock);
            Address = std::move(address);
            ErrorText = std::move(errorText);
        }
        // Set last, with release order: a caller that sees true through the acquiring load in
        // Done() also finds both texts in place.
        Done.store(true, std::memory_order_release);
    }
};

namespace {

std::mutex gResolverLock;
THostResolver gResolver;

// Gives a copy, so SetHostResolver can replace the resolver while a running lookup still uses the
// old one.
THostResolver CurrentResolver()
{
    std::lock_guard guard(gResolverLock);
    if (gResolver)
        return gResolver;
    return [](const std::string& host, bool ipv6, std::string& errorText) {
        return ResolveHostAddress(host, ipv6, errorText);
    };
}

bool IsNumericAddress(const std::string& host, bool ipv6)
{
    unsigned char buffer[sizeof(in6_addr)];
    // The family matters: "::1" asked for as IPv4 is not numeric here and goes to the resolver.
    return inet_pton(ipv6 ? AF_INET6 : AF_INET, host.c_str(), buffer) == 1;
}

} // namespace

void SetHostResolver(THostResolver resolver)
{
    std::lock_guard guard(gResolverLock);
    gResolver = std::move(resolver);
}

THostLookup::THostLookup(const std::string& host, bool ipv6) : FState(std::make_shared<TState>())
{
    if (host.empty() || IsNumericAddress(host, ipv6)) {
        std::string errorText;
        std::string address = ResolveHostAddress(host, ipv6, errorText);
        FState->Finish(std::move(address), std::move(errorText));
        return;
    }
    // The thread keeps the state alive, so the lookup may be dropped while
    // the resolver still waits for a name server.
    try {
        StartThread([state = FState, resolver = CurrentResolver(), host, ipv6] {
            std::string errorText;
            std::string address = resolver(host, ipv6, errorText);
            state->Finish(std::move(address), std::move(errorText));
        }).detach();
    } catch (const std::system_error& e) {
        // No thread could be started; the lookup still ends, or a caller polling Done would wait
        // for ever.
        FState->Finish(std::string(), e.what());
    }
}

THostLookup::~THostLookup() = default;

bool THostLookup::Done() const { return FState->Done.load(std::memory_order_acquire); }

std::string THostLookup::Address() const
{
    std::lock_guard guard(FState->Lock);
    return FState->Address;
}

std::string THostLookup::ErrorText() const
{
    std::lock_guard guard(FState->Lock);
    return FState->ErrorText;
}

} // namespace quarn
