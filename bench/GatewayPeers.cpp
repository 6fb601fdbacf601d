/*
 * Runs child processes and reads their cost from /proc, and supplies the MQTT ends a gateway can
 * publish to. With mosquitto, messages go from the gateway through a child broker to a
 * libmosquitto client that counts them; with the sink, one epoll thread parses the packets and
 * counts them itself. Both counters are atomics, raised on a background thread and read by the
 * caller, who takes differences over a window. The broker is started first, the subscriber retries
 * until it answers, and the flood publisher, which connects only once, comes after that.
 */
#include "bench/GatewayPeers.h"

#include "mqtt/PublishPacket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quarn::bench {

TChildProcess::TChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                             const std::string& outputPath)
{
    // posix_spawnp takes non-const char pointers, so they point into this copy. It must stay
    // unchanged until the spawn, as growing the vector could move the strings.
    std::vector<std::string> text = args;
    std::vector<char*> argv;
    for (std::string& arg : text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> pairs;
    for (const auto& [name, value] : env)
        pairs.push_back(name + "=" + value);
    // Pointers are taken only once all pairs are in place: a push_back that reallocates would
    // leave earlier ones dangling.
    std::vector<char*> envp;
    for (std::string& pair : pairs)
        envp.push_back(pair.data());
    envp.push_back(nullptr);

    // The actions run in the child in the order they are added, so stderr is duplicated from
    // stdout after stdout already points to the output file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals are inherited through exec. An empty mask and default handlers
    // make sure that the SIGTERM sent by Stop reaches a program that has not set up its own
    // handling.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A non-empty map replaces the whole environment, it is not merged with ours, so the caller
    // must pass PATH, HOME and the like itself. A program name without a slash is searched for in
    // PATH.
    const int spawned = posix_spawnp(&FPid, argv[0], &actions, &attributes, argv.data(),
                                     env.empty() ? environ : envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno. The check comes after the
    // two destroy calls so that they are released on failure too.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args.front());
}

TChildProcess::~TChildProcess()
{
    Stop(10000);
}

// Polls without blocking: waitpid gives 0 while the child lives and its pid once it has ended,
// which also reaps it. From then on the pid may belong to another process, so FEnded keeps it from
// being waited for or signalled again. Take the /proc figures before that point, as they need the
// process entry.
bool TChildProcess::Running()
{
    if (FEnded)
        return false;
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid)
        FEnded = true;
    return !FEnded;
}

// Each turn of the wait calls Running, so a child that ends early is reaped within about 20 ms and
// the full timeout is spent only on one that does not react. A second call returns at once, which
// lets the destructor follow an explicit Stop.
void TChildProcess::Stop(int timeoutMs)
{
    if (!Running())
        return;
    kill(FPid, SIGTERM);
    for (int waited = 0; waited < timeoutMs && Running(); waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Running()) {
        kill(FPid, SIGKILL);
        int status = 0;
        // Blocking is fine here, since SIGKILL cannot be caught or ignored; the wait reaps the
        // child.
        waitpid(FPid, &status, 0);
        FEnded = true;
    }
}

double TChildProcess::CpuSeconds() const
{
    std::ifstream file("/proc/" + std::to_string(FPid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks; fields count on from after it.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skips the parenthesis and the blank after it, so the first word read is field 3, the state.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 14 and 15 are user and system time in clock ticks. With 100 ticks a second, 250 and
    // 50 give 3.0 seconds.
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14)
            utime = std::stod(field);
        else if (index == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double TChildProcess::RunQueueSeconds() const
{
    // schedstat: time on a core, time waiting in the run queue (ns), slices.
    std::ifstream file("/proc/" + std::to_string(FPid) + "/schedstat");
    // The first number has to be read to get to the second, but only the waiting time is returned.
    double running = 0, waiting = 0;
    if (!(file >> running >> waiting))
        return 0;
    return waiting / 1e9;
}

namespace {

// The number on the line of a /proc status file that starts with Field; 0 without it.
double StatusField(const std::filesystem::path& status, const std::string& field)
{
    std::ifstream file(status);
    std::string line;
    // rfind with position 0 tests for a prefix only. stod skips the blanks after the name and
    // stops at the unit: "VmRSS:   20480 kB" gives 20480, which StatusMiB turns into 20 MiB.
    while (std::getline(file, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size()));
    return 0;
}

// A "Vm...:" line of /proc/<pid>/status, in MiB.
double StatusMiB(pid_t pid, const std::string& field)
{
    return StatusField("/proc/" + std::to_string(pid) + "/status", field) / 1024.0;
}

} // namespace

uint64_t TChildProcess::WakeUps() const
{
    // Each thread has its own status file under task, so the sum covers the threads alive at this
    // moment. If the folder cannot be opened, the error code yields an empty iteration and the
    // result is 0.
    double wakeUps = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(FPid) + "/task", error))
        wakeUps += StatusField(task.path() / "status", "voluntary_ctxt_switches:");
    return static_cast<uint64_t>(wakeUps);
}

double TChildProcess::ResidentMiB() const { return StatusMiB(FPid, "VmRSS:"); }

// VmHWM is the high-water mark kept by the kernel, so a short peak between two readings is not
// missed.
double TChildProcess::PeakResidentMiB() const { return StatusMiB(FPid, "VmHWM:"); }

// Binding with port 0 lets the kernel choose an unused port, and getsockname tells which. The
// socket is closed again so that the caller's program can listen there.
uint16_t FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (s >= 0)
        close(s);
    if (!ok)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

TBenchBroker::TBenchBroker(const std::string& folder)
{
    FPort = FreeLoopbackPort();
    const std::string config = folder + "/mosquitto.conf";
    // The configuration must be written and closed before mosquitto starts; the temporary stream
    // does that at the end of this statement. Started as root, mosquitto would switch to an
    // unprivileged account, which "user root" prevents.
    std::ofstream(config) << "listener " << FPort << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                          << "max_queued_messages 0\nlog_dest none\n"
                          << (geteuid() == 0 ? "user root\n" : "");
    FProcess = std::make_unique<TChildProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config},
                                               std::map<std::string, std::string>{}, folder + "/mosquitto.out");
}

