#pragma once
#include <string>

namespace quarn {

// Resolves Host for IPv6 when IPv6 is set, else IPv4, and gives the first
// address as numeric text; empty when resolution fails.
std::string ResolveHostAddress(const std::string& host, bool ipv6);
// The same; on failure ErrorText gets the resolver's reason.
std::string ResolveHostAddress(const std::string& host, bool ipv6, std::string& errorText);

} // namespace quarn
