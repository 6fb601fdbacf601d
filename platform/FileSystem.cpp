#include "platform/FileSystem.h"

#include "platform/Exception.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

namespace {

// Room to start from when a file does not say its size (the proc file system).
constexpr size_t kUnknownSizeStart = size_t{1} << 16;
// Reads ask for whole pages: some files of the proc file system take no other sizes.
constexpr size_t kReadGranule = 4096;

size_t WholeGranules(uint64_t bytes)
{
    return static_cast<size_t>((bytes + kReadGranule - 1) / kReadGranule * kReadGranule);
}

// How much a read of a file of at most MaxSize bytes may take in: one byte
// more tells a file that is too long; a page more at most, so that reads
// stay whole pages.
size_t ReadLimit(size_t maxSize) { return WholeGranules(uint64_t{maxSize} + 1); }

bool Refuse(int code, const std::string& text, std::string* error)
{
    if (error)
        *error = text;
    errno = code;
    return false;
}

// The descriptor of a regular file, opened without waiting (a fifo with no
// writer would hold the caller); -1 with the reason otherwise.
int OpenRegularFile(const std::string& path, uint64_t& statedSize, std::string* error)
{
    const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) {
        const int code = errno;
        Refuse(code, SysErrorMessage(code), error);
        return -1;
    }
    struct stat info;
    if (fstat(handle, &info) != 0) {
        const int code = errno;
        close(handle);
        Refuse(code, SysErrorMessage(code), error);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        close(handle);
        Refuse(EINVAL, "не обычный файл", error);
        return -1;
    }
    statedSize = static_cast<uint64_t>(info.st_size);
    return handle;
}

// Reads into Buffer up to Room bytes; 0 at the end of the file, -1 on failure.
ssize_t ReadSome(int handle, char* buffer, size_t room)
{
    for (;;) {
        const ssize_t n = read(handle, buffer, room);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// The first capacity for a file that says it holds StatedSize bytes: all of
// it and one byte more, so that a file read whole ends without growing the
// buffer, but never past the bound.
size_t FirstCapacity(uint64_t statedSize, size_t limit)
{
    const uint64_t wanted = statedSize == 0 ? kUnknownSizeStart : WholeGranules(statedSize + 1);
    return static_cast<size_t>(std::min<uint64_t>(wanted, limit));
}

size_t Grown(size_t capacity, size_t limit) { return capacity >= limit / 2 ? limit : capacity * 2; }

} // namespace

std::string FileSizeText(uint64_t bytes)
{
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " МБ";
    return std::to_string(bytes) + " байт";
}

bool ReadWholeFile(const std::string& path, std::string& bytes, size_t maxSize, std::string* error)
{
    uint64_t stated = 0;
    const int handle = OpenRegularFile(path, stated, error);
    if (handle < 0)
        return false;
    const size_t limit = ReadLimit(maxSize);
    std::string content;
    size_t used = 0;
    try {
        content.resize(FirstCapacity(stated, limit));
        for (;;) {
            if (used == content.size()) {
                if (used == limit)
                    break;
                content.resize(Grown(content.size(), limit));
            }
            const ssize_t n = ReadSome(handle, content.data() + used, content.size() - used);
            if (n < 0) {
                const int code = errno;
                close(handle);
                return Refuse(code, SysErrorMessage(code), error);
            }
            if (n == 0)
                break;
            used += static_cast<size_t>(n);
        }
    } catch (...) {
        close(handle);
        throw;
    }
    close(handle);
    if (used > maxSize)
        return Refuse(EFBIG, "файл больше " + FileSizeText(maxSize), error);
    content.resize(used);
    bytes = std::move(content);
    return true;
}

bool ReadFilePrefix(const std::string& path, size_t count, std::string& bytes)
{
    uint64_t stated = 0;
    const int handle = OpenRegularFile(path, stated, nullptr);
    if (handle < 0)
        return false;
    std::string content(count, '\0');
    size_t used = 0;
    while (used < count) {
        const ssize_t n = ReadSome(handle, content.data() + used, count - used);
        if (n < 0) {
            close(handle);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(handle);
    content.resize(used);
    bytes = std::move(content);
    return true;
}

bool ReadWholeFile(const std::string& path, TAllocateFunction allocate, TReleaseFunction release, char*& data,
                   size_t& size, size_t maxSize, std::string* error)
{
    uint64_t stated = 0;
    const int handle = OpenRegularFile(path, stated, error);
    if (handle < 0)
        return false;
    const size_t limit = ReadLimit(maxSize);
    // Capacity counts the bytes of the file; the buffer has one more for the terminator.
    size_t capacity = FirstCapacity(stated, limit);
    char* buffer = static_cast<char*>(allocate(capacity + 1));
    size_t used = 0;
    auto fail = [&](int code, const std::string& text) {
        if (buffer)
            release(buffer);
        close(handle);
        return Refuse(code, text, error);
    };
    if (!buffer)
        return fail(ENOMEM, SysErrorMessage(ENOMEM));
    for (;;) {
        if (used == capacity) {
            if (used == limit)
                break;
            const size_t grown = Grown(capacity, limit);
            char* larger = static_cast<char*>(allocate(grown + 1));
            if (!larger)
                return fail(ENOMEM, SysErrorMessage(ENOMEM));
            std::memcpy(larger, buffer, used);
            release(buffer);
            buffer = larger;
            capacity = grown;
        }
        const ssize_t n = ReadSome(handle, buffer + used, capacity - used);
        if (n < 0)
            return fail(errno, SysErrorMessage(errno));
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    if (used > maxSize)
        return fail(EFBIG, "файл больше " + FileSizeText(maxSize));
    close(handle);
    buffer[used] = '\0';
    data = buffer;
    size = used;
    return true;
}

} // namespace quarn