// Returns only after the connection is made, so it also serves as the wait for a broker that has
// just been started.
TCountingSubscriber::TCountingSubscriber(uint16_t port, const std::string& filter)
{
    mosquitto_lib_init();
    FClient = mosquitto_new(nullptr, true, this);
    if (!FClient)
        throw std::runtime_error("no MQTT client");
    // A lambda without captures converts to the C callback type; the object arrives as the user
    // pointer given to mosquitto_new. Relaxed order is enough because the counter guards no other
    // data.
    mosquitto_message_callback_set(FClient, [](mosquitto*, void* self, const mosquitto_message*) {
        static_cast<TCountingSubscriber*>(self)->FCount.fetch_add(1, std::memory_order_relaxed);
    });
    for (int attempt = 0; mosquitto_connect(FClient, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS; ++attempt) {
        // Gives up at the 202nd failed try, after 201 pauses of 25 ms, so about 5 seconds.
        if (attempt > 200)
            throw std::runtime_error("mosquitto does not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    mosquitto_subscribe(FClient, nullptr, filter.c_str(), 0);
    mosquitto_loop_start(FClient);
}

TCountingSubscriber::~TCountingSubscriber()
{
    // Disconnecting first lets the library thread finish its loop, so that loop_stop can join it
    // without force. Only then may the client be destroyed.
    mosquitto_disconnect(FClient);
    mosquitto_loop_stop(FClient, false);
    mosquitto_destroy(FClient);
}

struct TCountingSink::TClient {
    int Handle = -1;
    // Bytes received but not yet parsed; between reads it holds at most the start of a packet
    // whose rest is still to come.
    std::vector<uint8_t> Buffer;
};

TCountingSink::TCountingSink()
{
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(FListener, 16) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the MQTT sink cannot listen");
    FPort = ntohs(address.sin_port);
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The epoll key tells the sources apart: null is the listener, the address of FWake the
    // wake-up, anything else a TClient.
    epoll_event listen{EPOLLIN, {.ptr = nullptr}};
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FListener, &listen);
    epoll_event wake{EPOLLIN, {.ptr = &FWake}};
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &wake);
    // Started last, because Serve uses the descriptors set up above.
    FThread = std::thread([this] { Serve(); });
}

TCountingSink::~TCountingSink()
{
    // The flag is set before the wake-up, so the thread sees it when epoll_wait returns. The
    // descriptors are closed only after the join, while nobody uses them any more.
    FStop = true;
    const uint64_t one = 1;
    (void)!write(FWake, &one, sizeof(one));
    FThread.join();
    close(FWake);
    close(FEpoll);
    close(FListener);
}

void TCountingSink::Serve()
{
    // Epoll keeps raw pointers to the clients, so each is allocated on its own: its address stays
    // the same when the vector grows or erases others.
    std::vector<std::unique_ptr<TClient>> clients;
    epoll_event events[64];
    while (!FStop) {
        const int count = epoll_wait(FEpoll, events, 64, 1000);
        for (int i = 0; i < count; ++i) {
            void* key = events[i].data.ptr;
            if (key == &FWake)
                continue;
            if (!key) {
                // The listener does not block, so this takes every pending connection and ends
                // when accept4 returns -1.
                for (int handle; (handle = accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    clients.push_back(std::make_unique<TClient>());
                    clients.back()->Handle = handle;
                    epoll_event in{EPOLLIN, {.ptr = clients.back().get()}};
                    epoll_ctl(FEpoll, EPOLL_CTL_ADD, handle, &in);
                }
                continue;
            }
            auto* client = static_cast<TClient*>(key);
            if (!Read(*client)) {
                epoll_ctl(FEpoll, EPOLL_CTL_DEL, client->Handle, nullptr);
                close(client->Handle);
                // This frees the client. One epoll_wait reports a descriptor at most once, so no
                // later event of this batch points to it.
                std::erase_if(clients, [client](const auto& c) { return c.get() == client; });
            }
        }
    }
    for (const auto& client : clients)
        close(client->Handle);
}

bool TCountingSink::Read(TClient& client)
{
    uint8_t chunk[65536];
    // Empties the socket before parsing; on this non-blocking socket recv returns -1 when nothing
    // is left.
    for (;;) {
        const ssize_t got = recv(client.Handle, chunk, sizeof(chunk), 0);
        if (got == 0)
            return false;
        if (got < 0)
            break;
        client.Buffer.insert(client.Buffer.end(), chunk, chunk + got);
    }
    size_t at = 0;
    std::vector<uint8_t> replies;
    uint64_t published = 0;
    while (client.Buffer.size() - at >= 2) {
        // Fixed header: type and flags, then the remaining length (1 to 4 bytes).
        size_t length = 0, shift = 0, header = 1;
        bool complete = false;
        // Seven bits per byte, lowest group first, with the top bit set when another follows: 0xC1
        // 0x02 gives 65 + 2 * 128 = 321 and a header of 3 bytes.
        while (at + header < client.Buffer.size() && header <= 4) {
            const uint8_t byte = client.Buffer[at + header];
            length |= static_cast<size_t>(byte & 0x7F) << shift;
            shift += 7;
            ++header;
            if (!(byte & 0x80)) {
                complete = true;
                break;
            }
        }
        // The packet is not all here yet: it stays in the buffer and is parsed from its first byte
        // at the next read.
        if (!complete || client.Buffer.size() - at < header + length)
            break;
        const uint8_t type = client.Buffer[at] >> 4;
        const uint8_t* body = client.Buffer.data() + at + header;
        switch (type) {
        case 1: replies.insert(replies.end(), {0x20, 0x02, 0x00, 0x00}); break; // CONNECT: accepted
        case 3: {                                                             // PUBLISH
            ++published;
            const int qos = (client.Buffer[at] >> 1) & 3;
            if (qos > 0 && length >= 2) {
                // The packet id follows the topic. For "bench/0/0" the length is 9, so the id is
                // in body bytes 11 and 12 and goes back in a PUBACK (QoS 1) or PUBREC (QoS 2).
                const size_t topic = static_cast<size_t>(body[0] << 8 | body[1]);
                if (length >= 2 + topic + 2)
                    replies.insert(replies.end(), {static_cast<uint8_t>(qos == 1 ? 0x40 : 0x50), 0x02,
                                                   body[2 + topic], body[3 + topic]});
            }
            break;
        }
        case 6: // PUBREL: the end of a QoS 2 message
            if (length >= 2)
                replies.insert(replies.end(), {0x70, 0x02, body[0], body[1]});
            break;
        case 8: // SUBSCRIBE: every filter granted QoS 0
            if (length >= 2) {
                replies.push_back(0x90);
                // Starts with the packet id, so its size is the remaining length of the SUBACK:
                // one filter gives 3.
                std::vector<uint8_t> granted = {body[0], body[1]};
                for (size_t p = 2; p + 2 <= length;) {
                    const size_t filter = static_cast<size_t>(body[p] << 8 | body[p + 1]);
                    // Steps over the two length bytes, the filter and its requested QoS byte;
                    // "bench/#" moves p from 2 to 12.
                    p += 2 + filter + 1;
                    granted.push_back(0);
                }
                replies.push_back(static_cast<uint8_t>(granted.size()));
                replies.insert(replies.end(), granted.begin(), granted.end());
            }
            break;
        case 10: // UNSUBSCRIBE
            if (length >= 2)
                replies.insert(replies.end(), {0xB0, 0x02, body[0], body[1]});
            break;
        case 12: replies.insert(replies.end(), {0xD0, 0x00}); break; // PINGREQ
        case 14: return false;                                      // DISCONNECT
        default: break;
        }
        at += header + length;
    }
    // Removing all parsed packets in one go moves the remainder only once, not once per packet.
    client.Buffer.erase(client.Buffer.begin(), client.Buffer.begin() + static_cast<ptrdiff_t>(at));
    FCount.fetch_add(published, std::memory_order_relaxed);
    // The answers go out together, in the order of their packets. MSG_NOSIGNAL keeps a closed
    // connection from raising SIGPIPE, which would end the benchmark.
    if (!replies.empty())
        (void)!send(client.Handle, replies.data(), replies.size(), MSG_NOSIGNAL);
    return true;
}

TFloodPublisher::TFloodPublisher(uint16_t port, int devices, int registers)
{
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FSocket < 0 || connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("the flood publisher cannot reach the broker");
    // CONNECT (MQTT 3.1.1, clean session, keep-alive 60 s, client id "flood").
    static const uint8_t kConnect[] = {0x10, 17, 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0, 5, 'f', 'l', 'o', 'o', 'd'};
    // MSG_WAITALL waits for all 4 bytes of the CONNACK; its last byte is the return code, 0 for
    // accepted.
    uint8_t connack[4] = {};
    if (send(FSocket, kConnect, sizeof(kConnect), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(kConnect)) ||
        recv(FSocket, connack, sizeof(connack), MSG_WAITALL) != 4 || connack[0] != 0x20 || connack[3] != 0)
        throw std::runtime_error("the broker refused the flood publisher");
    // Builds one round of packets ahead, one per device and register, so that Flood spends no time
    // on formatting: 500 devices with 30 registers make 15,000 messages.
    for (int d = 0; d < devices; ++d)
        for (int r = 0; r < registers; ++r) {
            const std::string topic = "bench/" + std::to_string(d) + "/" + std::to_string(r);
            const std::string value = std::to_string(10000 + r);
            AppendPublishPacket(FBatch, topic.c_str(), value.data(), static_cast<int>(value.size()), false);
        }
}

TFloodPublisher::~TFloodPublisher()
{
    if (FSocket >= 0)
        close(FSocket);
}

// The socket blocks, so a broker that reads slowly holds send back and sets the pace. The time is
// checked only between whole batches: the stream then ends on a packet boundary and the next call
// can follow on, but a call may last longer than asked, so callers measure the time themselves.
bool TFloodPublisher::Flood(double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        size_t sent = 0;
        while (sent < FBatch.size()) {
            // send may take only part of the batch; the next turn goes on from there.
            const ssize_t count = send(FSocket, FBatch.data() + sent, FBatch.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += static_cast<size_t>(count);
        }
    }
    return true;
}

} // namespace quarn::bench
