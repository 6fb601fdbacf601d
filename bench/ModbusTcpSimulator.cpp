/*
 * Plays many Modbus TCP devices for the benches. The constructor opens the listeners, maps shared
 * memory and forks servers that each run an epoll loop over their own range of devices. In a
 * server, control goes from Serve to Accept or Read, from Read to Answer for each whole frame, and
 * to Close when a connection ends. Answer logs arrivals in the shared rings; Stop kills and reaps
 * the servers, then copies the rings into FRequests, so the logs stay empty until then.
 */
#include "bench/ModbusTcpSimulator.h"

#include "bench/BenchReport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quarn::bench {

namespace {

// Transaction id, protocol id and length of two bytes each, then the unit id. The length field
// counts from the unit id on, so a whole frame is length + 6 bytes.
constexpr size_t kMbapSize = 7;
constexpr size_t kMaxFrame = 260;
// 125 registers make 250 data bytes: the answer takes 9 + 250 = 259 bytes, within kMaxFrame, and
// the byte count still fits its single byte.
constexpr uint16_t kMaxReadRegisters = 125;
// Epoll keys below this are listeners (device numbers); anything else is a
// connection's address.
constexpr uint64_t kListenerKeys = 1u << 20;

} // namespace

// What the serving processes tell this one: the devices connected and, per
// device, a ring of its newest request times.
struct TModbusTcpSimulator::TShared {
    // Counts devices, not connections; atomic because several server processes change it.
    std::atomic<int> Connected{0};
    // Set before the first fork and left alone afterwards, so the servers agree on when second 0
    // began.
    double Start = 0;

    // The counts, then the rings (whole doubles after the counts).
    static size_t CountsSize(int devices)
    {
        const size_t bytes = static_cast<size_t>(devices) * sizeof(std::atomic<uint32_t>);
        // Rounded up to whole doubles so that the rings behind the counts are aligned: 3 devices
        // need 12 bytes and get 16.
        return (bytes + sizeof(double) - 1) / sizeof(double) * sizeof(double);
    }
    static size_t Size(int devices)
    {
        return sizeof(TShared) + CountsSize(devices) + static_cast<size_t>(devices) * kRequestsKept * sizeof(double);
    }
    // Nothing constructs the counts; they start at 0 because an anonymous mapping comes
    // zero-filled.
    std::atomic<uint32_t>* Counts() { return reinterpret_cast<std::atomic<uint32_t>*>(this + 1); }
    double* Times(int devices, int device)
    {
        auto* first = reinterpret_cast<double*>(reinterpret_cast<char*>(this + 1) + CountsSize(devices));
        return first + static_cast<size_t>(device) * kRequestsKept;
    }
};

// One serving process: the listeners of devices [First, First + Count).
class TModbusTcpSimulator::TServer {
public:
    TServer(TShared& shared, int devices, TValues values, int first, std::vector<int> listeners)
        : FShared(shared), FDevices(devices), FValues(values), FFirst(first), FListeners(std::move(listeners)),
          FConnectionsPerDevice(FListeners.size(), 0)
    {
    }
    [[noreturn]] void Serve();

private:
    struct TConnection {
        int Handle = -1;
        int Device = 0;
        // Read leaves at most an incomplete frame of under 260 bytes here, so recv has room left
        // and its 0 means a closed peer, not a full buffer.
        uint8_t Buffer[2 * kMaxFrame];
        size_t Size = 0;
    };
    void Accept(int local);
    // False when the connection must be closed.
    bool Read(TConnection& connection);
    void Answer(TConnection& connection, const uint8_t* request, size_t size);
    void Close(TConnection* connection);

    TShared& FShared;
    int FDevices;
    // A plain function pointer stays valid in a server because fork keeps the address space.
    TValues FValues;
    int FFirst;
    std::vector<int> FListeners;
    std::vector<int> FConnectionsPerDevice;
    int FEpoll = -1;
};

