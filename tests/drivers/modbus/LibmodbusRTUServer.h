#pragma once
// libmodbus's RTU server for one unit behind a pty: the serial channel
// opens the terminal side through a symlink, as it would a serial port,
// while libmodbus serves the other side from its data tables on a thread of
// its own.
#include <modbus.h>

#include <atomic>
#include <string>
#include <thread>

namespace quarn::test {

class TLibmodbusRTUServer {
public:
    // Every table holds Count addresses from 0.
    TLibmodbusRTUServer(std::string linkPath, int unitId, int count);
    ~TLibmodbusRTUServer();
    TLibmodbusRTUServer(const TLibmodbusRTUServer&) = delete;
    TLibmodbusRTUServer& operator=(const TLibmodbusRTUServer&) = delete;

    const std::string& LinkPath() const { return FLinkPath; }
    modbus_mapping_t* Mapping() { return FMapping; }
    int Served() const { return FServed.load(); }

private:
    void Serve();

    std::string FLinkPath;
    modbus_t* FContext = nullptr;
    modbus_mapping_t* FMapping = nullptr;
    int FMaster = -1;
    int FTerminal = -1;
    std::atomic<int> FServed{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace quarn::test
