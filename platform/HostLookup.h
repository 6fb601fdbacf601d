#pragma once
// One host-name resolution that never holds up its caller: a numeric
// address is taken at once, a name is resolved on a short-lived thread of
// its own while the caller goes on and looks at Done() later. A lookup
// dropped before it is done is simply forgotten; its thread ends on its own.
#include <functional>
#include <memory>
#include <string>

namespace quarn {

// What resolves a name: the system's resolver unless a test put a slow or
// failing one in its place (nullptr restores the system's). Numeric
// addresses never reach it.
using THostResolver = std::function<std::string(const std::string& host, bool ipv6, std::string& errorText)>;
void SetHostResolver(THostResolver resolver);

class THostLookup {
public:
    // Starts resolving Host for IPv6 when IPv6 is set, else for IPv4.
    THostLookup(const std::string& host, bool ipv6);
    ~THostLookup();
    THostLookup(const THostLookup&) = delete;
    THostLookup& operator=(const THostLookup&) = delete;

    bool Done() const;
    // Once done: the first address as numeric text, empty when the name
    // did not resolve; then ErrorText() tells why.
    std::string Address() const;
    std::string ErrorText() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

} // namespace quarn
