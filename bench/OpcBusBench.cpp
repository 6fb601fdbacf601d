// The real Quarnhost service on a private message bus, with clients that
// try to hold up the others, and one probe client that measures what that
// costs it:
//   opc.getstatus_us_quiet               GetStatus round trip, nobody else busy
//   opc.getstatus_us_during_slow_sink    the same while another client advises
//                                        sinks whose QueryInterface takes 4 s
//   opc.async_write_ms_beside_slow_device  a write to a device polled every
//                                        100 ms while 8 writes queue on a
//                                        device that answers in 0.5 s
//   opc.big_message_rss_growth_mb        the server's resident memory after a
//                                        32 MB message to an unknown object,
//                                        less before it
//   opc.big_message_probe_ms             the probe's slowest GetStatus while
//                                        three such messages arrive
//   opc.create_flood_threads             the server's threads after one
//                                        connection called CreateInstance with
//                                        64 calls in flight (15 s)
//   opc.create_flood_probe_ms            the probe's slowest GetStatus meanwhile
// The helpers are this program again, started with a role.
// Environment: QUARN_BENCH_FLOOD_SECONDS (15).
#include "bench/BenchBus.h"
#include "bench/BenchReport.h"
#include "bench/GatewayPeers.h"
#include "opc/OpcServerRegistration.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "opc/interfaces/OpcIds.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace quarn;

