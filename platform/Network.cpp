#include "platform/Network.h"

#include <arpa/inet.h>
#include <csignal>
#include <netdb.h>
#include <sys/socket.h>

namespace quarn {

std::string ResolveHostAddress(const std::string& host, bool ipv6)
{
    addrinfo hints{};
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = ipv6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    const bool ok = inet_ntop(hints.ai_family, address, text, sizeof(text)) != nullptr;
    freeaddrinfo(found);
    return ok ? std::string(text) : std::string();
}

} // namespace quarn

namespace quarn {

void StartSocketLibrary() { signal(SIGPIPE, SIG_IGN); }

} // namespace quarn
