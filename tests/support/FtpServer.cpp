/*
 * Runs a Python FTP server as a child process and learns its port through a pipe. The script binds
 * port 0 on the loopback address, so the system picks a free port, and prints the number; the
 * constructor returns once it has parsed that line. The child then serves until the destructor
 * terminates and reaps it.
 */
#include "tests/support/FtpServer.h"

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quarn::test {

namespace {

// Prints the port it listens on, then serves until killed.
const char* kServerScript = R"(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user(sys.argv[1], sys.argv[2], sys.argv[3], perm="elrw")
FTPHandler.authorizer = authorizer
FTPHandler.auth_failed_timeout = 0.01
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)";

} // namespace

TFtpServer::TFtpServer(const std::string& user, const std::string& password, const std::string& homeFolder)
{
    int output[2];
    if (pipe(output) != 0)
        throw std::runtime_error("no pipe for the FTP server");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> args = {"/usr/bin/python3", "-c", kServerScript, user, password, homeFolder};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, a child that died early would never show up as end of
    // file in the loop below.
    close(output[1]);
    if (rc != 0) {
        close(output[0]);
        throw std::runtime_error("cannot start /usr/bin/python3 for the FTP server");
    }
    std::string line;
    pollfd p{output[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on up to the newline. Each wait lasts at
    // most 20 seconds; with nothing read, the port parses as 0 and counts as a failed start.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) == 1) {
        char buffer[64];
        const ssize_t n = read(output[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(output[0]);
    FPort = std::atoi(line.c_str());
    if (FPort <= 0) {
        // The destructor does not run when the constructor throws, so the child is killed and
        // reaped here.
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        throw std::runtime_error("the FTP server did not start");
    }
}

TFtpServer::~TFtpServer()
{
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
}

} // namespace quarn::test
