// The cost of carrying COM calls over the message bus: GetStatus of the OPC
// server from a client process, against a bare sd-bus method call that
// answers the same payload, both through one private dbus-daemon.
#include "bench/BenchBus.h"
#include "bench/BenchReport.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcIds.h"
#include "platform/MainThreadQueue.h"
#include "platform/dbus/ComBus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quarn;

namespace {

constexpr const char* ServerName = "org.quarn.Bench";
constexpr const char* RawName = "org.quarn.Bench.Raw";
constexpr int Rounds = 3000;

// The bare method answers what GetStatus carries: the result code, three
// times, state, group count, band width, three version numbers and the
// server's own vendor text.
int RawStatus(sd_bus_message* call, void* vendor, sd_bus_error*)
{
    // The values follow the signature letter by letter: i takes 0, ttt takes 1, 2, 0, uuu takes 1,
    // 0, 0xFFFFFFFF, qqq takes 1, 0, 0 and s the text. They pass as variadic arguments, so each
    // must have the width its letter names.
    return sd_bus_reply_method_return(call, "itttuuuqqqs", 0, uint64_t{1}, uint64_t{2}, uint64_t{0}, 1u, 0u,
                                      0xFFFFFFFFu, uint16_t{1}, uint16_t{0}, uint16_t{0},
                                      static_cast<const std::string*>(vendor)->c_str());
}

const sd_bus_vtable RawTable[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("Status", "", "itttuuuqqqs", RawStatus, SD_BUS_VTABLE_UNPRIVILEGED),
                                  SD_BUS_VTABLE_END};

// Takes a copy because nth_element reorders it. For 3000 samples it returns the one at index 1500
// in sorted order, the upper of the two middle values. Samples must not be empty.
double Median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Runs in the forked child and leaves only through _exit. The bare method and the COM server get a
// connection each, and the bare one has its own thread, so neither waits for the other's loop.
[[noreturn]] void Serve(const std::string& address)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TOpcItemServer items("QuarnServer", queue);
    // The detached thread and the method table keep a pointer to this string. It stays valid
    // because this frame lives until the process exits.
    const std::string vendor = items.VendorInfo();
    std::thread raw([address, &vendor] {
        sd_bus* bus = nullptr;
        // The name is requested last: the client takes its appearance as the sign that /raw
        // already answers.
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0 || sd_bus_add_object_vtable(bus, nullptr, "/raw", "org.quarn.Bench", RawTable,
                                                        const_cast<std::string*>(&vendor)) < 0 ||
            sd_bus_request_name(bus, RawName, 0) < 0)
            _exit(3);
        for (;;) {
            // Handles everything already queued before sleeping, since one call processes at most
            // one step and returns 0 when nothing is left.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            if (sd_bus_wait(bus, UINT64_MAX) < 0)
                _exit(0);
        }
    });
    raw.detach();
    const TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), items);
    TBusConnection connection(address);
    TComBus bus(connection);
    // The class is registered before the name is requested, so a client that sees ServerName can
    // create the object at once.
    bus.RegisterClassObject(CLSID_QuarnServer, factory->Identity());
    connection.RequestName(ServerName);
    connection.OnLost([&] { _exit(0); });
    queue.Run();
    _exit(0);
}

} // namespace

int main()
{
    // Done before the fork, so that server and client both hold the interface registrations.
    RegisterOpcBusInterfaces();
    const std::string folder = bench::TempFolder();
    const pid_t daemon = bench::StartDaemon(folder);
    const std::string address = "unix:path=" + folder + "/bus";
    const pid_t server = fork();
    if (server == 0)
        Serve(address);

    // Stays 1 unless all the figures were reported, so any earlier failure falls through to the
    // clean-up and the message.
    int status = 1;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) >= 0 && sd_bus_set_address(raw, address.c_str()) >= 0 && sd_bus_set_bus_client(raw, 1) >= 0 &&
        sd_bus_start(raw) >= 0 && bench::WaitForName(raw, RawName) && bench::WaitForName(raw, ServerName)) {
        CreateMainThreadQueue();
        // Opc, bus and connection are destroyed in that order at the end of this block, while the
        // server and the daemon still run.
        TBusConnection connection(address);
        TComBus bus(connection);
        TComPtr<IOPCServer> opc;
        if (SUCCEEDED(bus.CreateInstance(ServerName, CLSID_QuarnServer, IOPCServer::IID,
                                         reinterpret_cast<void**>(opc.Put())))) {
            const auto getStatus = [&] {
                OPCSERVERSTATUS* s = nullptr;
                // A failed call must not enter the samples as a fast one.
                if (FAILED(opc->GetStatus(&s)))
                    std::abort();
                // Freeing the returned status is part of the timed call, as is the unref of the
                // reply in rawCall.
                FreeServerStatus(s);
            };
            const auto rawCall = [&] {
                sd_bus_message* reply = nullptr;
                sd_bus_error error = SD_BUS_ERROR_NULL;
                if (sd_bus_call_method(raw, RawName, "/raw", "org.quarn.Bench", "Status", &error, &reply, "") < 0)
                    std::abort();
                sd_bus_message_unref(reply);
            };
            // Untimed calls first, so that first-use costs on either path stay out of the samples.
            for (int i = 0; i < 200; ++i) {
                getStatus();
                rawCall();
            }
            // Call by call in turn, so that a busy machine weighs on both
            // alike; the median leaves out the calls a scheduler stalled.
            std::vector<double> marshalled, bare;
            marshalled.reserve(Rounds);
            bare.reserve(Rounds);
            for (int i = 0; i < Rounds; ++i) {
                double start = bench::WallSeconds();
                rawCall();
                bare.push_back(bench::WallSeconds() - start);
                start = bench::WallSeconds();
                getStatus();
                marshalled.push_back(bench::WallSeconds() - start);
            }
            // Seconds become microseconds: medians of 0.00005 s and 0.000075 s report 50 and 75,
            // and a ratio of 1.5.
            const double bareUs = Median(bare) * 1e6;
            const double marshalledUs = Median(marshalled) * 1e6;
            bench::Report("opc.raw_dbus_call_us", bareUs, "us");
            bench::Report("opc.getstatus_us", marshalledUs, "us");
            bench::Report("opc.getstatus_to_raw_ratio", marshalledUs / bareUs, "x");
            status = 0;
        }
    }
    if (raw)
        sd_bus_flush_close_unref(raw);
    // Serve has no end of its own while the bus lives, so it is killed, then reaped, before the
    // daemon goes.
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    bench::StopDaemon(daemon, folder);
    if (status != 0)
        std::fprintf(stderr, "bench_combus: the server could not be reached\n");
    return status;
}
