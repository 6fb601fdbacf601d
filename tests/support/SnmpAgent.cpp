#include "tests/support/SnmpAgent.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quarn::test {

uint16_t FreeUdpPort()
{
    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (handle >= 0 && bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (handle >= 0)
        close(handle);
    if (!port)
        throw std::runtime_error("no free UDP port");
    return port;
}

TSnmpAgent::TSnmpAgent()
{
    const std::string persistent = FDir.File("persist");
    std::filesystem::create_directories(persistent);
    WriteFile(FDir.File("snmpd.conf"),
              "[snmp] persistentDir " + persistent + "\n" +
                  "rocommunity " + kReadCommunity + " 127.0.0.1\n" +
                  "rwcommunity " + kWriteCommunity + " 127.0.0.1\n" +
                  "createUser " + kUserShaAes + " SHA \"" + kPassword + "\" AES \"" + kPassword + "\"\n" +
                  "createUser " + kUserMd5Des + " MD5 \"" + kPassword + "\" DES \"" + kPassword + "\"\n" +
                  "createUser " + kUserAuthOnly + " SHA \"" + kPassword + "\"\n" +
                  "createUser " + kUserNoAuth + "\n" +
                  "rouser " + kUserShaAes + " priv\n" +
                  "rwuser " + kUserMd5Des + " priv\n" +
                  "rouser " + kUserAuthOnly + " auth\n" +
                  "rouser " + kUserNoAuth + " noauth\n" +
                  "sysName " + kSysName + "\n");
    // A port found free may be taken before snmpd binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (StartOn(FreeUdpPort()))
            return;
    throw std::runtime_error("snmpd did not start; see " + FDir.File("snmpd.log"));
}

TSnmpAgent::~TSnmpAgent() { Stop(); }

bool TSnmpAgent::StartOn(uint16_t port)
{
    const std::string log = FDir.File("snmpd.log");
    const std::string endpoint = "udp:127.0.0.1:" + std::to_string(port);
    // snmpd writes its version line once it serves.
    if (!FProcess.Start({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", FDir.File("snmpd.conf"), "-m", "", endpoint},
                        {"SNMP_PERSISTENT_DIR=" + FDir.File("persist"), "PATH=/usr/sbin:/usr/bin:/bin"}, log, true,
                        [&] { return ReadFile(log).find("NET-SNMP version") != std::string::npos; }))
        return false;
    FPort = port;
    return true;
}

void TSnmpAgent::Stop() { FProcess.Stop(5000); }

} // namespace quarn::test
