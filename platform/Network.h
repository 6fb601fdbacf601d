#pragma once
#include <string>

namespace quarn {

// Resolves Host for IPv6 when IPv6 is set, else IPv4, and gives the first
// address as numeric text; empty when resolution fails.
std::string ResolveHostAddress(const std::string& host, bool ipv6);
// The same; on failure ErrorText gets the resolver's reason.
std::string ResolveHostAddress(const std::string& host, bool ipv6, std::string& errorText);

// Makes the process ready for sockets: a peer that has gone away gives a
// write error instead of ending the process with SIGPIPE.
void StartSocketLibrary();

} // namespace quarn
