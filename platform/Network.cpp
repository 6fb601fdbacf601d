/*
 * Turns a host name into numeric address text through the system resolver, and sets the process to
 * ignore SIGPIPE. Failures to resolve come back as an empty string with a reason, not as an
 * exception.
 */
#include "platform/Network.h"

#include "platform/SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netdb.h>
#include <sys/socket.h>

namespace quarn {

std::string ResolveHostAddress(const std::string& host, bool ipv6)
{
    std::string unused;
    return ResolveHostAddress(host, ipv6, unused);
}

std::string ResolveHostAddress(const std::string& host, bool ipv6, std::string& errorText)
{
    errorText.clear();
    // An empty name is answered here without asking the resolver.
    if (host.empty()) {
        errorText = gai_strerror(EAI_NONAME);
        return std::string();
    }
    addrinfo hints{};
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0 || !found) {
        // EAI_SYSTEM means that the real reason is in errno.
        errorText = status == EAI_SYSTEM ? SysErrorMessage(errno) : gai_strerror(status);
        return std::string();
    }
    char text[INET6_ADDRSTRLEN] = {};
    // The hints allow one family only, so the cast matches the address found.
    const void* address = ipv6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    // The text is copied out before the list that holds the address is freed.
    const bool ok = inet_ntop(hints.ai_family, address, text, sizeof(text)) != nullptr;
    freeaddrinfo(found);
    if (!ok)
        errorText = SysErrorMessage(errno);
    return ok ? std::string(text) : std::string();
}

} // namespace quarn

namespace quarn {

// Applies to the whole process, not to one socket.
void StartSocketLibrary() { signal(SIGPIPE, SIG_IGN); }

} // namespace quarn
