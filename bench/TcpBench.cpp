// The TCP thread's cost while nothing is due: 1,000 TCP client channels
// connected to one local peer (a child process that accepts and then only
// holds the connections), no task queued. The figure is the CPU the whole
// process spends, in percent of one core.
#include "bench/BenchChannels.h"
#include "bench/BenchReport.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/EthernetChannel.h"

#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quarn;

constexpr int kChannels = 1000;
constexpr double kMeasureSeconds = 3.0;

// Both ends of every connection live on this machine.
void RaiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int ListenOnLoopback(uint16_t& port)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the address is still 0 at bind, so the kernel picks a free one; getsockname then
    // writes the chosen number back into the address. Any failing step gives -1 and leaves the
    // caller's port as it was.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return listener;
}

[[noreturn]] void HoldConnections(int listener)
{
    std::vector<int> held;
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0)
            held.push_back(client);
    }
}

} // namespace

int main()
{
    // 4 * 1000 + 64 = 4064 descriptors are asked for. The raise comes before the fork because a
    // child inherits the limit, and the child holds the accepted end of each connection.
    RaiseDescriptorLimit(4 * kChannels + 64);
    uint16_t port = 0;
    const int listener = ListenOnLoopback(port);
    if (listener < 0)
        return 1;
    // The socket already listens here, so connections can queue in its backlog before the child
    // reaches accept. The fork also comes before the channel list exists, so the child carries no
    // channels.
    const pid_t peer = fork();
    if (peer == 0)
        HoldConnections(listener);
    // Only the parent's copy closes; the child's copy keeps the port listening.
    close(listener);

    std::vector<std::unique_ptr<TEthernetChannel>> channels;
    // Declared after the channels and so destroyed before them: the list is given bare pointers to
    // objects that the vector owns.
    TChannelsList list(false);
    for (int i = 0; i < kChannels; ++i) {
        auto channel = std::make_unique<TEthernetChannel>();
        channel->SetName("bench" + std::to_string(i));
        channel->SetHost("127.0.0.1");
        channel->SetPort(port);
        list.Add(channel.get());
        channels.push_back(std::move(channel));
    }
    list.Start([](const TChannel&) { return true; });
    if (bench::WaitAllConnected(channels, 30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double cpu0 = bench::ProcessCpuSeconds();
        const double wall0 = bench::WallSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        const double wall = bench::WallSeconds() - wall0;
        // Divided by the measured time, since a sleep may last longer than asked. For example,
        // 0.03 s of CPU over 3.0 s is 1 percent.
        bench::Report("tcp.idle_cpu_pct_1000", 100.0 * cpu / wall, "%");
    }
    list.Stop();
    // The child loops in accept without end, so it has to be killed; waitpid then collects it.
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
    return 0;
}
