#include "bench/ModbusTcpSimulator.h"

#include "bench/BenchReport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quarn::bench {

namespace {

constexpr size_t kMbapSize = 7;
constexpr size_t kMaxFrame = 260;
constexpr uint16_t kMaxReadRegisters = 125;
// Epoll keys below this are listeners (device numbers) or the wake-up
// descriptor; anything else is a connection's address.
constexpr uint64_t kWakeKey = 1u << 20;

} // namespace

struct TModbusTcpSimulator::TConnection {
    int Handle = -1;
    int Device = 0;
    uint8_t Buffer[2 * kMaxFrame];
    size_t Size = 0;
};

TModbusTcpSimulator::TModbusTcpSimulator(int devices, TValues values)
    : FConnectionsPerDevice(devices, 0), FRequests(devices), FValues(values)
{
    if (devices <= 0 || static_cast<uint64_t>(devices) >= kWakeKey)
        throw std::runtime_error("bad device count");
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEpoll < 0 || FWake < 0)
        throw std::runtime_error("no epoll");
    epoll_event wake{EPOLLIN, {.u64 = kWakeKey}};
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &wake);
    for (int d = 0; d < devices; ++d) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(s, 16) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (s >= 0)
                close(s);
            throw std::runtime_error("cannot listen for device " + std::to_string(d) + ": " + std::strerror(errno));
        }
        FListeners.push_back(s);
        FPorts.push_back(ntohs(address.sin_port));
        epoll_event event{EPOLLIN, {.u64 = static_cast<uint64_t>(d)}};
        epoll_ctl(FEpoll, EPOLL_CTL_ADD, s, &event);
    }
    FStart = WallSeconds();
    FThread = std::thread([this] { Serve(); });
}

TModbusTcpSimulator::~TModbusTcpSimulator()
{
    Stop();
    for (auto& connection : FConnections)
        if (connection)
            close(connection->Handle);
    for (int s : FListeners)
        close(s);
    close(FWake);
    close(FEpoll);
}

void TModbusTcpSimulator::Stop()
{
    if (!FThread.joinable())
        return;
    FStop = true;
    const uint64_t one = 1;
    (void)!write(FWake, &one, sizeof(one));
    FThread.join();
}

uint16_t TModbusTcpSimulator::Value(int device, int reg, int64_t second)
{
    // A different value every second for every register.
    return static_cast<uint16_t>(second * 7 + device * 31 + reg * 131);
}

void TModbusTcpSimulator::Serve()
{
    std::vector<epoll_event> events(256);
    while (!FStop) {
        const int count = epoll_wait(FEpoll, events.data(), static_cast<int>(events.size()), 1000);
        for (int i = 0; i < count; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kWakeKey)
                continue;
            if (key < kWakeKey) {
                Accept(static_cast<int>(key));
                continue;
            }
            auto* connection = reinterpret_cast<TConnection*>(key);
            if ((events[i].events & (EPOLLERR | EPOLLHUP)) || !Read(*connection))
                Close(connection);
        }
    }
}

void TModbusTcpSimulator::Accept(int device)
{
    for (;;) {
        const int handle = accept4(FListeners[device], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (handle < 0)
            return;
        const int on = 1;
        setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        auto connection = std::make_unique<TConnection>();
        connection->Handle = handle;
        connection->Device = device;
        epoll_event event{EPOLLIN, {.u64 = reinterpret_cast<uint64_t>(connection.get())}};
        epoll_ctl(FEpoll, EPOLL_CTL_ADD, handle, &event);
        if (FConnectionsPerDevice[device]++ == 0)
            ++FConnected;
        auto free = std::find(FConnections.begin(), FConnections.end(), nullptr);
        if (free != FConnections.end())
            *free = std::move(connection);
        else
            FConnections.push_back(std::move(connection));
    }
}

bool TModbusTcpSimulator::Read(TConnection& connection)
{
    for (;;) {
        const ssize_t got = recv(connection.Handle, connection.Buffer + connection.Size,
                                 sizeof(connection.Buffer) - connection.Size, 0);
        if (got == 0)
            return false;
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.Size += static_cast<size_t>(got);
        // Every whole frame in the buffer; a malformed one ends the connection.
        size_t offset = 0;
        while (connection.Size - offset >= kMbapSize) {
            const uint8_t* frame = connection.Buffer + offset;
            const size_t length = (size_t{frame[4]} << 8) | frame[5];
            if (length < 2 || length + 6 > kMaxFrame)
                return false;
            if (connection.Size - offset < length + 6)
                break;
            Answer(connection, frame, length + 6);
            offset += length + 6;
        }
        std::memmove(connection.Buffer, connection.Buffer + offset, connection.Size - offset);
        connection.Size -= offset;
    }
}

void TModbusTcpSimulator::Answer(TConnection& connection, const uint8_t* request, size_t size)
{
    const double now = WallSeconds();
    FRequests[connection.Device].push_back(now);
    uint8_t answer[kMaxFrame];
    std::memcpy(answer, request, 4); // transaction and protocol ids
    answer[6] = request[6];          // unit id
    const uint8_t function = size > kMbapSize ? request[7] : 0;
    size_t pdu = 0;
    if (function == 3 && size >= 12) {
        const int start = (request[8] << 8) | request[9];
        const int count = (request[10] << 8) | request[11];
        if (count >= 1 && count <= kMaxReadRegisters && start + count <= 0x10000) {
            const auto second = static_cast<int64_t>(std::floor(now - FStart));
            answer[7] = 3;
            answer[8] = static_cast<uint8_t>(count * 2);
            for (int r = 0; r < count; ++r) {
                const uint16_t value = FValues(connection.Device, start + r, second);
                answer[9 + 2 * r] = static_cast<uint8_t>(value >> 8);
                answer[10 + 2 * r] = static_cast<uint8_t>(value);
            }
            pdu = 2 + static_cast<size_t>(count) * 2;
        } else {
            answer[7] = 0x83;
            answer[8] = 2; // illegal data address
            pdu = 2;
        }
    } else {
        answer[7] = static_cast<uint8_t>(function | 0x80);
        answer[8] = 1; // illegal function
        pdu = 2;
    }
    const size_t length = pdu + 1;
    answer[4] = static_cast<uint8_t>(length >> 8);
    answer[5] = static_cast<uint8_t>(length);
    // Answers are small and the peer waits for each; one that cannot be sent shows as its time-out.
    (void)!send(connection.Handle, answer, length + 6, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void TModbusTcpSimulator::Close(TConnection* connection)
{
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, connection->Handle, nullptr);
    close(connection->Handle);
    if (--FConnectionsPerDevice[connection->Device] == 0)
        --FConnected;
    for (auto& slot : FConnections)
        if (slot.get() == connection) {
            slot.reset();
            break;
        }
}

} // namespace quarn::bench
