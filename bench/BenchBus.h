#pragma once
// A private dbus-daemon for benchmarks that run a server process and a
// client over the bus.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace quarn::bench {

// A new folder under /tmp; empty when none could be made.
inline std::string TempFolder()
{
    char pattern[] = "/tmp/quarn-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// Starts dbus-daemon listening on Folder/bus and waits until it takes
// connections; its process id.
inline pid_t StartDaemon(const std::string& folder)
{
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << folder << "/bus</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const std::string printed = folder + "/address";
    const pid_t pid = fork();
    if (pid == 0) {
        // The address is printed once the bus takes connections.
        if (!std::freopen(printed.c_str(), "w", stdout))
            _exit(126);
        execl("/usr/bin/dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--nopidfile",
              "--print-address", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(printed);
        std::string line;
        if (std::getline(in, line) && !line.empty())
            break;
        usleep(10000);
    }
    return pid;
}

// Ends the daemon and removes what StartDaemon made in Folder.
inline void StopDaemon(pid_t daemon, const std::string& folder)
{
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    std::remove((folder + "/bus.conf").c_str());
    std::remove((folder + "/bus").c_str());
    std::remove((folder + "/address").c_str());
    rmdir(folder.c_str());
}

// Waits (up to five seconds) until Name has an owner on Bus.
inline bool WaitForName(sd_bus* bus, const char* name)
{
    for (int i = 0; i < 500; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "GetNameOwner", &error, &reply, "s", name);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        if (r >= 0)
            return true;
        usleep(10000);
    }
    return false;
}

} // namespace quarn::bench
