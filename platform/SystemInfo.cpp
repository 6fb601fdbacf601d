/*
 * Gathers facts about the system from os-release, uname, statvfs and the user database. The
 * functions share no state and ask afresh at each call; one that fails gives a fallback value
 * instead of raising.
 */
#include "platform/SystemInfo.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace quarn {

namespace {

std::string Unquote(std::string value)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

std::string GetOSName()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                // 12 is the length of "PRETTY_NAME=". An empty name does not end the search; the
                // next file gets its turn.
                std::string name = Unquote(line.substr(12));
                if (!name.empty())
                    return name;
            }
    }
    utsname u{};
    return uname(&u) == 0 ? std::string(u.sysname) : std::string("Linux");
}

std::string GetOSVersion()
{
    utsname u{};
    if (uname(&u) != 0)
        return std::string();
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

TKernelVersion GetKernelVersion()
{
    TKernelVersion version;
    utsname u{};
    if (uname(&u) != 0)
        return version;
    // Parsing stops at the first mismatch and the fields not reached stay 0: "6.8-rc1" gives 6, 8,
    // 0.
    std::sscanf(u.release, "%d.%d.%d", &version.Major, &version.Minor, &version.Build);
    version.BuildText = u.version;
    return version;
}

bool Is64BitSystem()
{
    if (sizeof(void*) == 8)
        return true;
    utsname u{};
    // Reached by 32-bit builds: "x86_64" and "aarch64" match, "i686" does not.
    return uname(&u) == 0 && std::string(u.machine).find("64") != std::string::npos;
}

bool IsWow64() { return sizeof(void*) == 4 && Is64BitSystem(); }

uint32_t GetVolumeSerial()
{
    struct statvfs info{};
    if (statvfs("/", &info) != 0)
        return 0;
    return static_cast<uint32_t>(info.f_fsid);
}

std::string GetUserName()
{
    if (const char* name = std::getenv("USER"); name && *name)
        return name;
    passwd pw{};
    passwd* found = nullptr;
    char buffer[1024];
    // A user without an entry still yields 0, with found left null, so both are tested.
    if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found)
        return found->pw_name;
    return std::string();
}

} // namespace quarn
