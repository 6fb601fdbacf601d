/*
 * Provides two TCP servers on the loopback address, each serving one client at a time on a thread
 * of its own. One leaves the protocol to libmodbus and its data tables; the other cuts the stream
 * into Modbus TCP frames, records them and lets a handler decide on the reaction. Both listen
 * before their thread starts, so the port is known and clients can connect once the constructor
 * returns. The destructors set FStop and join the thread before they close what it uses.
 */
#include "tests/drivers/modbus/LoopbackPeers.h"

#include "tests/drivers/modbus/LibmodbusPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn::test {

namespace {

// Bounds each wait of the server threads, and so how long a set FStop goes unnoticed.
constexpr int kPollMs = 20;

uint16_t BoundPort(int socket)
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(address.sin_port);
}

// Also true when the other side hung up; the read that follows finds that out.
bool Readable(int socket)
{
    pollfd fd = {socket, POLLIN, 0};
    return poll(&fd, 1, kPollMs) == 1;
}

} // namespace

TLibmodbusTCPServer::TLibmodbusTCPServer(int unitId, int start, int count, uint16_t port)
    : FMapping(modbus_mapping_new_start_address(start, count, start, count, start, count, start, count))
{
    // Port 0: the kernel picks a free one, read back from the listening socket.
    FContext = modbus_new_tcp("127.0.0.1", port);
    if (!FContext || !FMapping)
        throw std::runtime_error("libmodbus server not made");
    modbus_set_slave(FContext, unitId);
    modbus_set_indication_timeout(FContext, 2, 0);
    FListener = modbus_tcp_listen(FContext, 1);
    if (FListener < 0)
        throw std::runtime_error("libmodbus server does not listen");
    FPort = BoundPort(FListener);
    FThread = std::thread([this] { Serve(); });
}

TLibmodbusTCPServer::~TLibmodbusTCPServer()
{
    FStop = true;
    FThread.join();
    // Closes only the client's connection; the listening socket is separate and closed next.
    modbus_close(FContext);
    close(FListener);
    modbus_free(FContext);
    modbus_mapping_free(FMapping);
}

void TLibmodbusTCPServer::Serve()
{
    while (!FStop) {
        // No client yet, or modbus_close has dropped the last one.
        if (modbus_get_socket(FContext) < 0) {
            if (Readable(FListener))
                modbus_tcp_accept(FContext, &FListener);
            continue;
        }
        // While held, a client can still connect, but its requests wait unread in the socket. The
        // sleep keeps the loop from spinning.
        if (FHeld) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (!Readable(modbus_get_socket(FContext)))
            continue;
        // Exception answers count as served too, since the request comes back for them as well.
        if (ServeOneRequest(FContext, FMapping).empty())
            modbus_close(FContext); // the client went; wait for the next one
        else
            ++FServed;
    }
}

TScriptedTCPPeer::TScriptedTCPPeer(THandler handler) : FHandler(std::move(handler))
{
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one, which BoundPort reads back.
    if (FListener < 0 || bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(FListener, 1) != 0)
        throw std::runtime_error("scripted Modbus TCP peer does not listen");
    FPort = BoundPort(FListener);
    FThread = std::thread([this] { Serve(); });
}

TScriptedTCPPeer::~TScriptedTCPPeer()
{
    FStop = true;
    FThread.join();
    // Only after the join, because the thread uses FClient without a lock.
    Drop();
    close(FListener);
}

void TScriptedTCPPeer::Write(const TBytes& bytes)
{
    size_t sent = 0;
    // Does nothing once the client has been dropped.
    while (FClient >= 0 && sent < bytes.size()) {
        const ssize_t n = write(FClient, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

void TScriptedTCPPeer::Drop()
{
    if (FClient >= 0)
        close(FClient);
    // Sends Serve back to accepting a client.
    FClient = -1;
}

std::vector<TScriptedTCPPeer::TBytes> TScriptedTCPPeer::Requests() const
{
    // Gives a copy under the lock, as the thread may add requests meanwhile.
    std::lock_guard guard(FLock);
    return FRequests;
}

void TScriptedTCPPeer::Serve()
{
    // Kept between reads, because one read may bring part of a frame or several frames.
    TBytes input;
    while (!FStop) {
        if (FClient < 0) {
            if (Readable(FListener))
                FClient = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            // A new client must not inherit half a frame from the last one.
            input.clear();
            continue;
        }
        if (!Readable(FClient))
            continue;
        uint8_t buffer[512];
        const ssize_t n = read(FClient, buffer, sizeof(buffer));
        if (n <= 0) {
            Drop();
            continue;
        }
        input.insert(input.end(), buffer, buffer + n);
        // MBAP header: 6 bytes, the length of what follows in bytes 4 and 5.
        while (input.size() >= 6 && input.size() >= 6u + (input[4] << 8 | input[5])) {
            // A read request has 6 in its length field, so the frame is 6 + 6 = 12 bytes.
            const size_t size = 6u + (input[4] << 8 | input[5]);
            const TBytes request(input.begin(), input.begin() + static_cast<ptrdiff_t>(size));
            input.erase(input.begin(), input.begin() + static_cast<ptrdiff_t>(size));
            {
                // Released before the handler runs, so a slow handler does not block Requests.
                std::lock_guard guard(FLock);
                FRequests.push_back(request);
            }
            FHandler(*this, request);
            // The handler may have dropped the client; frames still in the input are then left
            // unhandled and cleared at the next accept.
            if (FClient < 0)
                break;
        }
    }
}

} // namespace quarn::test
