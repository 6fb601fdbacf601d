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
//   opc.worst_probe_ms_biggest_call      the probe's slowest GetStatus while
//                                        another client makes the largest
//                                        AddItems (unknown IDs) and Write the
//                                        server takes
//   opc.cleanup_probe_ms_1m_refs         the probe's slowest GetStatus while a
//                                        killed client's largest group (every
//                                        item one tag) is cleaned up
//   opc.idle_groups_cpu_pct              the server's processor share while one
//                                        connection holds its allowed active
//                                        groups (20 ms) with nothing to report
//   opc.rss_mb_calls_in_flight           the server's resident memory at its
//                                        highest while one connection keeps 16
//                                        AddItems of 10,000 long IDs each (more
//                                        than a connection may have waiting)
//                                        in flight, for 3 rounds
// The helpers are this program again, started with a role.
// Environment: QUARN_BENCH_FLOOD_SECONDS (15).
#include "bench/BenchBus.h"
#include "bench/BenchReport.h"
#include "bench/GatewayPeers.h"
#include "opc/GroupImpl.h"
#include "opc/OpcServerRegistration.h"
#include "opc/ServerImpl.h"
#include "opc/bus/OpcRecords.h"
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

std::string gSelf;

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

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
        shutdown(FListener, SHUT_RDWR);
        close(FListener);
        FThread.join();
    }
    uint16_t Port() const { return FPort; }

private:
    void Serve()
    {
        while (!FStop) {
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
                while (buffer.size() >= 8) {
                    const size_t length = 6u + (size_t(buffer[4]) << 8 | buffer[5]);
                    if (buffer.size() < length)
                        break;
                    std::vector<uint8_t> request(buffer.begin(), buffer.begin() + static_cast<long>(length));
                    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(length));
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
        std::vector<uint8_t> answer(request.begin(), request.begin() + 8);
        if (function == 3 || function == 4) {
            const uint8_t count = request.size() >= 12 ? request[11] : 1;
            answer.push_back(static_cast<uint8_t>(count * 2));
            answer.insert(answer.end(), size_t(count) * 2, 0);
        } else if (function == 16) {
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
        if (iid == IOPCDataCallback::IID)
            std::this_thread::sleep_for(std::chrono::seconds(4));
        else if (!(iid == IUnknown::IID))
            return E_NOINTERFACE;
        *object = static_cast<IOPCDataCallback*>(this);
        return S_OK;
    }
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

TComPtr<IUnknown> AddGroup(IOPCServer& server, const std::string& name)
{
    OPCHANDLE handle = 0;
    uint32_t revised = 0;
    TComPtr<IUnknown> group;
    server.AddGroup(Utf8ToUtf16(name).c_str(), true, 100, 1, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &handle,
                    &revised, IOPCItemMgt::IID, group.Put());
    return group;
}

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
    std::printf("advising\n");
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        groups.push_back(AddGroup(*server, "slow" + std::to_string(i)));
        if (groups.back())
            Advise(*groups.back(), &sink);
        if (groups.size() > 200)
            groups.erase(groups.begin());
    }
}

int CreateFloodRole(const std::string& address, int seconds)
{
    CreateMainThreadQueue();
    TBusConnection connection(address);
    TComBus bus(connection);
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
            while (bench::WallSeconds() < until) {
                TComPtr<IUnknown> object;
                if (SUCCEEDED(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(object.Put())))) {
                    std::lock_guard guard(lock);
                    held.push_back(std::move(object));
                }
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    std::printf("held %zu\n", held.size());
    std::fflush(stdout);
    pause();
    return 0;
}

