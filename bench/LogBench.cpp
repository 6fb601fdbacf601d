// Records per second from four threads through the log broker to the file
// writer while one viewer reads the log stream, and the peak memory meanwhile.
#include "bench/BenchDataFolder.h"
#include "bench/BenchMainThread.h"
#include "bench/BenchReport.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/LogsPipeServer.h"
#include "platform/MainThreadQueue.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 250'000;

double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The benchmark's own lines; other application lines (a viewer dropped for
// falling behind) are not records of the run.
size_t CountLines(const std::string& folder, const std::string& text, size_t& lossReports)
{
    size_t lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(";APPLICATION;Не записано в файл") != std::string::npos)
                ++lossReports;
            else if (line.ends_with(text + "\r"))
                ++lines;
        }
    }
    return lines;
}

} // namespace

int main()
{
    using namespace quarn;
    const std::string folder = bench::MakeBenchDataFolder();
    if (folder.empty())
        return 1;
    AppSettings().maxlogsize = 64;
    AppSettings().diskquota = 4096;

    bench::TBenchMainThread mainThread;
    TMainThreadQueue& queue = mainThread.Queue();

    auto server = TLogsPipeServer::Create(queue);
    SetLogStreamServer(server.get());
    InitLogs();

    std::atomic<bool> stopViewer{false};
    std::atomic<size_t> viewerMessages{0};
    std::atomic<bool> viewerGone{false};
    std::thread viewer([&] {
        // A viewer that reads as fast as it can, many messages per call.
        const std::string path = folder + "/run/QUARNPIPE";
        const int handle = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        while (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        constexpr unsigned kBatch = 64;
        static uint8_t buffers[kBatch][65536];
        iovec parts[kBatch];
        mmsghdr headers[kBatch];
        while (!stopViewer) {
            for (unsigned i = 0; i < kBatch; ++i) {
                parts[i] = {buffers[i], sizeof(buffers[i])};
                headers[i] = {};
                headers[i].msg_hdr.msg_iov = &parts[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            pollfd readable{handle, POLLIN, 0};
            if (poll(&readable, 1, 10) <= 0)
                continue;
            const int n = recvmmsg(handle, headers, kBatch, MSG_DONTWAIT, nullptr);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // An empty message is the end of the stream (the server dropped
            // this viewer); it is not counted, nor anything after it.
            int received = 0;
            while (received < n && headers[received].msg_len > 0)
                ++received;
            viewerMessages += static_cast<size_t>(received);
            if (n <= 0 || received < n) {
                viewerGone = true;
                break;
            }
        }
        close(handle);
    });
    while (viewerMessages < 2) // greeted: the viewer is a client now
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const std::string text = "Устройство: Канал 1.Счётчик 12, ответ не получен; повтор 3";
    const double start = bench::WallSeconds();
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
        loggers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                AddAppLog(text);
        });
    for (auto& logger : loggers)
        logger.join();
    DoneLogs(); // returns when every queued line is on disk
    const double seconds = bench::WallSeconds() - start;

    // Not timed: let the viewer take what is still on its way.
    for (int i = 0; i < 500 && !viewerGone && viewerMessages < kThreads * kPerThread + 2u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopViewer = true;
    viewer.join();
    SetLogStreamServer(nullptr);
    server.reset();
    mainThread.Stop();

    size_t lossReports = 0;
    const size_t written = CountLines(folder + "/logs", text, lossReports);
    bench::Report("log.records_per_s", static_cast<double>(written) / seconds, "records/s");
    bench::Report("log.peak_rss_mb", PeakRssMb(), "MB");
    bench::Report("log.records_not_written", static_cast<double>(kThreads * kPerThread) - static_cast<double>(written),
                  "records");
    bench::Report("log.viewer_messages", static_cast<double>(viewerMessages), "messages");
    std::filesystem::remove_all(folder);
    return 0;
}
