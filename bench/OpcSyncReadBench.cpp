// Synchronous cache reads of a group of 1,000 items from a client process
// over a private dbus-daemon: items read per second, with the bare sd-bus
// round trip (an empty method answered by the server process) beside it.
#include "bench/BenchBus.h"
#include "bench/BenchReport.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDaBrowse.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcIds.h"
#include "platform/MainThreadQueue.h"
#include "platform/dbus/ComBus.h"
#include "platform/opc/OpcErrors.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace quarn;

namespace {

// Forks a child that serves fixed items over the bus and, from a second thread with its own
// connection, one empty sd-bus method. The parent waits for both bus names, asks the child for a
// server object, builds one group through it and times reads of that group against calls of the
// empty method. Teardown starts with the client's own objects and ends with the daemon, on which
// both processes depend.
constexpr const char* ServerName = "org.quarn.SyncReadBench";
constexpr const char* RawName = "org.quarn.SyncReadBench.Raw";
constexpr uint32_t ItemCount = 1000;
constexpr int Calls = 400;

// Items "r.<n>", VT_R8, readable, that never change.
class TReadItems final : public TOpcItemServer {
public:
    explicit TReadItems(TMainThreadQueue& queue) : TOpcItemServer("QuarnServer", queue) {}

    int32_t GetExtendedItemInfo(const std::string& itemId, TItemInfo& info) override
    {
        // Accepts "r." and one to four digits, so the length runs from 3 to 6. The cap also keeps
        // std::stoi below in range: the largest number is 9999.
        if (!itemId.starts_with("r.") || itemId.size() < 3 || itemId.size() > 6 ||
            itemId.find_first_not_of("0123456789", 2) != std::string::npos)
            throw EOpcError(OPC_E_UNKNOWNITEMID);
        info.DataType = VT_R8;
        info.AccessRights = OPC_READABLE;
        // The number serves as the item's handle, which spares a lookup table: "r.7" returns 7,
        // and GetItemValue makes 3.5 of handle 7.
        return std::stoi(itemId.substr(2));
    }
    void GetItemValue(int32_t handle, Variant& value, uint16_t& quality) override
    {
        value = handle * 0.5;
        quality = 192;
    }
    // The event pointer is not kept: the values never change, so there is nothing to report.
    bool SubscribeItem(int32_t, TSubscriptionEvent*) override { return true; }
    void UnsubscribeItem(int32_t, TSubscriptionEvent*) override {}
};

int RawEmpty(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

const sd_bus_vtable RawTable[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("Ping", "", "", RawEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
                                  SD_BUS_VTABLE_END};

// Every way out is _exit, so the forked child never returns into main and never runs exit handlers
// or flushes stdio buffers copied from the parent.
[[noreturn]] void Serve(const std::string& address)
{
    std::thread raw([address] {
        sd_bus* bus = nullptr;
        // The object is added before the name is requested, so a client that has seen the name
        // finds Ping in place. A failure ends the whole process, not just this thread.
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0 ||
            sd_bus_add_object_vtable(bus, nullptr, "/raw", "org.quarn.Bench", RawTable, nullptr) < 0 ||
            sd_bus_request_name(bus, RawName, 0) < 0)
            _exit(3);
        for (;;) {
            // Each call handles at most one message and returns above zero while there was work,
            // so the queue is drained before the thread sleeps. Once the connection is gone the
            // wait fails and the process ends.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            if (sd_bus_wait(bus, UINT64_MAX) < 0)
                _exit(0);
        }
    });
    raw.detach();
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TReadItems items(queue);
    const TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), items);
    TBusConnection connection(address);
    TComBus bus(connection);
    // Registered before the name is requested: the parent calls CreateInstance once it has seen
    // the name, and the class must be known by then.
    bus.RegisterClassObject(CLSID_QuarnServer, factory->Identity());
    connection.RequestName(ServerName);
    connection.OnLost([&] { _exit(0); });
    queue.Run();
    _exit(0);
}

