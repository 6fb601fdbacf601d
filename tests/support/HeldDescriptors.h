#pragma once
// Descriptors held open by a test, so that the next ones the process (or a
// child it starts, when they are inherited) gets lie above them: where
// select can no longer wait, past descriptor 1023.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace quarn::test {

class THeldDescriptors {
public:
    // Inherited: a child started meanwhile keeps them open too.
    THeldDescriptors(int count, bool inherited)
    {
        for (int i = 0; i < count; ++i) {
            const int handle = open("/dev/null", O_RDONLY | (inherited ? 0 : O_CLOEXEC));
            if (handle < 0)
                break;
            FHandles.push_back(handle);
        }
    }
    ~THeldDescriptors()
    {
        for (const int handle : FHandles)
            close(handle);
    }
    THeldDescriptors(const THeldDescriptors&) = delete;
    THeldDescriptors& operator=(const THeldDescriptors&) = delete;

    int Count() const { return static_cast<int>(FHandles.size()); }
    int Highest() const { return FHandles.empty() ? -1 : FHandles.back(); }
    // The next descriptor this process would get.
    static int Next()
    {
        const int handle = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(handle);
        return handle;
    }

private:
    std::vector<int> FHandles;
};

} // namespace quarn::test