// The largest AddItems of unknown IDs and the largest Write the server
// takes, three times each.
int BiggestCallsRole(const std::string& address)
{
    CreateMainThreadQueue();
    TBusConnection connection(address);
    TComBus bus(connection);
    TComPtr<IOPCServer> server;
    if (FAILED(bus.CreateInstance(kBusName, CLSID_QuarnServer, IOPCServer::IID, reinterpret_cast<void**>(server.Put()))))
        return 3;
    TComPtr<IUnknown> group = AddGroup(*server, "big");
    std::u16string known = u"fast.G.R";
    OPCITEMDEF one{};
    one.szItemID = known.data();
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    group.As<IOPCItemMgt>()->AddItems(1, &one, &results, &errors);
    const OPCHANDLE handle = results ? results[0].hServer : 0;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    std::vector<std::u16string> ids;
    for (uint32_t i = 0; i < kMaxItemsPerCall; ++i)
        ids.push_back(u"unknown." + Utf8ToUtf16(std::to_string(i)));
    std::vector<OPCITEMDEF> definitions(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        definitions[i].szItemID = ids[i].data();
    const std::vector<OPCHANDLE> handles(kMaxItemsPerCall, handle);
    std::vector<Variant> values(kMaxItemsPerCall, Variant(1));
    std::printf("calling\n");
    std::fflush(stdout);
    for (int round = 0; round < 3; ++round) {
        results = nullptr;
        errors = nullptr;
        group.As<IOPCItemMgt>()->AddItems(kMaxItemsPerCall, definitions.data(), &results, &errors);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        errors = nullptr;
        group.As<IOPCSyncIO>()->Write(kMaxItemsPerCall, handles.data(), values.data(), &errors);
        CoTaskMemFree(errors);
    }
    std::printf("called\n");
    std::fflush(stdout);
    pause();
    return 0;
}

// One group as large as the server takes, every item the same tag.
int ManyRefsRole(const std::string& address)
{
    CreateMainThreadQueue();
    TBusConnection connection(address);
    TComBus bus(connection);
    TComPtr<IOPCServer> server;
    if (FAILED(bus.CreateInstance(kBusName, CLSID_QuarnServer, IOPCServer::IID, reinterpret_cast<void**>(server.Put()))))
        return 3;
    TComPtr<IUnknown> group = AddGroup(*server, "refs");
    std::u16string known = u"fast.G.R";
    std::vector<OPCITEMDEF> definitions(kMaxItemsPerCall);
    for (OPCITEMDEF& definition : definitions) {
        definition.szItemID = known.data();
        definition.bActive = true;
    }
    size_t added = 0;
    while (added < TGroupImpl::kMaxItemsPerGroup) {
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kMaxItemsPerCall, TGroupImpl::kMaxItemsPerGroup - added));
        if (FAILED(group.As<IOPCItemMgt>()->AddItems(n, definitions.data(), &results, &errors)))
            break;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        added += n;
    }
    std::printf("held %zu\n", added);
    std::fflush(stdout);
    pause();
    return 0;
}

// As many active groups (20 ms) as one connection may hold, without items.
int IdleGroupsRole(const std::string& address)
{
    CreateMainThreadQueue();
    TBusConnection connection(address);
    TComBus bus(connection);
    TComPtr<IOPCServer> server;
    if (FAILED(bus.CreateInstance(kBusName, CLSID_QuarnServer, IOPCServer::IID, reinterpret_cast<void**>(server.Put()))))
        return 3;
    std::vector<TComPtr<IUnknown>> groups;
    for (size_t i = 0; i < TServerImpl::kMaxGroupsPerClient; ++i) {
        OPCHANDLE handle = 0;
        uint32_t revised = 0;
        TComPtr<IUnknown> group;
        server->AddGroup(Utf8ToUtf16("idle" + std::to_string(i)).c_str(), true, 20, 1, nullptr, nullptr,
                         LOCALE_SYSTEM_DEFAULT, &handle, &revised, IOPCItemMgt::IID, group.Put());
        if (group)
            groups.push_back(std::move(group));
    }
    std::printf("held %zu\n", groups.size());
    std::fflush(stdout);
    pause();
    return 0;
}

// Calls a method of an object nobody exported with one 32 MB array.
int BigMessagesRole(const std::string& address, int count)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return 3;
    std::vector<uint8_t> payload(32u << 20, 0x5A);
    for (int i = 0; i < count; ++i) {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(bus, &m, kBusName, "/org/quarn/obj/999999999", "org.quarn.com.IOPCItemMgt",
                                       "RemoveItems");
        sd_bus_message_append_array(m, 'y', payload.data(), payload.size() - 4096);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const double start = bench::WallSeconds();
        sd_bus_call(bus, m, 60'000'000, &error, &reply);
        std::printf("call %.0f ms %s\n", (bench::WallSeconds() - start) * 1000, error.name ? error.name : "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
    }
    sd_bus_flush_close_unref(bus);
    std::printf("sent\n");
    std::fflush(stdout);
    return 0;
}

