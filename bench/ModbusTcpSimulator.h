#pragma once
// Many Modbus TCP field devices in one thread: one listening socket per
// device on a free loopback port, any number of connections to each, all
// served through one epoll set. Function 3 answers holding registers whose
// values all change once a second (or as a value function of its own
// says); every request is logged with its time under the device it reached.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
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

    int Devices() const { return static_cast<int>(FPorts.size()); }
    uint16_t Port(int device) const { return FPorts[device]; }
    // Devices with at least one connection open now.
    int ConnectedDevices() const { return FConnected.load(); }
    // Ends the serving thread; the logs may be read after it.
    void Stop();
    // Monotonic seconds (bench WallSeconds) of every request the device got.
    const std::vector<double>& Requests(int device) const { return FRequests[device]; }
    // The default values: each register another value every second.
    static uint16_t Value(int device, int reg, int64_t second);

private:
    struct TConnection;
    void Serve();
    void Accept(int device);
    // False when the connection must be closed.
    bool Read(TConnection& connection);
    void Answer(TConnection& connection, const uint8_t* request, size_t size);
    void Close(TConnection* connection);

    int FEpoll = -1;
    int FWake = -1;
    std::vector<int> FListeners;
    std::vector<uint16_t> FPorts;
    std::vector<int> FConnectionsPerDevice;
    std::vector<std::vector<double>> FRequests;
    TValues FValues;
    std::vector<std::unique_ptr<TConnection>> FConnections;
    std::atomic<int> FConnected{0};
    double FStart = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace quarn::bench