TModbusTcpSimulator::TModbusTcpSimulator(int devices, TValues values) : FRequests(devices)
{
    // Listener indexes and connection addresses share the epoll key, so the device count has to
    // stay below the limit that tells them apart.
    if (devices <= 0 || static_cast<uint64_t>(devices) >= kListenerKeys)
        throw std::runtime_error("bad device count");
    std::vector<int> listeners;
    for (int d = 0; d < devices; ++d) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The address asks for port 0, so the kernel picks a free port and getsockname reads it
        // back for FPorts.
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(s, 16) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            if (s >= 0)
                close(s);
            for (int other : listeners)
                close(other);
            throw std::runtime_error("cannot listen for device " + std::to_string(d) + ": " + std::strerror(error));
        }
        listeners.push_back(s);
        FPorts.push_back(ntohs(address.sin_port));
    }
    FSharedSize = TShared::Size(devices);
    // MAP_SHARED lets the parent see what the servers write after the fork. The rings take 32,768
    // bytes per device, but a page costs memory only once it is touched.
    void* memory = mmap(nullptr, FSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        for (int s : listeners)
            close(s);
        throw std::runtime_error("no shared memory for the simulator");
    }
    FShared = new (memory) TShared;
    FShared->Start = WallSeconds();
    const pid_t parent = getpid();
    for (int first = 0; first < devices; first += kDevicesPerServer) {
        const int count = std::min(kDevicesPerServer, devices - first);
        const pid_t pid = fork();
        if (pid == 0) {
            // Dies with the bench; keeps only its own listeners.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died between fork and prctl, in which case no death signal would
            // come; a different parent id shows it.
            if (getppid() != parent)
                _exit(0);
            for (int d = 0; d < devices; ++d)
                if (d < first || d >= first + count)
                    close(listeners[d]);
            TServer server(*FShared, devices, values, first,
                           std::vector<int>(listeners.begin() + first, listeners.begin() + first + count));
            server.Serve();
        }
        if (pid > 0)
            FServers.push_back(pid);
    }
    // The servers inherited these descriptors, so the sockets go on listening after the parent
    // lets go of them.
    for (int s : listeners)
        close(s);
    // A failed fork leaves too few servers: 10,000 devices need 3, and with 2 of them 8,000 <
    // 10,000 gives up.
    if (FServers.size() * kDevicesPerServer < static_cast<size_t>(devices)) {
        Stop();
        // No destructor runs for a constructor that throws, so the mapping is released here.
        munmap(FShared, FSharedSize);
        throw std::runtime_error("cannot start the simulator's processes");
    }
}

TModbusTcpSimulator::~TModbusTcpSimulator()
{
    Stop();
    if (FShared)
        munmap(FShared, FSharedSize);
}

int TModbusTcpSimulator::ConnectedDevices() const { return FShared->Connected.load(); }

void TModbusTcpSimulator::Stop()
{
    if (FServers.empty())
        return;
    for (const pid_t pid : FServers)
        kill(pid, SIGKILL);
    // Reaped before the rings are read: once waitpid has returned, that server can no longer write
    // to them.
    for (const pid_t pid : FServers)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    // An empty list makes a later Stop, such as the destructor's, return at once and keep the
    // copied logs.
    FServers.clear();
    const int devices = Devices();
    for (int d = 0; d < devices; ++d) {
        const uint32_t count = FShared->Counts()[d].load(std::memory_order_acquire);
        const double* times = FShared->Times(devices, d);
        const uint32_t kept = std::min(count, kRequestsKept);
        FRequests[d].clear();
        // Oldest first: after 5000 requests n runs from 904 to 4999, starting at slot 904 and
        // ending at slot 903 after the wrap.
        for (uint32_t n = count - kept; n != count; ++n)
            FRequests[d].push_back(times[n % kRequestsKept]);
    }
}

uint16_t TModbusTcpSimulator::Value(int device, int reg, int64_t second)
{
    // A different value every second for every register.
    return static_cast<uint16_t>(second * 7 + device * 31 + reg * 131);
}

