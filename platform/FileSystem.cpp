#include "platform/FileSystem.h"

#include "platform/Exception.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quarn {

namespace {

std::atomic<unsigned> gTempCounter{0};

[[noreturn]] void Fail(const std::string& path, int error)
{
    throw Exception("Не удалось сохранить файл " + path + ": " + std::strerror(error));
}

} // namespace

void SaveFileAtomically(const std::string& path, std::string_view bytes)
{
    const std::string temp =
        path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(gTempCounter.fetch_add(1));
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail(path, errno);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(temp.c_str());
            Fail(path, error);
        }
        written += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        Fail(path, error);
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        Fail(path, error);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        Fail(path, error);
    }
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return false;
    bytes = std::move(buffer).str();
    return true;
}

} // namespace quarn
