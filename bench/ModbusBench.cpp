// Modbus polling against one local libmodbus TCP server (in a child
// process, so that the figures hold only the master's CPU): (a) a plain
// libmodbus master reading 10 holding registers in a loop, (b) the engine
// polling the same registers through 100 Modbus devices on 100 TCP client
// channels with period 0. Requests per second and CPU time per request.
// Before them, without a server: (c) the heap one device takes, made and
// started with one 30-register block whose answer has landed in its image,
// and (d) the image's share of an answer: 125 registers stored with their
// quality and read back as 62 floats with theirs.
#include "bench/BenchReport.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/channels/EthernetChannel.h"
#include "platform/MainThreadQueue.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <csignal>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quarn;

constexpr int kDevices = 100;
constexpr int kRegisters = 10;
constexpr double kMeasureSeconds = 3.0;

// The server: every client on one select loop, answered by libmodbus.
[[noreturn]] void Serve(int listener)
{
    modbus_t* context = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 100, 0);
    for (int i = 0; i < 100; ++i)
        mapping->tab_registers[i] = static_cast<uint16_t>(i);
    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener, &set);
        int top = listener;
        for (int client : clients) {
            FD_SET(client, &set);
            top = std::max(top, client);
        }
        if (select(top + 1, &set, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (FD_ISSET(listener, &set)) {
            const int client = accept(listener, nullptr, nullptr);
            if (client >= 0)
                clients.push_back(client);
        }
        for (size_t i = 0; i < clients.size();) {
            if (!FD_ISSET(clients[i], &set)) {
                ++i;
                continue;
            }
            modbus_set_socket(context, clients[i]);
            const int size = modbus_receive(context, query);
            if (size > 0) {
                modbus_reply(context, query, size, mapping);
            } else if (size < 0) {
                close(clients[i]);
                clients.erase(clients.begin() + static_cast<long>(i));
                continue;
            }
            ++i;
        }
    }
}

uint16_t StartServer(pid_t& child)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 256);
    socklen_t size = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    child = fork();
    if (child == 0)
        Serve(listener);
    close(listener);
    return ntohs(address.sin_port);
}

void MeasureRaw(uint16_t port)
{
    modbus_t* master = modbus_new_tcp("127.0.0.1", port);
    if (!master || modbus_connect(master) != 0) {
        std::fprintf(stderr, "libmodbus master does not connect\n");
        return;
    }
    uint16_t registers[kRegisters];
    const double wallStart = bench::WallSeconds();
    const double cpuStart = bench::ProcessCpuSeconds();
    long requests = 0;
    while (bench::WallSeconds() - wallStart < kMeasureSeconds)
        if (modbus_read_registers(master, 0, kRegisters, registers) == kRegisters)
            ++requests;
    const double wall = bench::WallSeconds() - wallStart;
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    modbus_close(master);
    modbus_free(master);
    bench::Report("modbus.raw_req_per_s", static_cast<double>(requests) / wall, "req/s");
    bench::Report("modbus.raw_cpu_us_per_req", cpu * 1e6 / static_cast<double>(requests), "us");
}

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

// Made and started with one 30-register block, its answer stored and
// decoded as the answer step does it.
std::unique_ptr<TModbusDevice> StartedDevice()
{
    auto device = MakeDevice<TModbusDevice>();
    device->SetName("PLC");
    auto* group = new TGroup;
    group->SetName("G");
    device->Groups().Add(group);
    auto* tag = new TModbusRegister; // one tag over the whole block
    tag->SetName("Text");
    tag->SetGroup(group);
    tag->SetvType(VT_BSTR);
    tag->SetAddr(1000);
    tag->SetRegsCount(30);
    device->AddTag(tag);
    device->UpdateTagsNames();
    device->Start(true);
    const std::vector<uint8_t> data(60, 0x41);
    device->ModbusSpace().BuffToSpace(1000, 30, msRHR, data);
    device->ModbusSpace().QualityToSpace(1000, 30, msRHR, 192);
    device->DecodeTags(nullptr);
    return device;
}

