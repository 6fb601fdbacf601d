#pragma once
// Critical sections are re-entrant and always taken through a scoped guard
// that leaves the section when it goes.
#include <mutex>
#include <optional>

namespace quarn {

using TCriticalSection = std::recursive_mutex;

class TCritSection {
public:
    explicit TCritSection(TCriticalSection& section) : FCriticalSection(&section) {}
    TCritSection(TCritSection&& other) noexcept
        : FCriticalSection(other.FCriticalSection), FInSection(other.FInSection)
    {
        other.FInSection = false;
    }
    TCritSection& operator=(TCritSection&&) = delete;
    TCritSection(const TCritSection&) = delete;
    TCritSection& operator=(const TCritSection&) = delete;
    ~TCritSection()
    {
        if (FInSection)
            FCriticalSection->unlock();
    }

    void EnterSection()
    {
        if (!FInSection) {
            FCriticalSection->lock();
            FInSection = true;
        }
    }
    bool TryEnterSection()
    {
        if (!FInSection)
            FInSection = FCriticalSection->try_lock();
        return FInSection;
    }

private:
    TCriticalSection* FCriticalSection;
    bool FInSection = false;
};

// Enters Section (waiting as long as needed) until the guard goes.
[[nodiscard]] inline TCritSection LockCritSection(TCriticalSection& section)
{
    TCritSection lock(section);
    lock.EnterSection();
    return lock;
}

// A held guard, or nothing at once when another thread holds Section.
[[nodiscard]] inline std::optional<TCritSection> TryLockCritSection(TCriticalSection& section)
{
    TCritSection lock(section);
    if (!lock.TryEnterSection())
        return std::nullopt;
    return std::optional<TCritSection>(std::move(lock));
}

} // namespace quarn
