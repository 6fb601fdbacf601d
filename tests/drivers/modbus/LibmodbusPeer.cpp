/*
 * Joins libmodbus to a test through a pair of connected local stream sockets, so that Modbus
 * frames travel without a serial port or a network. What Send writes at end 0 is read by a context
 * set on end 1, and its answer is collected at end 0 by Receive. The pair owns both descriptors
 * and a context only borrows one, so the pair must outlive the exchange.
 */
#include "tests/drivers/modbus/LibmodbusPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quarn::test {

TSocketPair::TSocketPair()
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, FEnds) != 0)
        throw std::runtime_error("socketpair failed");
}

TSocketPair::~TSocketPair()
{
    close(FEnds[0]);
    close(FEnds[1]);
}

void TSocketPair::Send(const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    // A write may take only part of the bytes; the next one goes on from there.
    while (sent < bytes.size()) {
        const ssize_t n = write(FEnds[0], bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            throw std::runtime_error("write to the socket pair failed");
        sent += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> TSocketPair::Receive(int timeoutMs)
{
    std::vector<uint8_t> bytes;
    pollfd fd = {FEnds[0], POLLIN, 0};
    int wait = timeoutMs;
    while (poll(&fd, 1, wait) == 1) {
        uint8_t buffer[512];
        const ssize_t n = read(FEnds[0], buffer, sizeof(buffer));
        // Zero means the other end was closed; what came before it is still returned.
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        wait = 20;
    }
    return bytes;
}

modbus_t* NewLibmodbusContext(TModbusFraming framing, int unitId, int socket)
{
    // The device name is never opened: the context is given the socket.
    modbus_t* context = framing == mfrRTU ? modbus_new_rtu("/dev/null", 19200, 'N', 8, 1)
                                          : modbus_new_tcp("127.0.0.1", 502);
    if (!context)
        throw std::runtime_error("libmodbus context not made");
    modbus_set_slave(context, unitId);
    modbus_set_socket(context, socket);
    // Bounds a client's wait for an answer and, on the next line, a server's wait for a request,
    // so a lost frame fails a test instead of hanging it.
    modbus_set_response_timeout(context, 2, 0);
    modbus_set_indication_timeout(context, 2, 0);
    return context;
}

std::vector<uint8_t> ServeOneRequest(modbus_t* server, modbus_mapping_t* mapping)
{
    uint8_t request[MODBUS_MAX_ADU_LENGTH];
    const int size = modbus_receive(server, request);
    // Negative is a refused request or a time-out; 0 is an RTU request for another unit.
    if (size <= 0)
        return {};
    // A server waits one response time-out before some exception answers
    // (to let the rest of a bad request pass); keep that wait short.
    modbus_set_response_timeout(server, 0, 50000);
    modbus_reply(server, request, size, mapping);
    return std::vector<uint8_t>(request, request + size);
}

} // namespace quarn::test
