#include "tests/support/SnmpAgent.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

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
    std::vector<std::string> args = {"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", FDir.File("snmpd.conf"),
                                     "-m", "",          endpoint};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"SNMP_PERSISTENT_DIR=" + FDir.File("persist"), "PATH=/usr/sbin:/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int status = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        throw std::runtime_error("cannot start /usr/sbin/snmpd");
    FPid = pid;
    // snmpd writes its version line once it serves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int exitStatus = 0;
        if (waitpid(FPid, &exitStatus, WNOHANG) == FPid) {
            FPid = -1;
            return false;
        }
        if (ReadFile(log).find("NET-SNMP version") != std::string::npos) {
            FPort = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
}

void TSnmpAgent::Stop()
{
    if (FPid <= 0)
        return;
    kill(FPid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(FPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPid = -1;
}

} // namespace quarn::test
