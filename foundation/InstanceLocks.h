#pragma once
// The instance locks of the program: lock files in the run-time folder that
// a running instance holds. "quarn" marks a windowed instance, "quarn_service"
// the service; "quarn_setup" is held (shared) by every run for an installer.
#include "platform/LockedFile.h"

#include <memory>
#include <string>

namespace quarn {

constexpr const char* kAppLockName = "quarn";
constexpr const char* kServiceLockName = "quarn_service";
constexpr const char* kSetupLockName = "quarn_setup";

// The run-time folder + "/" + Name + ".lock".
std::string InstanceLockPath(const std::string& name);

// Takes the lock Name for this process. Raises Exception with the reason
// when another process holds it or the file cannot be made.
std::unique_ptr<TInstanceLock> CreateSecuredMutex(const std::string& name);
// Takes Name shared; nothing when it cannot.
std::unique_ptr<TInstanceLock> CreateSharedMutex(const std::string& name);

// Whether some instance holds the lock (tested without taking it).
bool GUIInstanceRunning();
bool ServiceInstanceRunning();

} // namespace quarn
