/*
 * Runs a real snmpd out of a temporary folder. The constructor writes the configuration, the pass
 * script and the script's state files once, then StartOn launches the process; Restart goes
 * through StartOn again with the same files and the port recorded in FPort. The script and this
 * class share state only through files: a SET handled by the script rewrites a .value file and
 * adds a line to sets.log, which ScriptSets reads back. So those values and the log outlast a
 * Restart and go with the folder.
 */
#include "tests/support/SnmpAgent.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quarn::test {

uint16_t FreeUdpPort()
{
    // The socket is bound only to learn which port the kernel picks and is closed before the
    // return, so nothing reserves the port for the caller.
    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (handle >= 0 && bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (handle >= 0)
        close(handle);
    // Zero means that one of the steps above failed, since a bound socket never reports port 0.
    // The handle is already closed when this throws.
    if (!port)
        throw std::runtime_error("no free UDP port");
    return port;
}

namespace {

// GET and SET of the objects under its subtree, kept as files of the state folder.
const char kPassScript[] = R"SH(#!/bin/sh
# Builtins only: snmpd runs this once per object, and a busy machine makes
# every extra process a delay the driver's time-out sees.
dir="${0%/*}/state"
file="$dir/${2#.}"
case "$1" in
-g)
  [ -f "$file.type" ] || exit 0
  read -r type < "$file.type"; read -r value < "$file.value"
  echo "$2"; echo "$type"; echo "$value"; exit 0;;
-s)
  [ -f "$file.type" ] || { echo not-writable; exit 0; }
  read -r want < "$file.type"
  case "$want:$3" in
    octet:string|octet:octet) ;;
    ipaddress:ipaddress) ;;
    *) echo wrong-type; exit 0;;
  esac
  echo "$3 $4" >> "$dir/sets.log"
  echo "$4" > "$file.value"; exit 0;;
esac
exit 0
)SH";

} // namespace

TSnmpAgent::TSnmpAgent()
{
    // This folder is kept between runs of the agent, which lets snmpd carry its boot count over a
    // Restart.
    const std::string persistent = FDir.File("persist");
    std::filesystem::create_directories(persistent);
    std::filesystem::create_directories(FDir.File("state"));
    WriteFile(FDir.File("pass.sh"), kPassScript);
    // WriteFile creates the script without an execute bit, and snmpd has to execute it.
    std::filesystem::permissions(FDir.File("pass.sh"), std::filesystem::perms::owner_all);
    // The file name is the OID without a leading dot. The script gets the OID with one and strips
    // it, so a GET of .1.3.6.1.4.1.99998.1.0 reads state/1.3.6.1.4.1.99998.1.0.type and .value.
    const auto passObject = [&](const char* oid, const char* type, const char* value) {
        WriteFile(FDir.File("state/") + oid + ".type", std::string(type) + "\n");
        WriteFile(FDir.File("state/") + oid + ".value", std::string(value) + "\n");
    };
    passObject(kIpAddressOID, "ipaddress", "10.1.2.3");
    passObject(kDateAndTimeOID, "octet", "07 E4 0C 1F 17 3B 3B 09");
    passObject(kMacOID, "octet", "00 1A 2B");
    // Builds one line such as "override -rw .1.3.6.1.4.1.99999.1.0 integer 42". The dot makes the
    // OID absolute, and -rw lets a SET change the object.
    const auto override = [](const char* oid, const char* type, const std::string& value) {
        return std::string("override -rw .") + oid + " " + type + " " + value + "\n";
    };
    // The last word of a rouser or rwuser line is the lowest security level accepted from that
    // user, so kUserShaAes is refused without encryption. Of the version 3 users only kUserMd5Des
    // may write. The pass line must name the subtree that holds the three script OIDs, and the
    // override OIDs stay outside it.
    WriteFile(FDir.File("snmpd.conf"),
              "[snmp] persistentDir " + persistent + "\n" +
                  "rocommunity " + kReadCommunity + " 127.0.0.1\n" +
                  "rwcommunity " + kWriteCommunity + " 127.0.0.1\n" +
                  "createUser " + kUserShaAes + " SHA \"" + kPassword + "\" AES \"" + kPassword + "\"\n" +
                  "createUser " + kUserMd5Des + " MD5 \"" + kPassword + "\" DES \"" + kPassword + "\"\n" +
                  "createUser " + kUserAuthOnly + " SHA \"" + kPassword + "\"\n" +
                  "createUser " + kUserNoAuth + "\n" +
                  "rouser " + kUserShaAes + " priv\n" +
                  "rwuser " + kUserMd5Des + " priv\n" +
                  "rouser " + kUserAuthOnly + " auth\n" +
                  "rouser " + kUserNoAuth + " noauth\n" +
                  "sysName " + kSysName + "\n" + override(kIntegerOID, "integer", "42") +
                  override(kCounterOID, "counter", "7") + override(kGaugeOID, "uinteger", "9") +
                  override(kObjectIdOID, "object_id", ".1.3.6.1.4.1.8072") +
                  override(kTicksOID, "timeticks", "8640000") + override(kStringOID, "octet_str", "\"abc\"") +
                  "pass .1.3.6.1.4.1.99998 " + FDir.File("pass.sh") + "\n");
    // A port found free may be taken before snmpd binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (StartOn(FreeUdpPort()))
            return;
    throw std::runtime_error("snmpd did not start; see " + FDir.File("snmpd.log"));
}

// The agent is stopped before the members are destroyed, because FDir then deletes the files it
// works with.
TSnmpAgent::~TSnmpAgent() { Stop(); }

// Options -C and -c make snmpd read only the configuration written here, -f keeps it in the
// foreground as the process FProcess started, and the empty -m loads no MIB files.
bool TSnmpAgent::StartOn(uint16_t port)
{
    const std::string log = FDir.File("snmpd.log");
    const std::string endpoint = "udp:127.0.0.1:" + std::to_string(port);
    // snmpd writes its version line once it serves.
    if (!FProcess.Start({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", FDir.File("snmpd.conf"), "-m", "", endpoint},
                        {"SNMP_PERSISTENT_DIR=" + FDir.File("persist"), "PATH=/usr/sbin:/usr/bin:/bin"}, log, true,
                        [&] { return ReadFile(log).find("NET-SNMP version") != std::string::npos; }))
        return false;
    // Set only after a successful start, so a failed attempt in Restart leaves the old port for
    // the next one.
    FPort = port;
    return true;
}

void TSnmpAgent::Stop() { FProcess.Stop(5000); }

// The stopped process keeps its UDP socket bound, so a client runs into its time-out instead of
// getting a port-unreachable error.
void TSnmpAgent::Pause() { FProcess.Signal(SIGSTOP); }

bool TSnmpAgent::Restart()
{
    Stop();
    // The port may linger for a moment after the old agent.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (StartOn(FPort))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A line counts only once its newline is there; text after the last newline is left out. The list
// is empty when no SET was taken, since ReadFile gives an empty string for a file that does not
// exist.
std::vector<std::string> TSnmpAgent::ScriptSets() const
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : ReadFile(FDir.File("state/sets.log"))) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

} // namespace quarn::test
