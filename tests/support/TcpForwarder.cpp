/*
 * Relays TCP connections between local clients and one target port on a single background thread.
 * For each client it accepts, Run opens a second connection to the target and keeps both
 * descriptors as a pair in FPairs, then copies bytes either way. Cut closes the pairs from the
 * caller's thread, so FLock guards the list; Run polls a copy of it without the lock, so that Cut
 * need not wait for the poll.
 */
#include "tests/support/TcpForwarder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn::test {

namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

TTcpForwarder::TTcpForwarder(uint16_t targetPort) : FTargetPort(targetPort)
{
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(FListener, 8) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("forwarder cannot listen");
    FPort = ntohs(address.sin_port);
    // Started last, because Run uses FListener at once. Clients can connect as soon as the
    // constructor returns, since the socket already listens.
    FThread = std::thread([this] { Run(); });
}

TTcpForwarder::~TTcpForwarder()
{
    // The order matters: Run notices FStop after its current round, and only after the join can
    // the listener be closed without Run still polling it.
    FStop = true;
    FThread.join();
    Cut();
    close(FListener);
}

void TTcpForwarder::Cut()
{
    std::lock_guard guard(FLock);
    for (auto [client, server] : FPairs) {
        close(client);
        close(server);
    }
    FPairs.clear();
}

void TTcpForwarder::Run()
{
    std::vector<uint8_t> buffer(65536);
    while (!FStop) {
        // Entry 0 is the listener; pair k has its client at 1 + 2k and its server at 2 + 2k, so
        // the second pair sits at 3 and 4.
        std::vector<pollfd> polls{{FListener, POLLIN, 0}};
        {
            std::lock_guard guard(FLock);
            for (auto [client, server] : FPairs) {
                polls.push_back({client, POLLIN, 0});
                polls.push_back({server, POLLIN, 0});
            }
        }
        // The 20 ms limit bounds how long a stop or a newly added pair waits to be noticed.
        if (poll(polls.data(), polls.size(), 20) <= 0)
            continue;
        std::lock_guard guard(FLock);
        if (polls[0].revents & POLLIN) {
            const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in target = Loopback(FTargetPort);
            if (client >= 0 && server >= 0 &&
                connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) {
                // The new pair is not in polls yet, so its data is relayed from the next round on.
                // FAccepted counts only clients whose connection to the target succeeded; the
                // others are closed at once.
                FPairs.emplace_back(client, server);
                ++FAccepted;
            } else {
                if (client >= 0)
                    close(client);
                if (server >= 0)
                    close(server);
            }
        }
        // Pairs cut since the poll are gone from the list: only relay known ones.
        for (size_t i = 1; i + 1 < polls.size(); i += 2) {
            for (int side = 0; side < 2; ++side) {
                const pollfd& from = polls[i + static_cast<size_t>(side)];
                // Hang-ups and errors go on to read as well, whose result of 0 or less then ends
                // the pair.
                if (!(from.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                auto pair = std::find_if(FPairs.begin(), FPairs.end(), [&](const std::pair<int, int>& p) {
                    return p.first == polls[i].fd && p.second == polls[i + 1].fd;
                });
                if (pair == FPairs.end())
                    break;
                const int to = side == 0 ? pair->second : pair->first;
                const ssize_t count = read(from.fd, buffer.data(), buffer.size());
                // End of stream, an error or a short write on one side closes both. The break is
                // needed because erase invalidates the iterator and the other side belongs to the
                // same closed pair.
                if (count <= 0 || write(to, buffer.data(), static_cast<size_t>(count)) != count) {
                    close(pair->first);
                    close(pair->second);
                    FPairs.erase(pair);
                    break;
                }
            }
        }
    }
}

} // namespace quarn::test
