#pragma once
// For tests of channels that run out of descriptors: every descriptor the
// process may open held under a lowered limit, and a log file read through
// a descriptor opened before they ran out.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::test {

// Holds every descriptor the process may open, under a lowered soft limit,
// until it is destroyed.
class TDescriptorsTaken {
public:
    TDescriptorsTaken()
    {
        getrlimit(RLIMIT_NOFILE, &FSaved);
        int highest = 0;
        for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
            FTaken.push_back(fd);
            highest = std::max(highest, fd);
            if (FTaken.size() == 1) { // the limit just above what is open now
                rlimit lowered = FSaved;
                lowered.rlim_cur = static_cast<rlim_t>(fd) + 8;
                setrlimit(RLIMIT_NOFILE, &lowered);
            }
        }
        Limit = static_cast<uint64_t>(highest) + 1;
    }
    ~TDescriptorsTaken()
    {
        for (int fd : FTaken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &FSaved);
    }
    TDescriptorsTaken(const TDescriptorsTaken&) = delete;
    TDescriptorsTaken& operator=(const TDescriptorsTaken&) = delete;

    uint64_t Limit = 0;

private:
    rlimit FSaved{};
    std::vector<int> FTaken;
};

// A log file opened now, so that it can still be read once no descriptor
// is left.
class TLogFileWatch {
public:
    explicit TLogFileWatch(const std::string& path) : FHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TLogFileWatch()
    {
        if (FHandle >= 0)
            close(FHandle);
    }
    TLogFileWatch(const TLogFileWatch&) = delete;
    TLogFileWatch& operator=(const TLogFileWatch&) = delete;

    bool IsOpen() const { return FHandle >= 0; }
    bool Contains(const std::string& text) const
    {
        std::string bytes(1 << 20, '\0');
        const ssize_t size = pread(FHandle, bytes.data(), bytes.size(), 0);
        return size > 0 && bytes.substr(0, static_cast<size_t>(size)).find(text) != std::string::npos;
    }

private:
    int FHandle;
};

} // namespace quarn::test