void TModbusTcpSimulator::TServer::Serve()
{
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (FEpoll < 0)
        _exit(1);
    for (size_t local = 0; local < FListeners.size(); ++local) {
        // Level-triggered, so a descriptor with something left to take is reported again by the
        // next wait.
        epoll_event event{EPOLLIN, {.u64 = local}};
        epoll_ctl(FEpoll, EPOLL_CTL_ADD, FListeners[local], &event);
    }
    std::vector<epoll_event> events(256);
    for (;;) {
        // A failed wait returns -1, which skips the loop below and waits again.
        const int count = epoll_wait(FEpoll, events.data(), static_cast<int>(events.size()), -1);
        for (int i = 0; i < count; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key < kListenerKeys) {
                Accept(static_cast<int>(key));
                continue;
            }
            auto* connection = reinterpret_cast<TConnection*>(key);
            // Close frees the connection. One wait reports a descriptor at most once, so no later
            // event of this batch holds the freed pointer.
            if ((events[i].events & (EPOLLERR | EPOLLHUP)) || !Read(*connection))
                Close(connection);
        }
    }
}

void TModbusTcpSimulator::TServer::Accept(int local)
{
    for (;;) {
        const int handle = accept4(FListeners[local], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (handle < 0)
            return;
        const int on = 1;
        // Keeps small answers from being held back by Nagle's algorithm.
        setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        auto* connection = new TConnection;
        connection->Handle = handle;
        connection->Device = FFirst + local;
        epoll_event event{EPOLLIN, {.u64 = reinterpret_cast<uint64_t>(connection)}};
        epoll_ctl(FEpoll, EPOLL_CTL_ADD, handle, &event);
        if (FConnectionsPerDevice[local]++ == 0)
            ++FShared.Connected;
    }
}

bool TModbusTcpSimulator::TServer::Read(TConnection& connection)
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
            // At least the unit id and function must follow. A register read has length 6 and is
            // 12 bytes long.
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

void TModbusTcpSimulator::TServer::Answer(TConnection& connection, const uint8_t* request, size_t size)
{
    const double now = WallSeconds();
    std::atomic<uint32_t>& logged = FShared.Counts()[connection.Device];
    // Relaxed is enough, since a device's count is written by one single-threaded server.
    const uint32_t n = logged.load(std::memory_order_relaxed);
    FShared.Times(FDevices, connection.Device)[n % kRequestsKept] = now;
    // Stored after the time it covers; the release pairs with the acquire in Stop, so a counted
    // request has its time in the ring.
    logged.store(n + 1, std::memory_order_release);
    uint8_t answer[kMaxFrame];
    std::memcpy(answer, request, 4); // transaction and protocol ids
    answer[6] = request[6];          // unit id
    const uint8_t function = size > kMbapSize ? request[7] : 0;
    size_t pdu = 0;
    if (function == 3 && size >= 12) {
        const int start = (request[8] << 8) | request[9];
        const int count = (request[10] << 8) | request[11];
        // The range may end exactly at the last register: start 65535 with count 1 gives 65536 and
        // passes.
        if (count >= 1 && count <= kMaxReadRegisters && start + count <= 0x10000) {
            const auto second = static_cast<int64_t>(std::floor(now - FShared.Start));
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
        // The high bit marks an exception answer: function 6 comes back as 0x86.
        answer[7] = static_cast<uint8_t>(function | 0x80);
        answer[8] = 1; // illegal function
        pdu = 2;
    }
    // The unit id is counted too: 30 registers give a pdu of 62, a length of 63 and 69 bytes sent.
    const size_t length = pdu + 1;
    answer[4] = static_cast<uint8_t>(length >> 8);
    answer[5] = static_cast<uint8_t>(length);
    // Answers are small and the peer waits for each; one that cannot be sent shows as its time-out.
    (void)!send(connection.Handle, answer, length + 6, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void TModbusTcpSimulator::TServer::Close(TConnection* connection)
{
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, connection->Handle, nullptr);
    close(connection->Handle);
    // Only the last connection of a device takes it off the shared count, mirroring the first one
    // in Accept.
    if (--FConnectionsPerDevice[connection->Device - FFirst] == 0)
        --FShared.Connected;
    delete connection;
}

} // namespace quarn::bench
