/*
 * Maps lock names to files in the run-time folder and takes or probes them. A lock taken here goes
 * to the caller as a unique_ptr, which then owns it. CreateSecuredMutex reports failure by an
 * exception, CreateSharedMutex by null, while the two Running checks only ask about the file.
 */
#include "foundation/InstanceLocks.h"

#include "platform/Exception.h"
#include "platform/Folders.h"

#include <cstring>

namespace quarn {

std::string InstanceLockPath(const std::string& name) { return ResolveRuntimeFolder() + "/" + name + ".lock"; }

std::unique_ptr<TInstanceLock> CreateSecuredMutex(const std::string& name)
{
    const std::string folder = ResolveRuntimeFolder();
    const std::string path = InstanceLockPath(name);
    if (!ForceFolder(folder))
        throw Exception("не удалось создать папку " + folder);
    auto lock = std::make_unique<TInstanceLock>();
    switch (lock->Acquire(path, TInstanceLock::TLockMode::Exclusive)) {
    case TInstanceLock::TResult::Acquired:
        return lock;
    case TInstanceLock::TResult::HeldByOther:
        throw Exception("блокировка " + path + " занята другим процессом");
    case TInstanceLock::TResult::Failed:
        break;
    }
    // Only Failed gets here; a lock held by another process has its own message above.
    throw Exception(path + ": " + std::strerror(lock->ErrorCode()));
}

std::unique_ptr<TInstanceLock> CreateSharedMutex(const std::string& name)
{
    if (!ForceFolder(ResolveRuntimeFolder()))
        return nullptr;
    auto lock = std::make_unique<TInstanceLock>();
    // Held by another process and failed look the same to the caller: both give null.
    if (lock->Acquire(InstanceLockPath(name), TInstanceLock::TLockMode::Shared) != TInstanceLock::TResult::Acquired)
        return nullptr;
    return lock;
}

bool GUIInstanceRunning() { return IsFileLockedByOther(InstanceLockPath(kAppLockName)); }

bool ServiceInstanceRunning() { return IsFileLockedByOther(InstanceLockPath(kServiceLockName)); }

} // namespace quarn