// One connection keeps Calls AddItems calls of Items unknown IDs each in
// flight, Rounds times over, on a group of its own.
int CallsInFlightRole(const std::string& address, int calls, uint32_t items, int rounds)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return 3;
    const auto iid = [](sd_bus_message* m, const TIID& id) {
        uint8_t bytes[16];
        std::memcpy(bytes, &id.D1, 4);
        std::memcpy(bytes + 4, &id.D2, 2);
        std::memcpy(bytes + 6, &id.D3, 2);
        std::memcpy(bytes + 8, id.D4.data(), 8);
        sd_bus_message_append_array(m, 'y', bytes, 16);
    };
    // The answer's object path, after the HRESULT and whatever else comes first.
    const auto pathOf = [&](sd_bus_message* m) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::string path;
        if (sd_bus_call(bus, m, 30'000'000, &error, &reply) >= 0) {
            for (char type = 0; sd_bus_message_peek_type(reply, &type, nullptr) > 0 && type != 'o';)
                sd_bus_message_skip(reply, nullptr);
            const char* text = nullptr;
            if (sd_bus_message_read_basic(reply, 'o', &text) > 0 && text)
                path = text;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
        return path;
    };
    sd_bus_message* m = nullptr;
    char classPath[80];
    std::snprintf(classPath, sizeof classPath, "/org/quarn/class/%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                  CLSID_QuarnServer.D1, CLSID_QuarnServer.D2, CLSID_QuarnServer.D3, CLSID_QuarnServer.D4[0],
                  CLSID_QuarnServer.D4[1], CLSID_QuarnServer.D4[2], CLSID_QuarnServer.D4[3], CLSID_QuarnServer.D4[4],
                  CLSID_QuarnServer.D4[5], CLSID_QuarnServer.D4[6], CLSID_QuarnServer.D4[7]);
    sd_bus_message_new_method_call(bus, &m, kBusName, classPath, "org.quarn.com.IClassFactory", "CreateInstance");
    sd_bus_message_append_basic(m, 'o', "/");
    iid(m, IOPCServer::IID);
    const std::string server = pathOf(m);
    sd_bus_message_new_method_call(bus, &m, kBusName, server.c_str(), "org.quarn.com.IOPCServer", "AddGroup");
    sd_bus_message_append(m, "sbuu", "flight", 1, 1000u, 1u);
    sd_bus_message_append_array(m, 'i', nullptr, 0);
    sd_bus_message_append_array(m, 'd', nullptr, 0);
    sd_bus_message_append(m, "u", 0u);
    iid(m, IOPCItemMgt::IID);
    const std::string group = pathOf(m);
    if (group.empty() || group == "/")
        return 4;
    const std::vector<uint32_t> handles(items, 1);
    const std::vector<uint16_t> types(items, 0);
    // Long IDs (about 30 MB a call on the bus), since a call names at most 10,000 items.
    const std::string longId = "Sim.G." + std::string(2994, 'x');
    int answered = 0, refused = 0;
    struct TCount {
        int* Answered;
        int* Refused;
    } count{&answered, &refused};
    for (int round = 0; round < rounds; ++round) {
        for (int call = 0; call < calls; ++call) {
            sd_bus_message_new_method_call(bus, &m, kBusName, group.c_str(), "org.quarn.com.IOPCItemMgt", "AddItems");
            sd_bus_message_append(m, "u", items);
            sd_bus_message_open_container(m, 'a', "s");
            for (uint32_t i = 0; i < items; ++i)
                sd_bus_message_append_basic(m, 's', longId.c_str());
            sd_bus_message_close_container(m);
            sd_bus_message_open_container(m, 'a', "b");
            for (uint32_t i = 0; i < items; ++i) {
                const int active = 1;
                sd_bus_message_append_basic(m, 'b', &active);
            }
            sd_bus_message_close_container(m);
            sd_bus_message_append_array(m, 'u', handles.data(), handles.size() * 4);
            sd_bus_message_append_array(m, 'q', types.data(), types.size() * 2);
            sd_bus_call_async(
                bus, nullptr, m,
                [](sd_bus_message* answer, void* data, sd_bus_error*) {
                    auto* c = static_cast<TCount*>(data);
                    ++*c->Answered;
                    *c->Refused += sd_bus_message_is_method_error(answer, nullptr) ? 1 : 0;
                    return 0;
                },
                &count, 120'000'000);
            sd_bus_message_unref(m);
        }
        while (answered < (round + 1) * calls)
            if (sd_bus_process(bus, nullptr) <= 0)
                sd_bus_wait(bus, 100'000);
    }
    sd_bus_flush_close_unref(bus);
    std::printf("answered %d refused %d\nsent\n", answered, refused);
    std::fflush(stdout);
    return 0;
}

