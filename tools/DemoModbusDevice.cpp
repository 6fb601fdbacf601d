// A Modbus TCP device for the demo: it listens on 127.0.0.1 and answers
// from holding registers whose values change once a second, as a boiler's
// would. scripts/run-demo starts it as the field device the demo polls.
//
//   QuarnDemoDevice [PORT]   PORT 0 or none: a free port is chosen
//
// Its first line on standard output is "port N". It ends on SIGTERM, and on
// SIGINT unless it was started with SIGINT ignored.
// The registers (function 3, unit id any):
//   0-1  temperature, °C, 32-bit float, high word first
//   2-3  pressure, MPa, 32-bit float, high word first
//   4    seconds since the start, 16-bit counter
#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRegisters = 5;
constexpr size_t kMaxClients = 16;

int Listen(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A float in two registers, high word first: on the wire its bytes in
// big-endian order, as most devices send them.
void SetFloat(float value, uint16_t* registers)
{
    const auto bits = std::bit_cast<uint32_t>(value);
    registers[0] = static_cast<uint16_t>(bits >> 16);
    registers[1] = static_cast<uint16_t>(bits);
}

// The values of the second Second since the start: slow waves, so that
// every poll once a second sees new ones.
void Update(uint16_t* registers, int64_t second)
{
    constexpr double kPi = 3.14159265358979;
    const double temperature = std::round((72.0 + 6.0 * std::sin(2 * kPi * second / 60.0)) * 10) / 10;
    const double pressure = std::round((0.45 + 0.05 * std::sin(2 * kPi * second / 45.0)) * 1000) / 1000;
    SetFloat(static_cast<float>(temperature), registers + 0);
    SetFloat(static_cast<float>(pressure), registers + 2);
    registers[4] = static_cast<uint16_t>(second);
}

} // namespace

int main(int argc, char** argv)
{
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (argc > 2 || port < 0 || port > 65535) {
        std::fprintf(stderr, "usage: %s [PORT]\n", argv[0]);
        return 2;
    }
    // The stop signals are taken only inside ppoll, so none is lost between checks.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    static volatile sig_atomic_t stopped = 0;
    struct sigaction action{};
    action.sa_handler = [](int) { stopped = 1; };
    // SIGINT stays ignored when it came so (a background job of a script):
    // the script then stops the device itself, after the server.
    struct sigaction inherited{};
    sigaction(SIGINT, nullptr, &inherited);
    if (inherited.sa_handler != SIG_IGN)
        sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int listener = Listen(static_cast<uint16_t>(port));
    if (listener < 0) {
        std::perror("listen on 127.0.0.1");
        return 1;
    }
    std::printf("port %u\n", LocalPort(listener));
    std::fflush(stdout);

    modbus_t* context = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, kRegisters, 0);
    if (!context || !mapping) {
        std::fprintf(stderr, "libmodbus: %s\n", modbus_strerror(errno));
        return 1;
    }
    // A request arrives whole on loopback; a peer that stalls mid-frame is dropped.
    modbus_set_indication_timeout(context, 1, 0);
    const auto start = std::chrono::steady_clock::now();

    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    sigset_t none;
    sigemptyset(&none);
    while (!stopped) {
        if (ppoll(fds.data(), fds.size(), nullptr, &none) < 0)
            continue; // a signal: the loop's test ends it
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0 && fds.size() - 1 < kMaxClients)
                fds.push_back({client, POLLIN, 0});
            else if (client >= 0)
                close(client);
        }
        for (size_t i = 1; i < fds.size();) {
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
                modbus_set_socket(context, fds[i].fd);
                const int size = modbus_receive(context, request);
                if (size > 0) {
                    const auto elapsed = std::chrono::steady_clock::now() - start;
                    Update(mapping->tab_registers, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
                    keep = modbus_reply(context, request, size, mapping) >= 0;
                } else {
                    keep = size == 0; // 0: a request for another unit, ignored
                }
            }
            if (keep) {
                fds[i].revents = 0;
                ++i;
            } else {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
    for (size_t i = 1; i < fds.size(); ++i)
        close(fds[i].fd);
    close(listener);
    modbus_mapping_free(mapping);
    modbus_free(context);
    return 0;
}
