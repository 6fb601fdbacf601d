#include "platform/FileSystem.h"

#include "platform/Exception.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
    // Reserved from the size of a regular file, so that a large configuration
    // is not copied again at every growth of the buffer.
    std::string content;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error))
        if (const uintmax_t size = std::filesystem::file_size(path, error); !error)
            content.reserve(static_cast<size_t>(size));
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk), in.gcount() > 0)
        content.append(chunk, static_cast<size_t>(in.gcount()));
    if (in.bad())
        return false;
    bytes = std::move(content);
    return true;
}

} // namespace quarn
