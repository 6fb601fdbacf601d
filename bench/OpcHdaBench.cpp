// History reads of the real Quarnhost service over a private message bus,
// from a Pulsar counter's hourly archive (a simulated counter behind a
// loopback TCP port):
//   opc.hda_read_ms_1_handle           a synchronous ReadRaw of one handle
//                                      (five hourly samples), median
//   opc.hda_read_ms_10000_handles      the same read naming that handle
//                                      10,000 times (the most a call may
//                                      name), median
//   opc.hda_read_10000_to_1_ratio      the second over the first
// Environment: QUARN_BENCH_HDA_ROUNDS (5).
#include "bench/BenchBus.h"
#include "bench/BenchReport.h"
#include "bench/GatewayPeers.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcHda.h"
#include "opc/interfaces/OpcIds.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/dbus/ComBus.h"
#include "tests/drivers/field/PulsarModbusSimulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace quarn;

namespace {

constexpr const char* kBusName = "org.quarn.QuarnServer";
// The first part, PM, is the name that Configuration gives the device, so the two have to change
// together. The configured tag list does not contain this item.
constexpr const char* kItem = "PM.Архивы.Часовые архивы.Канал №1";
constexpr uint32_t kCopies = 10'000;

// Unset or empty text gives the fallback. Other text goes through atoi, so "0" and words without
// digits both give 0, and negative numbers pass; a caller that needs a positive count clamps it
// itself.
int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// Takes its samples by value because nth_element reorders them. Five samples give the third
// smallest (index 2); an even count gives the upper of the two middle ones, so four also give
// index 2, with no averaging.
double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// The counter on a free loopback port. A new connection replaces the one
// before (the line reopened after a time-out); each Modbus TCP frame is
// answered as soon as it is complete.
class TCounterPeer {
public:
    TCounterPeer()
    {
        FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so the kernel picks a free one, and getsockname
        // below reads it back for Configuration. Listening starts before the constructor returns,
        // so a client that connects early waits in the backlog.
        bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(FListener, 4);
        socklen_t size = sizeof address;
        getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        FAccepting = std::thread([this] { Accept(); });
    }
    ~TCounterPeer()
    {
        // Shutting the listener down wakes the accepting thread from accept4. That thread is
        // joined before the descriptor is closed and before FLines is walked, because until it
        // ends it may still use the one and append to the other.
        shutdown(FListener, SHUT_RDWR);
        FAccepting.join();
        close(FListener);
        for (std::thread& line : FLines)
            line.join();
    }
    uint16_t Port() const { return FPort; }

private:
    void Accept()
    {
        int previous = -1;
        for (;;) {
            const int connection = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (previous >= 0)
                shutdown(previous, SHUT_RDWR);
            // A failed accept, as after the destructor's shutdown of the listener, ends the
            // thread. The test stands after the shutdown of the previous connection so that the
            // last line's recv is woken too; otherwise the destructor could wait for that line's
            // thread without end.
            if (connection < 0)
                return;
            previous = connection;
            FLines.emplace_back([this, connection] { Serve(connection); });
        }
    }
    void Serve(int connection)
    {
        // TCP keeps no frame boundaries, so received bytes collect here: one recv may bring part
        // of a request or several of them.
        std::vector<uint8_t> buffer;
        uint8_t chunk[512];
        for (;;) {
            const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.insert(buffer.end(), chunk, chunk + n);
            while (buffer.size() >= 6) {
                // Bytes 4 and 5 of the Modbus TCP header hold, high byte first, the number of
                // bytes that follow them. With 00 06 there the frame is 6 + 6 = 12 bytes long, and
                // a shorter buffer waits for the next recv.
                const size_t length = 6u + (size_t(buffer[4]) << 8 | buffer[5]);
                if (buffer.size() < length)
                    break;
                const test::TBytes request(buffer.begin(), buffer.begin() + static_cast<long>(length));
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(length));
                // A request for which the simulator gives no answer is dropped without a reply.
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // SIGPIPE that would end the bench.
                if (const auto answer = FCounter.Answer(request))
                    send(connection, answer->data(), answer->size(), MSG_NOSIGNAL);
            }
        }
        close(connection);
    }

