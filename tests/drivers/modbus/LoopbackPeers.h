#pragma once
// Modbus TCP servers for the tests on free loopback ports, each on a thread
// of its own: libmodbus serving its data tables, and a server the test
// scripts request by request.
#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn::test {

// libmodbus's own TCP server for one unit, its tables holding Count
// addresses from Start, on a free port or the one given. Fill the tables
// before the first request comes.
class TLibmodbusTCPServer {
public:
    TLibmodbusTCPServer(int unitId, int start, int count, uint16_t port = 0);
    ~TLibmodbusTCPServer();
    TLibmodbusTCPServer(const TLibmodbusTCPServer&) = delete;
    TLibmodbusTCPServer& operator=(const TLibmodbusTCPServer&) = delete;

    uint16_t Port() const { return FPort; }
    modbus_mapping_t* Mapping() { return FMapping; }
    int Served() const { return FServed.load(); }
    // While held, requests wait unanswered (a device that is slow to write).
    void Hold(bool held) { FHeld = held; }

private:
    void Serve();

    std::atomic<bool> FHeld{false};
    modbus_t* FContext = nullptr;
    modbus_mapping_t* FMapping = nullptr;
    int FListener = -1;
    uint16_t FPort = 0;
    std::atomic<int> FServed{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A Modbus TCP server played by the test: every request, cut out by its
// MBAP length, goes to Handler, which answers through Write (late, out of
// order, for another id) or drops the connection. A dropped client may
// connect again.
class TScriptedTCPPeer {
public:
    using TBytes = std::vector<uint8_t>;
    using THandler = std::function<void(TScriptedTCPPeer& peer, const TBytes& request)>;

    explicit TScriptedTCPPeer(THandler handler);
    ~TScriptedTCPPeer();
    TScriptedTCPPeer(const TScriptedTCPPeer&) = delete;
    TScriptedTCPPeer& operator=(const TScriptedTCPPeer&) = delete;

    uint16_t Port() const { return FPort; }
    // From the handler only.
    void Write(const TBytes& bytes);
    void Drop();
    std::vector<TBytes> Requests() const;

private:
    void Serve();

    THandler FHandler;
    int FListener = -1;
    int FClient = -1;
    uint16_t FPort = 0;
    mutable std::mutex FLock;
    std::vector<TBytes> FRequests;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace quarn::test
