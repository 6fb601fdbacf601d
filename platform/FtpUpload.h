#pragma once
// Sending a file to an FTP server and fetching one from it (passive mode).
#include <atomic>
#include <cstdint>
#include <string>

namespace quarn {

struct TFtpTarget {
    std::string Host;
    uint16_t Port = 21;
    std::string User;     // empty: anonymous
    std::string Password;
    int ConnectTimeoutMs = 10'000;
    int TimeoutMs = 60'000; // the whole transfer
};

// Stores the local file under RemoteName in the login folder of the server.
// False with the reason in Error when it did not arrive; Abort, when set
// by another thread, ends a transfer under way.
bool FtpUpload(const TFtpTarget& target, const std::string& localPath, const std::string& remoteName, std::string& error,
               const std::atomic<bool>* abort = nullptr);

// Fetches the file of that path (sent as it stands, without changing
// folders) into Bytes. False with the reason in Error; LoginRefused tells a
// refused login apart. Abort works as for the upload.
bool FtpDownload(const TFtpTarget& target, const std::string& remotePath, std::string& bytes, std::string& error,
                 bool& loginRefused, const std::atomic<bool>* abort = nullptr);

} // namespace quarn
