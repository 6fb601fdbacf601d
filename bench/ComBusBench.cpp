// The cost of carrying COM calls over the message bus: GetStatus of the OPC
// server from a client process, against a bare sd-bus method call that
// answers the same payload, both through one private dbus-daemon.
#include "bench/BenchReport.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "platform/MainThreadQueue.h"
#include "platform/dbus/ComBus.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcIds.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    return sd_bus_reply_method_return(call, "itttuuuqqqs", 0, uint64_t{1}, uint64_t{2}, uint64_t{0}, 1u, 0u,
                                      0xFFFFFFFFu, uint16_t{1}, uint16_t{0}, uint16_t{0},
                                      static_cast<const std::string*>(vendor)->c_str());
}

const sd_bus_vtable RawTable[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("Status", "", "itttuuuqqqs", RawStatus, SD_BUS_VTABLE_UNPRIVILEGED),
                                  SD_BUS_VTABLE_END};

double Median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

[[noreturn]] void Serve(const std::string& address)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TOpcItemServer items("QuarnServer", queue);
    const std::string vendor = items.VendorInfo();
    std::thread raw([address, &vendor] {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0 || sd_bus_add_object_vtable(bus, nullptr, "/raw", "org.quarn.Bench", RawTable,
                                                        const_cast<std::string*>(&vendor)) < 0 ||
            sd_bus_request_name(bus, RawName, 0) < 0)
            _exit(3);
        for (;;) {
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
    bus.RegisterClassObject(CLSID_QuarnServer, factory->Identity());
    connection.RequestName(ServerName);
    connection.OnLost([&] { _exit(0); });
    queue.Run();
    _exit(0);
}

std::string TempFolder()
{
    char pattern[] = "/tmp/quarn-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

pid_t StartDaemon(const std::string& folder)
{
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << folder << "/bus</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const std::string printed = folder + "/address";
    const pid_t pid = fork();
    if (pid == 0) {
        // The address is printed once the bus takes connections.
        if (!std::freopen(printed.c_str(), "w", stdout))
            _exit(126);
        execl("/usr/bin/dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--nopidfile",
              "--print-address", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(printed);
        std::string line;
        if (std::getline(in, line) && !line.empty())
            break;
        usleep(10000);
    }
    return pid;
}

bool WaitForName(sd_bus* bus, const char* name)
{
    for (int i = 0; i < 500; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "GetNameOwner", &error, &reply, "s", name);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        if (r >= 0)
            return true;
        usleep(10000);
    }
    return false;
}

} // namespace

int main()
{
    const std::string folder = TempFolder();
    const pid_t daemon = StartDaemon(folder);
    const std::string address = "unix:path=" + folder + "/bus";
    const pid_t server = fork();
    if (server == 0)
        Serve(address);

    int status = 1;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) >= 0 && sd_bus_set_address(raw, address.c_str()) >= 0 && sd_bus_set_bus_client(raw, 1) >= 0 &&
        sd_bus_start(raw) >= 0 && WaitForName(raw, RawName) && WaitForName(raw, ServerName)) {
        CreateMainThreadQueue();
        TBusConnection connection(address);
        TComBus bus(connection);
        TComPtr<IOPCServer> opc;
        if (SUCCEEDED(bus.CreateInstance(ServerName, CLSID_QuarnServer, IOPCServer::IID,
                                         reinterpret_cast<void**>(opc.Put())))) {
            const auto getStatus = [&] {
                OPCSERVERSTATUS* s = nullptr;
                if (FAILED(opc->GetStatus(&s)))
                    std::abort();
                FreeServerStatus(s);
            };
            const auto rawCall = [&] {
                sd_bus_message* reply = nullptr;
                sd_bus_error error = SD_BUS_ERROR_NULL;
                if (sd_bus_call_method(raw, RawName, "/raw", "org.quarn.Bench", "Status", &error, &reply, "") < 0)
                    std::abort();
                sd_bus_message_unref(reply);
            };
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
    kill(server, SIGKILL);
    kill(daemon, SIGKILL);
    waitpid(server, nullptr, 0);
    waitpid(daemon, nullptr, 0);
    std::remove((folder + "/bus.conf").c_str());
    std::remove((folder + "/bus").c_str());
    std::remove((folder + "/address").c_str());
    rmdir(folder.c_str());
    if (status != 0)
        std::fprintf(stderr, "bench_combus: the server could not be reached\n");
    return status;
}
