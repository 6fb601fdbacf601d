#pragma once
// A file this process writes while it holds a lock on it, so that another
// process can see that the file is in use (open-file-description locks).
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn {

class TLockedFile {
public:
    enum class TCreateResult { Created, Exists, Failed };

    TLockedFile() = default;
    ~TLockedFile() { Close(); }
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;

    // Creates Path, which must not exist yet, with mode 0640 whatever the
    // umask, opens it for appending and locks it. Exists when the name is taken.
    TCreateResult CreateExclusive(const std::string& path);
    bool IsOpen() const { return FHandle >= 0; }
    // Appends all of Data; on failure the file is cut back to its size
    // before the call, so no partial text stays behind.
    bool Append(const void* data, size_t size);
    // The open file has been removed from its folder.
    bool Unlinked() const;
    void Close();
    int ErrorCode() const { return FError; }

private:
    int FHandle = -1;
    int FError = 0;
    uint64_t FSize = 0;
};

// Another open file description holds a lock on the file at Path (the lock
// is tested, not taken).
bool IsFileLockedByOther(const std::string& path);

// A lock file that marks a running instance while its lock is held. The
// file is made when missing (mode 0660, so that the users of the folder's
// group can take it too) and never removed: one left behind by a killed
// process holds no lock and is simply taken again.
class TInstanceLock {
public:
    enum class TLockMode { Exclusive, Shared };
    enum class TResult { Acquired, HeldByOther, Failed };

    TInstanceLock() = default;
    ~TInstanceLock() { Release(); }
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Exclusive fails while anybody holds the file; Shared only while
    // somebody holds it exclusively. ErrorCode tells why it Failed.
    TResult Acquire(const std::string& path, TLockMode mode);
    void Release();
    bool Held() const { return FHandle >= 0; }
    int ErrorCode() const { return FError; }

private:
    int FHandle = -1;
    int FError = 0;
};

} // namespace quarn
