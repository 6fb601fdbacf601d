#include "platform/LockedFile.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

constexpr mode_t kLockFileMode = 0660;

flock WholeFile(short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

TLockedFile::TCreateResult TLockedFile::CreateExclusive(const std::string& path)
{
    Close();
    FError = 0;
    const int handle = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (handle < 0) {
        FError = errno;
        return errno == EEXIST ? TCreateResult::Exists : TCreateResult::Failed;
    }
    // Whatever the umask: a log holds plant data.
    fchmod(handle, kPrivateFileMode);
    flock lock = WholeFile(F_WRLCK);
    // Nobody else can hold a lock on a file that did not exist a moment ago;
    // a file system without locks still gets written.
    fcntl(handle, F_OFD_SETLK, &lock);
    FHandle = handle;
    FSize = 0;
    return TCreateResult::Created;
}

bool TLockedFile::Append(const void* data, size_t size)
{
    if (FHandle < 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(FHandle, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            FError = n < 0 ? errno : ENOSPC;
            if (written > 0 && ftruncate(FHandle, static_cast<off_t>(FSize)) != 0)
                FSize += written; // the part stays; keep the size true
            return false;
        }
        written += static_cast<size_t>(n);
    }
    FSize += size;
    return true;
}

bool TLockedFile::Unlinked() const
{
    struct stat info;
    return FHandle >= 0 && fstat(FHandle, &info) == 0 && info.st_nlink == 0;
}

void TLockedFile::Close()
{
    if (FHandle >= 0) {
        close(FHandle); // releases the lock
        FHandle = -1;
    }
}

bool IsFileLockedByOther(const std::string& path)
{
    const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return false;
    flock lock = WholeFile(F_WRLCK);
    const bool locked = fcntl(handle, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(handle);
    return locked;
}

TInstanceLock::TResult TInstanceLock::Acquire(const std::string& path, TLockMode mode)
{
    Release();
    FError = 0;
    const int handle = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
    if (handle < 0) {
        FError = errno;
        return TResult::Failed;
    }
    // In the shared run-time folder the other users of the group must be
    // able to open the file for writing to take its lock. A file of another
    // owner keeps its mode.
    struct stat info;
    if (fstat(handle, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 07777) != kLockFileMode)
        fchmod(handle, kLockFileMode);
    flock lock = WholeFile(mode == TLockMode::Exclusive ? F_WRLCK : F_RDLCK);
    if (fcntl(handle, F_OFD_SETLK, &lock) != 0) {
        FError = errno;
        close(handle);
        return FError == EAGAIN || FError == EACCES ? TResult::HeldByOther : TResult::Failed;
    }
    FHandle = handle;
    return TResult::Acquired;
}

void TInstanceLock::Release()
{
    if (FHandle >= 0) {
        close(FHandle);
        FHandle = -1;
    }
}

} // namespace quarn
