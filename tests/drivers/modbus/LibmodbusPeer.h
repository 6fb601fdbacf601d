#pragma once
// libmodbus as the independent Modbus implementation of the tests: its
// contexts speak over one end of a local socket pair, the test holds the
// other end (or a second context does).
#include "drivers/modbus/ModbusFraming.h"

#include <modbus.h>

#include <cstdint>
#include <vector>

namespace quarn::test {

class TSocketPair {
public:
    TSocketPair();
    ~TSocketPair();
    TSocketPair(const TSocketPair&) = delete;
    TSocketPair& operator=(const TSocketPair&) = delete;

    int TestEnd() const { return FEnds[0]; }
    int PeerEnd() const { return FEnds[1]; }

    void Send(const std::vector<uint8_t>& bytes);
    // What arrives at the test end: waits up to TimeoutMs for the first
    // byte, then takes bytes until 20 ms pass without one.
    std::vector<uint8_t> Receive(int timeoutMs = 2000);

private:
    int FEnds[2] = {-1, -1};
};

// A libmodbus context of the framing for the given unit on Socket. The
// caller frees it with modbus_free; the socket stays the pair's.
modbus_t* NewLibmodbusContext(TModbusFraming framing, int unitId, int socket);

struct TLibmodbusContext {
    modbus_t* Context;
    explicit TLibmodbusContext(modbus_t* context) : Context(context) {}
    ~TLibmodbusContext() { modbus_free(Context); }
    TLibmodbusContext(const TLibmodbusContext&) = delete;
    TLibmodbusContext& operator=(const TLibmodbusContext&) = delete;
};

struct TLibmodbusMapping {
    modbus_mapping_t* Mapping;
    // Every table holds Count addresses from Start.
    TLibmodbusMapping(int start, int count)
        : Mapping(modbus_mapping_new_start_address(start, count, start, count, start, count, start, count))
    {
    }
    ~TLibmodbusMapping() { modbus_mapping_free(Mapping); }
    TLibmodbusMapping(const TLibmodbusMapping&) = delete;
    TLibmodbusMapping& operator=(const TLibmodbusMapping&) = delete;
};

// The server side of one exchange: receives one request with libmodbus,
// answers it from the mapping and gives the request as libmodbus received
// it (empty when libmodbus refused it, e.g. for a bad CRC).
std::vector<uint8_t> ServeOneRequest(modbus_t* server, modbus_mapping_t* mapping);

} // namespace quarn::test
