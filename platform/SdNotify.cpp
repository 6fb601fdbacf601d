/*
 * Sends one state datagram over a short-lived Unix socket, having first turned the NOTIFY_SOCKET
 * text into a path or abstract address.
 */
#include "platform/SdNotify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quarn {

bool SdNotify(const std::string& state)
{
    const char* target = std::getenv("NOTIFY_SOCKET");
    if (!target || !*target)
        return true;
    const size_t length = std::strlen(target);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A lone "/" or "@" is refused, and so is a name that would leave no room for the closing NUL.
    if ((target[0] != '/' && target[0] != '@') || length < 2 || length >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, target, length);
    if (target[0] == '@')
        address.sun_path[0] = '\0'; // abstract namespace: the name is not NUL-terminated
    // With sun_path at offset 2, "/run/x" gives 2 + 6 + 1 = 9 and "@ab" gives 2 + 3 = 5.
    const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (target[0] == '/' ? 1 : 0));

    const int handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    ssize_t sent;
    do
        sent = sendto(handle, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), addressLength);
    while (sent < 0 && errno == EINTR);
    close(handle);
    return sent == static_cast<ssize_t>(state.size());
}

} // namespace quarn
