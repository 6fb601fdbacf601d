#pragma once
// Facts about the machine the program runs on.
#include <cstdint>
#include <string>

namespace quarn {

// The distribution's name ("Debian GNU/Linux 12 (bookworm)"), else the kernel's.
std::string GetOSName();
// Kernel name, release and machine ("Linux 6.1.0-18-amd64 x86_64").
std::string GetOSVersion();
// The running kernel's release numbers ("6.1.0-18-amd64" gives 6, 1, 0)
// and its build text ("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 ...").
struct TKernelVersion {
    int Major = 0;
    int Minor = 0;
    int Build = 0;
    std::string BuildText;
};
TKernelVersion GetKernelVersion();
// The operating system is a 64-bit one.
bool Is64BitSystem();
// A 32-bit build running on a 64-bit system.
bool IsWow64();
// The 32-bit filesystem id of "/", 0 when it cannot be read.
uint32_t GetVolumeSerial();
// The login name of the user running the process ("" when unknown).
std::string GetUserName();

} // namespace quarn
