#include "platform/FileSystem.h"

#include "platform/Exception.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

std::atomic<unsigned> gTempCounter{0};

constexpr const char* kTempMarker = ".tmp";

[[noreturn]] void Fail(const std::string& path, int error)
{
    throw Exception("Не удалось сохранить файл " + path + ": " + std::strerror(error));
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id in a temporary name "<name>.tmp<pid>-<counter>", or 0
// when Entry is not such a name of the file Name.
pid_t TempOwner(const std::string& entry, const std::string& name)
{
    const std::string prefix = name + kTempMarker;
    if (!entry.starts_with(prefix))
        return 0;
    const std::string rest = entry.substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size())
        return 0;
    if (rest.find_first_not_of("0123456789-") != std::string::npos || rest.find('-', dash + 1) != std::string::npos)
        return 0;
    if (dash > 9)
        return 0;
    return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

// A save that was cut short (power loss, a killed process) leaves its
// temporary file; the files of saves still running stay.
void RemoveStaleTempFiles(const std::string& path)
{
    const std::string name = NameOf(path);
    DIR* folder = opendir(FolderOf(path).c_str());
    if (!folder)
        return;
    const int folderHandle = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        const pid_t owner = TempOwner(entry->d_name, name);
        if (owner <= 0 || owner == getpid())
            continue;
        if (kill(owner, 0) == 0 || errno == EPERM)
            continue; // that process still lives
        unlinkat(folderHandle, entry->d_name, 0);
    }
    closedir(folder);
}

// A rename is durable only once its folder is on disk.
int SyncFolder(const std::string& folder)
{
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return errno;
    int error = 0;
    if (fsync(handle) != 0 && errno != EINVAL) // a file system that cannot sync folders
        error = errno;
    close(handle);
    return error;
}

} // namespace

void SaveFileAtomically(const std::string& path, std::string_view bytes, mode_t mode)
{
    RemoveStaleTempFiles(path);
    const std::string temp =
        path + kTempMarker + std::to_string(getpid()) + "-" + std::to_string(gTempCounter.fetch_add(1));
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        Fail(path, errno);
    const auto abandon = [&](int error) {
        close(fd);
        unlink(temp.c_str());
        Fail(path, error);
    };
    // The umask may have taken bits away or left others.
    if (fchmod(fd, mode) != 0)
        abandon(errno);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            abandon(n < 0 ? errno : ENOSPC);
        written += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0)
        abandon(errno);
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
    if (const int error = SyncFolder(FolderOf(path)); error != 0)
        Fail(path, error);
}

bool RemoveFile(const std::string& path)
{
    if (unlink(path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw Exception(path + ": " + std::strerror(errno));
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

bool ReadFilePrefix(const std::string& path, size_t count, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string content(count, '\0');
    in.read(content.data(), static_cast<std::streamsize>(count));
    if (in.bad())
        return false;
    content.resize(static_cast<size_t>(in.gcount()));
    bytes = std::move(content);
    return true;
}

bool ReadWholeFile(const std::string& path, TAllocateFunction allocate, TReleaseFunction release, char*& data,
                   size_t& size)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // One byte more than a regular file's size, so that reading it whole
    // ends at the end of the file without growing the buffer.
    size_t capacity = size_t{1} << 16;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error))
        if (const uintmax_t known = std::filesystem::file_size(path, error); !error)
            capacity = static_cast<size_t>(known) + 1;
    char* buffer = static_cast<char*>(allocate(capacity));
    if (!buffer)
        return false;
    size_t used = 0;
    for (;;) {
        if (used == capacity) { // longer than it said, or of unknown size
            char* larger = static_cast<char*>(allocate(capacity * 2));
            if (!larger) {
                release(buffer);
                return false;
            }
            std::memcpy(larger, buffer, used);
            release(buffer);
            buffer = larger;
            capacity *= 2;
        }
        in.read(buffer + used, static_cast<std::streamsize>(capacity - used));
        used += static_cast<size_t>(in.gcount());
        if (in.bad()) {
            release(buffer);
            return false;
        }
        if (in.eof()) // a short read: room is left for the terminator
            break;
    }
    buffer[used] = '\0';
    data = buffer;
    size = used;
    return true;
}

} // namespace quarn