    test::TPulsarModbusSimulator FCounter{1, true};
    int FListener = -1;
    uint16_t FPort = 0;
    std::thread FAccepting;
    std::vector<std::thread> FLines; // the accepting thread's, until it has ended
};

std::string Configuration(uint16_t port)
{
    return "<?xml version=\"1.0\"?>\n<root>\n<channels>\n"
           "<channel type=\"ethernet\" name=\"counter\" host=\"127.0.0.1\" port=\"" +
           std::to_string(port) +
           "\" recperiod=\"1000\" ipv4=\"-1\" timeout=\"2000\" delay=\"0\" interval=\"5\" enableopc=\"0\"/>\n"
           "</channels>\n<mqttbrokers/>\n<groups/>\n<devices>\n"
           "<device type=\"pulsarpulsemodbuscounter\" name=\"PM\" channel=\"counter\" id=\"1\" maxregs=\"20\">"
           "<groups><group name=\"G\" parent=\"\"/></groups><tags><tag name=\"V1\" type=\"4\" group=\"G\" "
           "intname=\"Текущие значения.Канал №1\" period=\"1000\" rperiod=\"1000\"/></tags></device>\n"
           "</devices>\n</root>\n";
}

// One synchronous raw read naming Handle Copies times, in ms; -1 when it
// fails or an item comes back without the samples.
double ReadMs(IOPCHDA_SyncRead& sync, OPCHANDLE handle, uint32_t copies)
{
    std::u16string from = u"15.12.2026 05:00:00", to = u"15.12.2026 10:00:00";
    OPCHDA_TIME start{}, end{};
    start.bString = end.bString = true;
    start.szTime = from.data();
    end.szTime = to.data();
    // The handle list is filled before the clock starts, and the checks and freeing come after it
    // stops, so the time covers the ReadRaw call alone.
    std::vector<OPCHANDLE> handles(copies, handle);
    OPCHDA_ITEM* items = nullptr;
    HRESULT* errors = nullptr;
    const double begin = bench::WallSeconds();
    const HRESULT hr = sync.ReadRaw(&start, &end, 0, false, copies, handles.data(), &items, &errors);
    const double ms = (bench::WallSeconds() - begin) * 1000.0;
    // The loop looks at the result arrays only when the call succeeded. Each copy must have its
    // own success code and as many samples as the first, and at least one, so a fast but partial
    // answer is not taken for a good time.
    bool whole = SUCCEEDED(hr);
    for (uint32_t i = 0; whole && i < copies; ++i)
        whole = SUCCEEDED(errors[i]) && items[i].dwCount > 0 && items[i].dwCount == items[0].dwCount;
    if (!whole)
        std::fprintf(stderr, "opc hda bench: read of %u failed (%08X, %u samples)\n", copies,
                     static_cast<uint32_t>(hr), SUCCEEDED(hr) ? items[0].dwCount : 0);
    FreeHdaItems(items, SUCCEEDED(hr) ? copies : 0);
    CoTaskMemFree(errors);
    return whole ? ms : -1;
}

