#pragma once
// Many Modbus TCP field devices: one listening socket per device on a free
// loopback port, any number of connections to each. Function 3 answers
// holding registers whose values all change once a second (or as a value
// function of its own says); every request is logged with its time under
// the device it reached.
//
// A device costs two descriptors (its listener and the connection), and a
// process may hold fewer than 20,000 on some machines: the devices are
// served by child processes of at most kDevicesPerServer devices each, one
// epoll set each, that log into memory shared with this process.
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace quarn::bench {

class TModbusTcpSimulator {
public:
    // The value register Reg of Device holds during the second that started
    // at Second (counted from the simulator's start).
    using TValues = uint16_t (*)(int device, int reg, int64_t second);

    explicit TModbusTcpSimulator(int devices, TValues values = &Value);
    ~TModbusTcpSimulator();
    TModbusTcpSimulator(const TModbusTcpSimulator&) = delete;
    TModbusTcpSimulator& operator=(const TModbusTcpSimulator&) = delete;

    static constexpr int kDevicesPerServer = 4000;
    // The newest requests a device keeps (a few minutes of polling once a second).
    static constexpr uint32_t kRequestsKept = 4096;

    int Devices() const { return static_cast<int>(FPorts.size()); }
    uint16_t Port(int device) const { return FPorts[device]; }
    // Devices with at least one connection open now.
    int ConnectedDevices() const;
    // Ends the serving processes; the logs may be read after it.
    void Stop();
    // Monotonic seconds (bench WallSeconds) of the requests the device got
    // (the newest kRequestsKept), oldest first. Only after Stop.
    const std::vector<double>& Requests(int device) const { return FRequests[device]; }
    // The default values: each register another value every second.
    static uint16_t Value(int device, int reg, int64_t second);

private:
    struct TShared;
    class TServer;

    std::vector<uint16_t> FPorts;
    std::vector<std::vector<double>> FRequests;
    TShared* FShared = nullptr;
    size_t FSharedSize = 0;
    std::vector<pid_t> FServers;
};

} // namespace quarn::bench