// ---- the probe ----

struct TProbe {
    TComPtr<IOPCServer> Server;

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
            worst = std::max(worst, StatusUs() / 1000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return worst;
    }
};

bool FileHas(const std::string& file, const std::string& text)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(text))
            return true;
    return false;
}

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

size_t Threads(pid_t pid)
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        count += entry.is_directory() ? 1 : 0;
    return count;
}

int Main()
{
    const std::string folder = bench::TempFolder();
    std::filesystem::create_directories(folder + "/data");
    std::filesystem::create_directories(folder + "/run");
    const pid_t daemon = bench::StartDaemon(folder);
    const std::string address = "unix:path=" + folder + "/bus";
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
    statusMedian(200);
    const double quiet = statusMedian(2000);
    bench::Report("opc.getstatus_us_quiet", quiet, "us");

    {
        bench::TChildProcess sinks({gSelf, "--slow-sink", address}, {}, folder + "/slow-sink.out");
        WaitFile(folder + "/slow-sink.out", "advising", 30);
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
            defs[i].szItemID = ids[i].data();
            defs[i].bActive = true;
            defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        group.As<IOPCItemMgt>()->AddItems(2, defs, &results, &errors);
        const OPCHANDLE slowItem = results[0].hServer, fastItem = results[1].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        const TComPtr<TWriteSink> sink = MakeObject<TWriteSink>();
        Advise(*group, static_cast<IOPCDataCallback*>(sink.Get()));
        const TComPtr<IOPCAsyncIO2> io = group.As<IOPCAsyncIO2>();
        std::vector<double> samples;
        uint32_t transaction = 1;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 8; ++i) {
                const Variant value(i);
                uint32_t cancel = 0;
                HRESULT* writeErrors = nullptr;
                io->Write(1, &slowItem, &value, transaction++, &cancel, &writeErrors);
                CoTaskMemFree(writeErrors);
            }
            const uint32_t healthy = transaction++;
            const Variant value(round);
            uint32_t cancel = 0;
            HRESULT* writeErrors = nullptr;
            const double start = bench::WallSeconds();
            io->Write(1, &fastItem, &value, healthy, &cancel, &writeErrors);
            CoTaskMemFree(writeErrors);
            MainThreadQueue().WaitServing([&] { return sink->Answered.count(healthy) != 0; }, 30000);
            samples.push_back(((sink->Answered.count(healthy) ? sink->Answered[healthy] : bench::WallSeconds()) - start) *
                              1000.0);
            // The slow device's queue drains before the next round.
            MainThreadQueue().WaitServing([&] { return sink->Answered.size() == transaction - 1; }, 30000);
        }
        bench::Report("opc.async_write_ms_beside_slow_device", *std::max_element(samples.begin(), samples.end()), "ms");
    }

    {
        const double before = host->ResidentMiB();
        bench::TChildProcess one({gSelf, "--big-messages", address, "1"}, {}, folder + "/big1.out");
        WaitFile(folder + "/big1.out", "sent", 120);
        one.Stop(1000);
        // What the server freed has gone back by now, or stays.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        bench::Report("opc.big_message_rss_growth_mb", host->ResidentMiB() - before, "MB");

        bench::TChildProcess three({gSelf, "--big-messages", address, "3"}, {}, folder + "/big3.out");
        const double worst = probe.WorstWhile([&] { return !FileHas(folder + "/big3.out", "sent") && three.Running(); });
        bench::Report("opc.big_message_probe_ms", worst, "ms");
    }

    {
        const int seconds = EnvInt("QUARN_BENCH_FLOOD_SECONDS", 15);
        bench::TChildProcess flood({gSelf, "--create-flood", address, std::to_string(seconds)}, {},
                                   folder + "/flood.out");
        const double worst = probe.WorstWhile([&] { return !FileHas(folder + "/flood.out", "held") && flood.Running(); });
        bench::Report("opc.create_flood_threads", static_cast<double>(Threads(host->Pid())), "threads");
        bench::Report("opc.create_flood_probe_ms", worst, "ms");
        flood.Stop(1000);
    }

    {
        bench::TChildProcess big({gSelf, "--biggest-calls", address}, {}, folder + "/biggest.out");
        WaitFile(folder + "/biggest.out", "calling", 30);
        const double worst = probe.WorstWhile([&] { return !FileHas(folder + "/biggest.out", "called") && big.Running(); });
        bench::Report("opc.worst_probe_ms_biggest_call", worst, "ms");
        big.Stop(1000);
    }

    {
        auto refs = std::make_unique<bench::TChildProcess>(std::vector<std::string>{gSelf, "--many-refs", address},
                                                           std::map<std::string, std::string>{},
                                                           folder + "/refs.out");
        WaitFile(folder + "/refs.out", "held", 120);
        kill(refs->Pid(), SIGKILL);
        const double until = bench::WallSeconds() + 3;
        const double worst = probe.WorstWhile([&] { return bench::WallSeconds() < until; });
        bench::Report("opc.cleanup_probe_ms_1m_refs", worst, "ms");
        refs.reset();
    }

    {
        bench::TChildProcess idle({gSelf, "--idle-groups", address}, {}, folder + "/idle.out");
        WaitFile(folder + "/idle.out", "held", 60);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before = host->CpuSeconds(), start = bench::WallSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        bench::Report("opc.idle_groups_cpu_pct", (host->CpuSeconds() - before) / (bench::WallSeconds() - start) * 100,
                      "%");
        idle.Stop(1000);
        bench::TChildProcess flight({gSelf, "--calls-in-flight", address, "16", "10000", "3"}, {},
                                    folder + "/flight.out");
        double peak = host->ResidentMiB();
        while (!FileHas(folder + "/flight.out", "sent") && flight.Running()) {
            peak = std::max(peak, host->ResidentMiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        bench::Report("opc.rss_mb_calls_in_flight", peak, "MB");
        flight.Stop(1000);
    }

    probe.Server.Reset();
    host->Stop(10000);
    host.reset();
    bench::StopDaemon(daemon, folder);
    if (EnvInt("QUARN_BENCH_KEEP", 0) == 0)
        std::filesystem::remove_all(folder);
    else
        std::fprintf(stderr, "opc bus bench: kept %s\n", folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    RegisterOpcBusInterfaces();
    gSelf = std::filesystem::canonical("/proc/self/exe").string();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--slow-sink")
        return SlowSinkRole(args[1]);
    if (args.size() >= 3 && args[0] == "--create-flood")
        return CreateFloodRole(args[1], std::atoi(args[2].c_str()));
    if (args.size() >= 2 && args[0] == "--biggest-calls")
        return BiggestCallsRole(args[1]);
    if (args.size() >= 2 && args[0] == "--many-refs")
        return ManyRefsRole(args[1]);
    if (args.size() >= 2 && args[0] == "--idle-groups")
        return IdleGroupsRole(args[1]);
    if (args.size() >= 5 && args[0] == "--calls-in-flight")
        return CallsInFlightRole(args[1], std::atoi(args[2].c_str()), static_cast<uint32_t>(std::atol(args[3].c_str())),
                                 std::atoi(args[4].c_str()));
    if (args.size() >= 3 && args[0] == "--big-messages")
        return BigMessagesRole(args[1], std::atoi(args[2].c_str()));
    return Main();
}