int Main()
{
    const std::string folder = bench::TempFolder();
    std::filesystem::create_directories(folder + "/data");
    std::filesystem::create_directories(folder + "/run");
    const pid_t daemon = bench::StartDaemon(folder);
    const std::string address = "unix:path=" + folder + "/bus";
    TCounterPeer counter;
    const std::string config = folder + "/plant.cfx";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the host is started with it. The counter has to exist by now, since its port goes into the
    // text.
    std::ofstream(config) << Configuration(counter.Port());
    // Apart from PATH, each entry points into the temporary folder, the bus address included.
    const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                    {"HOME", folder},
                                                    {"QUARN_DATA_DIR", folder + "/data"},
                                                    {"QUARN_RUN_DIR", folder + "/run"},
                                                    {"QUARN_UNIT_DIR", folder + "/units"},
                                                    {"XDG_RUNTIME_DIR", folder + "/run"},
                                                    {"QUARN_DBUS_ADDRESS", address}};
    auto host = std::make_unique<bench::TChildProcess>(std::vector<std::string>{QUARNHOST_PATH, "-CONFIG:" + config},
                                                       env, folder + "/quarnhost.out");
    int status = 0;
    sd_bus* raw = nullptr;
    // This plain connection serves only to wait until the host owns its name on the bus; the COM
    // calls below use a connection of their own.
    if (sd_bus_new(&raw) < 0 || sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0 || !bench::WaitForName(raw, kBusName)) {
        std::fprintf(stderr, "opc hda bench: the server did not come (%s)\n", folder.c_str());
        return 1;
    }
    sd_bus_flush_close_unref(raw);
    {
        CreateMainThreadQueue();
        TBusConnection connection(address);
        TComBus bus(connection);
        TComPtr<IOPCServer> server;
        if (FAILED(bus.CreateInstance(kBusName, CLSID_QuarnServer, IOPCServer::IID,
                                      reinterpret_cast<void**>(server.Put())))) {
            std::fprintf(stderr, "opc hda bench: no server object\n");
            return 1;
        }
        const TComPtr<IOPCHDA_Server> hda = server.As<IOPCHDA_Server>();
        const TComPtr<IOPCHDA_SyncRead> sync = server.As<IOPCHDA_SyncRead>();
        std::u16string id = Utf8ToUtf16(kItem);
        LPWSTR ids[] = {id.data()};
        OPCHANDLE client = 1;
        OPCHANDLE* handles = nullptr;
        HRESULT* errors = nullptr;
        // The call can succeed while its single item fails, so errors[0] is tested as well.
        if (!hda || !sync || FAILED(hda->GetItemHandles(1, ids, &client, &handles, &errors)) || FAILED(errors[0])) {
            std::fprintf(stderr, "opc hda bench: no handle of %s\n", kItem);
            return 1;
        }
        const OPCHANDLE handle = handles[0];
        CoTaskMemFree(handles);
        CoTaskMemFree(errors);

        // The first read also finds the counter's line open.
        ReadMs(*sync, handle, 1);
        // At least one round is run: with none, both medians would be 0 and the ratio 0 / 0.
        const int rounds = std::max(1, EnvInt("QUARN_BENCH_HDA_ROUNDS", 5));
        std::vector<double> one, many;
        // Short and long reads alternate, so a slow drift in the machine's load falls on both
        // series alike.
        for (int i = 0; i < rounds; ++i) {
            one.push_back(ReadMs(*sync, handle, 1));
            many.push_back(ReadMs(*sync, handle, kCopies));
        }
        // ReadMs returns exactly -1 on failure, so comparing doubles for equality works here. One
        // failed read in either series withholds all the figures and makes the status 1.
        if (std::count(one.begin(), one.end(), -1.0) + std::count(many.begin(), many.end(), -1.0) > 0) {
            status = 1;
        } else {
            const double oneMs = Median(one), manyMs = Median(many);
            bench::Report("opc.hda_read_ms_1_handle", oneMs, "ms");
            bench::Report("opc.hda_read_ms_10000_handles", manyMs, "ms");
            bench::Report("opc.hda_read_10000_to_1_ratio", manyMs / oneMs, "x");
        }
    }
    // The interface pointers and the bus connection went with the block above, while the host and
    // the daemon were still running. The host ends before the daemon, and its output file lies in
    // the folder removed last.
    host->Stop(10000);
    host.reset();
    bench::StopDaemon(daemon, folder);
    // Any number other than 0 in QUARN_BENCH_KEEP leaves the folder, with the configuration and
    // the host's output, for inspection.
    if (EnvInt("QUARN_BENCH_KEEP", 0) == 0)
        std::filesystem::remove_all(folder);
    else
        std::fprintf(stderr, "opc hda bench: kept %s\n", folder.c_str());
    return status;
}

} // namespace

// The exit status is 0 when every measured read came back whole, and 1 when the server, the item's
// handle or a measured read failed.
int main()
{
    RegisterOpcBusInterfaces();
    return Main();
}