void MeasureDeviceBytes()
{
    // The first device also sets up what the process shares (the code page
    // converter of its string, for one): the figure is the second one's.
    auto first = StartedDevice();
    const size_t before = HeapInUse();
    auto second = StartedDevice();
    bench::Report("modbus.device_bytes", static_cast<double>(HeapInUse() - before), "bytes");
    second->Stop();
    first->Stop();
}

void MeasureImageAnswer()
{
    constexpr int kRounds = 200000;
    TModbusSpace image;
    std::vector<uint8_t> data(250);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    double sum = 0;
    unsigned quality = 0;
    const double start = bench::WallSeconds();
    for (int round = 0; round < kRounds; ++round) {
        data[0] = static_cast<uint8_t>(round);
        image.BuffToSpace(100, 125, msRHR, data);
        image.QualityToSpace(100, 125, msRHR, 192);
        for (uint16_t t = 0; t < 62; ++t) {
            sum += image.FloatFromSpace(static_cast<uint16_t>(100 + 2 * t), msRHR, mf_1032);
            quality |= image.QualityFromSpace(static_cast<uint16_t>(100 + 2 * t), 2, msRHR);
        }
    }
    const double seconds = bench::WallSeconds() - start;
    if (sum == 0.5 && quality == 1) // keeps the loop from being optimised away
        std::printf("\n");
    bench::Report("modbus.image_answer_ns", seconds * 1e9 / kRounds, "ns");
}

uint64_t GoodPackets(const std::vector<TModbusDevice*>& devices)
{
    uint64_t good = 0;
    for (const TModbusDevice* device : devices)
        for (int i = 0; i < device->SystemTags().Count(); ++i)
            if (device->SystemTags().GetItem(i)->Name() == "GoodPackets")
                good += device->SystemTags().GetItem(i)->Value().AsUInt64();
    return good;
}

void MeasureEngine(uint16_t port)
{
    RegisterModbusDriver();
    TAppState state(CreateMainThreadQueue());
    TConfiguration configuration;
    state.SetEngine(&configuration);
    std::vector<TModbusDevice*> devices;
    for (int d = 0; d < kDevices; ++d) {
        auto* channel = new TEthernetChannel;
        channel->SetName(std::string("Line").append(std::to_string(d)));
        channel->SetHost("127.0.0.1");
        channel->SetPort(port);
        channel->SetTimeout(1000);
        channel->SetInterval(0);
        channel->SetDelay(0);
        configuration.Channels().Add(channel);
        auto device = MakeDevice<TModbusDevice>();
        device->SetName(std::string("PLC").append(std::to_string(d)));
        device->SetChannel(TDevice::kMainChannel, channel);
        device->SetPeriod(TDevice::kMainChannel, 0);
        auto* group = new TGroup;
        group->SetName("G");
        device->Groups().Add(group);
        for (int r = 0; r < kRegisters; ++r) {
            auto* tag = new TModbusRegister;
            tag->SetName(std::string("R").append(std::to_string(r)));
            tag->SetGroup(group);
            tag->SetvType(VT_UI2);
            tag->SetAddr(static_cast<uint16_t>(r));
            device->AddTag(tag);
        }
        devices.push_back(device.get());
        configuration.Devices().Add(device.release());
    }
    state.StartSequence(false);
    // Settle: every line connected and polled.
    const double settleStart = bench::WallSeconds();
    while (bench::WallSeconds() - settleStart < 10) {
        bool all = true;
        for (const TModbusDevice* device : devices)
            all = all && device->Connected();
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t goodStart = GoodPackets(devices);
    const double wallStart = bench::WallSeconds();
    const double cpuStart = bench::ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    const double wall = bench::WallSeconds() - wallStart;
    const uint64_t requests = GoodPackets(devices) - goodStart;
    state.StopSequence();
    bench::Report("modbus.engine_req_per_s", static_cast<double>(requests) / wall, "req/s");
    bench::Report("modbus.engine_cpu_us_per_req", requests ? cpu * 1e6 / static_cast<double>(requests) : 0.0, "us");
}

} // namespace

int main()
{
    MeasureDeviceBytes();
    MeasureImageAnswer();
    pid_t server = 0;
    const uint16_t port = StartServer(server);
    MeasureRaw(port);
    MeasureEngine(port);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    return 0;
}
