/*
 * Runs a libmodbus RTU server on the master side of a pty, whose terminal side a client opens
 * through a symlink. The constructor prepares the pty, link and context before it starts the
 * thread, which answers requests until FStop is set. The thread uses the context, mapping and
 * master descriptor, so the destructor joins it before releasing them.
 */
#include "tests/drivers/modbus/LibmodbusRTUServer.h"

#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace quarn::test {

TLibmodbusRTUServer::TLibmodbusRTUServer(std::string linkPath, int unitId, int count)
    : FLinkPath(std::move(linkPath)), FMapping(modbus_mapping_new(count, count, count, count))
{
    char name[256] = {};
    termios raw{};
    // Without raw mode the terminal would echo bytes and translate some, which breaks binary
    // frames.
    cfmakeraw(&raw);
    if (!FMapping || openpty(&FMaster, &FTerminal, name, &raw, nullptr) != 0)
        throw std::runtime_error("pty for the RTU server not made");
    fcntl(FMaster, F_SETFD, FD_CLOEXEC);
    fcntl(FTerminal, F_SETFD, FD_CLOEXEC);
    std::error_code ec;
    // Clears a link left at this path, since create_symlink throws when the path exists.
    std::filesystem::remove(FLinkPath, ec);
    std::filesystem::create_symlink(name, FLinkPath);
    // libmodbus speaks RTU over the pty's other side as over an opened port.
    FContext = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (!FContext)
        throw std::runtime_error("libmodbus RTU context not made");
    modbus_set_slave(FContext, unitId);
    modbus_set_socket(FContext, FMaster);
    modbus_set_indication_timeout(FContext, 0, 200000);
    FThread = std::thread([this] { Serve(); });
}

TLibmodbusRTUServer::~TLibmodbusRTUServer()
{
    FStop = true;
    FThread.join();
    modbus_set_socket(FContext, -1);
    modbus_free(FContext);
    modbus_mapping_free(FMapping);
    std::error_code ec;
    std::filesystem::remove(FLinkPath, ec);
    close(FMaster);
    // Held open until now so that the master sees no hang-up while no client has the terminal
    // open.
    close(FTerminal);
}

void TLibmodbusRTUServer::Serve()
{
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!FStop) {
        pollfd fd = {FMaster, POLLIN, 0};
        // The short wait lets the loop notice FStop soon, even on a silent line.
        if (poll(&fd, 1, 20) != 1 || !(fd.revents & POLLIN))
            continue;
        const int size = modbus_receive(FContext, request);
        if (size > 0 && modbus_reply(FContext, request, size, FMapping) > 0)
            ++FServed;
        else if (size < 0)
            modbus_flush(FContext);
    }
}

} // namespace quarn::test