namespace {

constexpr const char* kBusName = "org.quarn.QuarnServer";

// This program's own path, set by main before Main starts the helper roles from it.
std::string gSelf;

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    // An empty variable counts as unset. Text that is no number gives 0, not the fallback, because
    // atoi reports no error.
    return text && *text ? std::atoi(text) : fallback;
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: of 2000 samples, the one at sorted index 1000.
double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// A Modbus TCP field device on a free loopback port that answers every
// request DelayMs after it came, one at a time: reads with zeros, writes
// with the echo the protocol asks for.
class TSlowModbusDevice {
public:
    // The port is known when the constructor returns, so the configuration can name it at once.
    // The thread starts last, when the listener is ready and the members it uses are initialised.
    explicit TSlowModbusDevice(int delayMs) : FDelayMs(delayMs)
    {
        FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(FListener, 8);
        socklen_t size = sizeof address;
        getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TSlowModbusDevice()
    {
        FStop = true;
        // shutdown wakes a thread blocked in accept4, which then fails and ends Serve. A
        // connection still open is not woken by this: Serve leaves its inner loop only when recv
        // returns 0 or less, so the client has to be gone before the join can finish.
        shutdown(FListener, SHUT_RDWR);
        close(FListener);
        FThread.join();
    }
    uint16_t Port() const { return FPort; }

private:
    void Serve()
    {
        while (!FStop) {
            // One connection is served at a time; another client waits in the listen backlog until
            // the current one closes.
            const int connection = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            std::vector<uint8_t> buffer;
            uint8_t chunk[512];
            for (;;) {
                const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                buffer.insert(buffer.end(), chunk, chunk + n);
                // TCP may deliver part of a frame or several at once, so bytes collect in the
                // buffer and only whole frames are cut from its front. The length field sits in
                // bytes 4 and 5 and leaves out the first 6 bytes: a 12-byte read request carries
                // 6.
                while (buffer.size() >= 8) {
                    const size_t length = 6u + (size_t(buffer[4]) << 8 | buffer[5]);
                    if (buffer.size() < length)
                        break;
                    std::vector<uint8_t> request(buffer.begin(), buffer.begin() + static_cast<long>(length));
                    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(length));
                    // Sleeping on the only serving thread makes requests queue: with a delay of
                    // 500 ms, three that arrive together are answered after about 0.5, 1 and 1.5
                    // s.
                    std::this_thread::sleep_for(std::chrono::milliseconds(FDelayMs));
                    const std::vector<uint8_t> answer = Answer(request);
                    send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            close(connection);
        }
    }
    static std::vector<uint8_t> Answer(const std::vector<uint8_t>& request)
    {
        const uint8_t function = request[7];
        // The header and function code are reused, so the transaction id matches the request; the
        // length bytes are rewritten at the end.
        std::vector<uint8_t> answer(request.begin(), request.begin() + 8);
        if (function == 3 || function == 4) {
            // The low byte of the register count is enough, as a Modbus read asks for at most 125
            // registers. One register gives an answer of 8 + 1 + 2 = 11 bytes with a length of 5.
            const uint8_t count = request.size() >= 12 ? request[11] : 1;
            answer.push_back(static_cast<uint8_t>(count * 2));
            answer.insert(answer.end(), size_t(count) * 2, 0);
        } else if (function == 16) {
            // A write of several registers is confirmed with its start address and quantity only,
            // bytes 8 to 11 of the request, without the values.
            answer.insert(answer.end(), request.begin() + 8, request.begin() + 12);
        } else {
            answer.insert(answer.end(), request.begin() + 8, request.end()); // 5 and 6: the echo
        }
        const size_t length = answer.size() - 6;
        answer[4] = static_cast<uint8_t>(length >> 8);
        answer[5] = static_cast<uint8_t>(length);
        return answer;
    }

    const int FDelayMs;
    int FListener = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Builds one channel and one device for each port, with the same settings, so the two differ only
// in name and port. The device, group and tag names have to match the item ids slow.G.R and
// fast.G.R that Main adds.
std::string Configuration(uint16_t slowPort, uint16_t fastPort)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<root>\n<channels>\n";
    for (const auto& [name, port] : {std::pair{"slow", slowPort}, std::pair{"fast", fastPort}})
        xml += "<channel type=\"ethernet\" name=\"" + std::string(name) + "\" host=\"127.0.0.1\" port=\"" +
               std::to_string(port) + "\" recperiod=\"1000\" ipv4=\"-1\" timeout=\"2000\" delay=\"0\" interval=\"5\" "
                                      "enableopc=\"0\"/>\n";
    xml += "</channels>\n<mqttbrokers/>\n<groups/>\n<devices>\n";
    for (const char* name : {"slow", "fast"})
        xml += "<device type=\"modbus\" name=\"" + std::string(name) + "\" channel=\"" + name +
               "\" id=\"1\" writepoll=\"0\"><groups><group name=\"G\" parent=\"\"/></groups><tags>"
               "<tag name=\"R\" type=\"18\" group=\"G\" addr=\"0\" space=\"2\" period=\"100\" rperiod=\"100\"/>"
               "</tags></device>\n";
    xml += "</devices>\n</root>\n";
    return xml;
}

// A data sink that counts write answers by transaction.
class TWriteSink final : public TComObject<IOPCDataCallback> {
public:
    HRESULT OnDataChange(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                         const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                           const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(uint32_t transactionId, OPCHANDLE, HRESULT, uint32_t, const OPCHANDLE*,
                            const HRESULT*) override
    {
        // The arrival time is taken in the callback itself, so the figure does not depend on when
        // the waiting code looks. The map has no lock: the callback and the code that reads
        // Answered must share a thread.
        Answered[transactionId] = bench::WallSeconds();
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }

    std::map<uint32_t, double> Answered;
};

// A sink whose client takes 4 s to say what it offers.
class TSlowSink final : public IOPCDataCallback {
public:
    HRESULT QueryInterface(const TIID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Only the request for the callback interface is slow; IUnknown is answered at once and
        // other interfaces are refused at once. That puts the wait on whoever asks whether the
        // sink can take data.
        if (iid == IOPCDataCallback::IID)
            std::this_thread::sleep_for(std::chrono::seconds(4));
        else if (!(iid == IUnknown::IID))
            return E_NOINTERFACE;
        *object = static_cast<IOPCDataCallback*>(this);
        return S_OK;
    }
    // Fixed counts, because the sink is a local variable of SlowSinkRole and must never be deleted
    // by a release. QueryInterface can therefore hand out the pointer without counting it.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; } // lives as long as the process
    HRESULT OnDataChange(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                         const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                           const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(uint32_t, OPCHANDLE, HRESULT, uint32_t, const OPCHANDLE*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }
};

// Asks for an active group with an update rate of 100 ms. The HRESULT is dropped, so a caller that
// must know whether it worked has to test the returned pointer, as SlowSinkRole does.
TComPtr<IUnknown> AddGroup(IOPCServer& server, const std::string& name)
{
    OPCHANDLE handle = 0;
    uint32_t revised = 0;
    TComPtr<IUnknown> group;
    server.AddGroup(Utf8ToUtf16(name).c_str(), true, 100, 1, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &handle,
                    &revised, IOPCItemMgt::IID, group.Put());
    return group;
}

// Each step runs only if the one before succeeded, and the first failure is what comes back. The
// cookie is not kept, so a caller cannot unadvise later; the connection is left to end with the
// group.
HRESULT Advise(IUnknown& group, IUnknown* sink)
{
    TComPtr<IConnectionPointContainer> container;
    HRESULT hr = group.QueryInterface(IConnectionPointContainer::IID, reinterpret_cast<void**>(container.Put()));
    TComPtr<IConnectionPoint> point;
    if (SUCCEEDED(hr))
        hr = container->FindConnectionPoint(IOPCDataCallback::IID, point.Put());
    uint32_t cookie = 0;
    if (SUCCEEDED(hr))
        hr = point->Advise(sink, &cookie);
    return hr;
}

// ---- helper roles ----

int SlowSinkRole(const std::string& address)
{
    CreateMainThreadQueue();
    TBusConnection connection(address);
    TComBus bus(connection);
    TComPtr<IOPCServer> server;
    if (FAILED(bus.CreateInstance(kBusName, CLSID_QuarnServer, IOPCServer::IID, reinterpret_cast<void**>(server.Put()))))
        return 3;
    TSlowSink sink;
    std::vector<TComPtr<IUnknown>> groups;
    // Main waits for this line before it measures. It is flushed because output to a file is
    // buffered, and this role never exits by itself to write it out.
    std::printf("advising\n");
    std::fflush(stdout);
    // Runs until Main stops the process. Each round advises the slow sink on a new group under a
    // new name, so the server keeps meeting the 4 s QueryInterface.
    for (int i = 0;; ++i) {
        groups.push_back(AddGroup(*server, "slow" + std::to_string(i)));
        if (groups.back())
            Advise(*groups.back(), &sink);
        // Holds at most 200 groups: the 201st pushes out the oldest, whose reference is released,
        // so the load does not grow without end.
        if (groups.size() > 200)
            groups.erase(groups.begin());
    }
}

int CreateFloodRole(const std::string& address, int seconds)
{
    CreateMainThreadQueue();
    TBusConnection connection(address);
    TComBus bus(connection);
    // One factory on one connection is shared by the 64 threads below, so their calls all arrive
    // from the same client.
    TComPtr<IClassFactory> factory;
    if (FAILED(bus.GetClassObject(kBusName, CLSID_QuarnServer, IClassFactory::IID,
                                  reinterpret_cast<void**>(factory.Put()))))
        return 3;
    const double until = bench::WallSeconds() + seconds;
    std::mutex lock;
    std::vector<TComPtr<IUnknown>> held;
    std::vector<std::thread> callers;
    for (int t = 0; t < 64; ++t)
        callers.emplace_back([&] {
            // The deadline is tested between calls only; a call already in flight is waited for,
            // so the role may run somewhat longer than asked.
            while (bench::WallSeconds() < until) {
                TComPtr<IUnknown> object;
                if (SUCCEEDED(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(object.Put())))) {
                    // The lock covers only the list. Held around CreateInstance as well, it would
                    // let through one call at a time instead of 64.
                    std::lock_guard guard(lock);
                    held.push_back(std::move(object));
                }
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    // Printed after the last caller has finished; Main takes this line as the end of the flood.
    std::printf("held %zu\n", held.size());
    std::fflush(stdout);
    // Keeps the process, its connection and the held objects alive while Main counts the server's
    // threads. Main's Stop ends it.
    pause();
    return 0;
}

// Calls a method of an object nobody exported with one 32 MB array.
int BigMessagesRole(const std::string& address, int count)
{
    sd_bus* bus = nullptr;
    // Address and client mode have to be set before sd_bus_start, which connects and, in client
    // mode, says hello to the bus daemon.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return 3;
    std::vector<uint8_t> payload(32u << 20, 0x5A);
    for (int i = 0; i < count; ++i) {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(bus, &m, kBusName, "/org/quarn/obj/999999999", "org.quarn.com.IOPCItemMgt",
                                       "RemoveItems");
        // 33,554,432 - 4096 = 33,550,336 bytes go into the array, so the message with its header
        // stays below 32 MiB.
        sd_bus_message_append_array(m, 'y', payload.data(), payload.size() - 4096);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const double start = bench::WallSeconds();
        // Waits up to 60 s for the answer, so the messages go out one after another. An error
        // reply is an expected outcome here: its name is printed and the loop goes on.
        sd_bus_call(bus, m, 60'000'000, &error, &reply);
        std::printf("call %.0f ms %s\n", (bench::WallSeconds() - start) * 1000, error.name ? error.name : "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
    }
    sd_bus_flush_close_unref(bus);
    // Main looks for this line to learn that the calls are over, whatever their outcome.
    std::printf("sent\n");
    std::fflush(stdout);
    return 0;
}

// ---- the probe ----

struct TProbe {
    TComPtr<IOPCServer> Server;

    // Times one blocking round trip, including the release of the status block, which belongs to
    // the caller.
    double StatusUs() const
    {
        const double start = bench::WallSeconds();
        OPCSERVERSTATUS* status = nullptr;
        if (SUCCEEDED(Server->GetStatus(&status)))
            FreeServerStatus(status);
        return (bench::WallSeconds() - start) * 1e6;
    }
    // The slowest GetStatus while Busy holds, in ms.
    double WorstWhile(const std::function<bool()>& busy) const
    {
        double worst = 0;
        while (busy()) {
            // A call that starts while busy holds counts in full, even if the load ends during it.
            // If busy is false from the start, the result is 0.
            worst = std::max(worst, StatusUs() / 1000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return worst;
    }
};

// True if a line begins with the text, so "held" finds "held 512". A file that does not exist yet
// has no lines and gives false, which lets callers poll before the helper has created it.
bool FileHas(const std::string& file, const std::string& text)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(text))
            return true;
    return false;
}

// Polls every 10 ms and gives up with false after the given seconds, so a helper that fails to
// start cannot hang the bench.
bool WaitFile(const std::string& file, const std::string& text, int seconds)
{
    const double until = bench::WallSeconds() + seconds;
    while (!FileHas(file, text)) {
        if (bench::WallSeconds() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Linux lists one directory per thread under task. With the error_code overload a process that is
// gone gives an empty listing and 0 instead of an exception.
size_t Threads(pid_t pid)
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        count += entry.is_directory() ? 1 : 0;
    return count;
}

// Sets up the daemon, two field devices and the server, then runs the measurements one after
// another, each in a block that ends its helper before the next begins. The quiet median comes
// first because the slow sink ratio is divided by it.
int Main()
{
    const std::string folder = bench::TempFolder();
    std::filesystem::create_directories(folder + "/data");
    std::filesystem::create_directories(folder + "/run");
    const pid_t daemon = bench::StartDaemon(folder);
    const std::string address = "unix:path=" + folder + "/bus";
    // Declared before the host, so they are destroyed after it: their serving threads can only be
    // joined once the server has closed its connections.
    TSlowModbusDevice slow(500), fast(0);
    const std::string config = folder + "/plant.cfx";
    std::ofstream(config) << Configuration(slow.Port(), fast.Port());
    const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                    {"HOME", folder},
                                                    {"QUARN_DATA_DIR", folder + "/data"},
                                                    {"QUARN_RUN_DIR", folder + "/run"},
                                                    {"QUARN_UNIT_DIR", folder + "/units"},
                                                    {"XDG_RUNTIME_DIR", folder + "/run"},
                                                    {"QUARN_DBUS_ADDRESS", address}};
    auto host = std::make_unique<bench::TChildProcess>(std::vector<std::string>{QUARNHOST_PATH, "-CONFIG:" + config},
                                                       env, folder + "/quarnhost.out");
    // A plain connection used only to wait until the server owns its bus name; creating the
    // probe's object needs that name to be there.
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0 || sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0 || !bench::WaitForName(raw, kBusName)) {
        std::fprintf(stderr, "opc bus bench: the server did not come (%s)\n", folder.c_str());
        return 1;
    }
    sd_bus_flush_close_unref(raw);

    CreateMainThreadQueue();
    TBusConnection connection(address);
    TComBus bus(connection);
    TProbe probe;
    if (FAILED(bus.CreateInstance(kBusName, CLSID_QuarnServer, IOPCServer::IID,
                                  reinterpret_cast<void**>(probe.Server.Put())))) {
        std::fprintf(stderr, "opc bus bench: no server object\n");
        return 1;
    }
    const auto statusMedian = [&](int rounds) {
        std::vector<double> samples;
        for (int i = 0; i < rounds; ++i)
            samples.push_back(probe.StatusUs());
        return Median(samples);
    };
    // A warm-up whose result is dropped, so that first-call costs stay out of the quiet figure.
    statusMedian(200);
    const double quiet = statusMedian(2000);
    bench::Report("opc.getstatus_us_quiet", quiet, "us");

    {
        bench::TChildProcess sinks({gSelf, "--slow-sink", address}, {}, folder + "/slow-sink.out");
        WaitFile(folder + "/slow-sink.out", "advising", 30);
        // As many rounds as the quiet run, so the ratio compares like with like.
        const double during = statusMedian(2000);
        bench::Report("opc.getstatus_us_during_slow_sink", during, "us");
        bench::Report("opc.slow_sink_to_quiet_ratio", during / quiet, "x");
        sinks.Stop(1000);
    }

    {
        TComPtr<IUnknown> group = AddGroup(*probe.Server, "writes");
        std::u16string ids[] = {u"slow.G.R", u"fast.G.R"};
        OPCITEMDEF defs[2]{};
        for (int i = 0; i < 2; ++i) {
            // The definitions point into ids, which must stay alive and unchanged until AddItems
            // returns.
            defs[i].szItemID = ids[i].data();
            defs[i].bActive = true;
            defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        group.As<IOPCItemMgt>()->AddItems(2, defs, &results, &errors);
        // The server handles are copied out before the result array is freed; the writes below use
        // these, not the client handles 1 and 2.
        const OPCHANDLE slowItem = results[0].hServer, fastItem = results[1].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        const TComPtr<TWriteSink> sink = MakeObject<TWriteSink>();
        // Advised before the first write, as the answers arrive only through this sink.
        Advise(*group, static_cast<IOPCDataCallback*>(sink.Get()));
        const TComPtr<IOPCAsyncIO2> io = group.As<IOPCAsyncIO2>();
        std::vector<double> samples;
        uint32_t transaction = 1;
        for (int round = 0; round < 3; ++round) {
            // Queues 8 writes on the slow device without waiting for answers. If each goes out as
            // a request of its own, they keep that device busy for at least 8 x 0.5 = 4 s.
            for (int i = 0; i < 8; ++i) {
                const Variant value(i);
                uint32_t cancel = 0;
                HRESULT* writeErrors = nullptr;
                io->Write(1, &slowItem, &value, transaction++, &cancel, &writeErrors);
                CoTaskMemFree(writeErrors);
            }
            // The number is fixed before the call so the sink's map can be searched for exactly
            // this write. In the first round the slow writes take 1 to 8 and this one 9.
            const uint32_t healthy = transaction++;
            const Variant value(round);
            uint32_t cancel = 0;
            HRESULT* writeErrors = nullptr;
            // The clock starts after the slow writes are queued, so the sample holds only what the
            // fast write itself waits.
            const double start = bench::WallSeconds();
            io->Write(1, &fastItem, &value, healthy, &cancel, &writeErrors);
            CoTaskMemFree(writeErrors);
            MainThreadQueue().WaitServing([&] { return sink->Answered.count(healthy) != 0; }, 30000);
            // A write still unanswered after 30 s enters with the time waited so far, so a stall
            // shows as a large figure instead of being lost.
            samples.push_back(((sink->Answered.count(healthy) ? sink->Answered[healthy] : bench::WallSeconds()) - start) *
                              1000.0);
            // The slow device's queue drains before the next round.
            MainThreadQueue().WaitServing([&] { return sink->Answered.size() == transaction - 1; }, 30000);
        }
        // The worst of the three rounds is reported, since a median could hide a single round that
        // was held up.
        bench::Report("opc.async_write_ms_beside_slow_device", *std::max_element(samples.begin(), samples.end()), "ms");
    }

    {
        // Taken before the helper starts, so the difference covers its one message and what the
        // server still holds a second after the helper has ended.
        const double before = host->ResidentMiB();
        bench::TChildProcess one({gSelf, "--big-messages", address, "1"}, {}, folder + "/big1.out");
        WaitFile(folder + "/big1.out", "sent", 120);
        one.Stop(1000);
        // What the server freed has gone back by now, or stays.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        bench::Report("opc.big_message_rss_growth_mb", host->ResidentMiB() - before, "MB");

        bench::TChildProcess three({gSelf, "--big-messages", address, "3"}, {}, folder + "/big3.out");
        // Ends at the "sent" line or when the helper exits; the second test keeps a helper that
        // failed early from leaving the probe looping.
        const double worst = probe.WorstWhile([&] { return !FileHas(folder + "/big3.out", "sent") && three.Running(); });
        bench::Report("opc.big_message_probe_ms", worst, "ms");
    }

    {
        const int seconds = EnvInt("QUARN_BENCH_FLOOD_SECONDS", 15);
        bench::TChildProcess flood({gSelf, "--create-flood", address, std::to_string(seconds)}, {},
                                   folder + "/flood.out");
        const double worst = probe.WorstWhile([&] { return !FileHas(folder + "/flood.out", "held") && flood.Running(); });
        // Counted after the "held" line: the calls are over, but the helper still holds its
        // connection and objects.
        bench::Report("opc.create_flood_threads", static_cast<double>(Threads(host->Pid())), "threads");
        bench::Report("opc.create_flood_probe_ms", worst, "ms");
        flood.Stop(1000);
    }

    // Taken down from the outside in: the probe's reference goes while the server still runs, then
    // the server, then the bus daemon, and last the folder they all used.
    probe.Server.Reset();
    host->Stop(10000);
    host.reset();
    bench::StopDaemon(daemon, folder);
    // Any non-zero number keeps the folder with the helpers' and the server's output; unset, empty
    // or non-numeric text removes it.
    if (EnvInt("QUARN_BENCH_KEEP", 0) == 0)
        std::filesystem::remove_all(folder);
    else
        std::fprintf(stderr, "opc bus bench: kept %s\n", folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Done before the role is chosen, because the helper roles use the OPC interfaces over the bus
    // just as the probe does.
    RegisterOpcBusInterfaces();
    gSelf = std::filesystem::canonical("/proc/self/exe").string();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A role counts only with its arguments present: "--create-flood" needs the address and the
    // seconds. Anything else falls through to the bench itself.
    if (args.size() >= 2 && args[0] == "--slow-sink")
        return SlowSinkRole(args[1]);
    if (args.size() >= 3 && args[0] == "--create-flood")
        return CreateFloodRole(args[1], std::atoi(args[2].c_str()));
    if (args.size() >= 3 && args[0] == "--big-messages")
        return BigMessagesRole(args[1], std::atoi(args[2].c_str()));
    return Main();
}
