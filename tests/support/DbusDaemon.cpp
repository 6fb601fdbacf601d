/*
 * Runs a dbus-daemon child out of a temporary folder that holds its socket, service files,
 * configuration and log. The constructor writes the configuration and builds the child's
 * environment once, then starts the bus; Restart reuses both, so the bus comes back with the same
 * address, policy and services. Start waits until the log shows the address, and throws with the
 * log's text if the daemon does not come up.
 */
#include "tests/support/DbusDaemon.h"

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

extern char** environ;

namespace quarn::test {

TDbusDaemon::TDbusDaemon(std::vector<std::string> serviceEnv, const std::string& policyDir)
{
    FAddress = "unix:path=" + FDir.File("bus");
    FServiceDir = FDir.File("services");
    mkdir(FServiceDir.c_str(), 0700);
    const std::string config = FDir.File("bus.conf");
    // In a D-Bus policy a later matching rule overrides an earlier one. The includedir therefore
    // stands last, so that the allow rules of the files in policyDir win over the denials written
    // here. The rule for org.freedesktop.DBus follows the denial of method calls for the same
    // reason: clients must still reach the bus itself, for instance to request a name.
    WriteFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n"
                      "  <type>session</type>\n"
                      "  <listen>" + FAddress + "</listen>\n"
                      "  <servicedir>" + FServiceDir + "</servicedir>\n"
                      "  <auth>EXTERNAL</auth>\n"
                      + (policyDir.empty() ? std::string("  <policy context=\"default\">\n"
                                                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                                         "    <allow eavesdrop=\"true\"/>\n"
                                                         "    <allow own=\"*\"/>\n"
                                                         "  </policy>\n")
                                           : "  <policy context=\"default\">\n"
                                             "    <allow user=\"*\"/>\n"
                                             "    <deny own=\"*\"/>\n"
                                             "    <deny send_type=\"method_call\"/>\n"
                                             "    <allow send_type=\"signal\"/>\n"
                                             "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
                                             "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
                                             // Receiving is denied unless allowed, as on a system bus.
                                             "    <allow receive_type=\"method_call\"/>\n"
                                             "    <allow receive_type=\"method_return\"/>\n"
                                             "    <allow receive_type=\"error\"/>\n"
                                             "    <allow receive_type=\"signal\"/>\n"
                                             "    <allow send_destination=\"org.freedesktop.DBus\"/>\n"
                                             "  </policy>\n"
                                             "  <includedir>" + policyDir + "</includedir>\n") +
                      "</busconfig>\n");
    // This process's environment, less what the caller sets.
    serviceEnv.push_back("QUARN_DBUS_ADDRESS=" + FAddress);
    // The name is compared with its equals sign: "PATH=/bin" gives "PATH=", which does not match
    // an own entry "PATHEXT=x". An entry without the sign gives an empty name, which matches
    // anything, so it is left out.
    const auto setHere = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& own : serviceEnv)
            if (own.rfind(name, 0) == 0)
                return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!setHere(*e))
            env.push_back(*e);
    // Moving the strings out has to wait until the loop above is done, because setHere reads
    // serviceEnv by reference.
    for (std::string& extra : serviceEnv)
        env.push_back(std::move(extra));
    FEnv = std::move(env);
    Start();
}

void TDbusDaemon::Start()
{
    // The address is printed once the bus takes connections (the socket
    // file exists a moment earlier).
    if (!FProcess.Start({"/usr/bin/dbus-daemon", "--config-file=" + FDir.File("bus.conf"), "--nofork", "--nopidfile",
                         "--print-address"},
                        FEnv, FDir.File("bus.log"), true,
                        [&] { return LogText().find(FAddress) != std::string::npos; }))
        throw std::runtime_error("dbus-daemon did not start: " + LogText());
}

void TDbusDaemon::Restart()
{
    FProcess.Kill();
    // A killed daemon cannot remove its socket file, so the old one is cleared before the new
    // daemon listens on the same path.
    std::remove(FDir.File("bus").c_str());
    Start();
}

// The daemon is stopped here while FDir still exists, since members are destroyed only after this
// body.
TDbusDaemon::~TDbusDaemon() { FProcess.Stop(2000); }

void TDbusDaemon::AddService(const std::string& busName, const std::string& exec)
{
    WriteFile(FServiceDir + "/" + busName + ".service", "[D-BUS Service]\nName=" + busName + "\nExec=" + exec + "\n");
}

void TDbusDaemon::Kill() { FProcess.Kill(); }

std::string TDbusDaemon::LogText() const { return ReadFile(FDir.File("bus.log")); }

} // namespace quarn::test
