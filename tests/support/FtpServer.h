#pragma once
// An FTP server for tests: pyftpdlib on a free loopback port, one user with
// its own folder, started and stopped by the test.
#include <string>
#include <sys/types.h>

namespace quarn::test {

class TFtpServer {
public:
    // Raises std::runtime_error when the server does not come up.
    TFtpServer(const std::string& user, const std::string& password, const std::string& homeFolder);
    ~TFtpServer();
    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    int Port() const { return FPort; }

private:
    pid_t FPid = -1;
    int FPort = 0;
};

} // namespace quarn::test