// An active group of every item; its server handles.
TComPtr<IOPCSyncIO> MakeGroup(IOPCServer& server, std::vector<OPCHANDLE>& handles)
{
    OPCHANDLE group = 0;
    uint32_t revised = 0;
    IUnknown* made = nullptr;
    if (FAILED(server.AddGroup(u"bench", true, 1000, 1, nullptr, nullptr, 0, &group, &revised, IOPCItemMgt::IID,
                               &made)))
        return {};
    const auto items = TComPtr<IOPCItemMgt>::Adopt(static_cast<IOPCItemMgt*>(made));
    // The item definitions hold bare pointers into these strings. The vector gets its full size at
    // once because a reallocation would move short strings, whose characters can lie inside the
    // string object, and it must live until AddItems returns.
    std::vector<std::u16string> ids(ItemCount);
    std::vector<OPCITEMDEF> defs(ItemCount);
    for (uint32_t i = 0; i < ItemCount; ++i) {
        const std::string id = "r." + std::to_string(i);
        ids[i] = std::u16string(id.begin(), id.end());
        defs[i].szItemID = ids[i].data();
        defs[i].bActive = true;
        defs[i].hClient = i;
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = items->AddItems(ItemCount, defs.data(), &results, &errors);
    // S_FALSE also counts as success and can leave failed items among the handles, which is why
    // the return below insists on S_OK.
    for (uint32_t i = 0; SUCCEEDED(hr) && i < ItemCount; ++i)
        handles.push_back(results[i].hServer);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return hr == S_OK ? items.As<IOPCSyncIO>() : TComPtr<IOPCSyncIO>();
}

} // namespace

int main()
{
    // Done before the fork, so that both processes have the registrations.
    RegisterOpcBusInterfaces();
    const std::string folder = bench::TempFolder();
    const pid_t daemon = bench::StartDaemon(folder);
    const std::string address = "unix:path=" + folder + "/bus";
    const pid_t server = fork();
    if (server == 0)
        Serve(address);

    int status = 1;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) >= 0 && sd_bus_set_address(raw, address.c_str()) >= 0 && sd_bus_set_bus_client(raw, 1) >= 0 &&
        sd_bus_start(raw) >= 0 && bench::WaitForName(raw, RawName) && bench::WaitForName(raw, ServerName)) {
        CreateMainThreadQueue();
        TBusConnection connection(address);
        TComBus bus(connection);
        // Declared after bus and connection, so opc and io are released first, while the
        // connection still exists and before the server is killed.
        TComPtr<IOPCServer> opc;
        std::vector<OPCHANDLE> handles;
        TComPtr<IOPCSyncIO> io;
        if (SUCCEEDED(bus.CreateInstance(ServerName, CLSID_QuarnServer, IOPCServer::IID,
                                         reinterpret_cast<void**>(opc.Put()))))
            io = MakeGroup(*opc, handles);
        if (io) {
            const auto read = [&] {
                OPCITEMSTATE* states = nullptr;
                HRESULT* errors = nullptr;
                // S_FALSE aborts too: a read in which some items failed must not enter the
                // figures.
                if (io->Read(OPC_DS_CACHE, ItemCount, handles.data(), &states, &errors) != S_OK)
                    std::abort();
                FreeTaskMemRecords(states, ItemCount);
                CoTaskMemFree(errors);
            };
            const auto rawCall = [&] {
                sd_bus_message* reply = nullptr;
                sd_bus_error error = SD_BUS_ERROR_NULL;
                if (sd_bus_call_method(raw, RawName, "/raw", "org.quarn.Bench", "Ping", &error, &reply, "") < 0)
                    std::abort();
                sd_bus_message_unref(reply);
            };
            for (int i = 0; i < 20; ++i) {
                read();
                rawCall();
            }
            // Interleaved halves, so that a busy machine weighs on both alike.
            double reads = 0, bare = 0;
            for (int half = 0; half < 2; ++half) {
                double start = bench::WallSeconds();
                for (int i = 0; i < Calls / 2; ++i)
                    rawCall();
                bare += bench::WallSeconds() - start;
                start = bench::WallSeconds();
                for (int i = 0; i < Calls / 2; ++i)
                    read();
                reads += bench::WallSeconds() - start;
            }
            // If the reads took 0.8 s, 400 calls of 1,000 items give 500,000 items/s, and the next
            // line gives 2,000 us per call.
            bench::Report("opc.sync_read_items_per_s", double(Calls) * ItemCount / reads, "items/s");
            bench::Report("opc.sync_read_call_us", reads / Calls * 1e6, "us");
            bench::Report("opc.sync_read_bare_round_trip_us", bare / Calls * 1e6, "us");
            status = 0;
        }
    }
    if (raw)
        sd_bus_flush_close_unref(raw);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    bench::StopDaemon(daemon, folder);
    if (status != 0)
        std::fprintf(stderr, "bench_opc_sync_read: the server could not be reached\n");
    return status;
}
