#pragma once
// A real SNMP agent for tests: snmpd started on a free loopback UDP port
// with a configuration and a persistent folder of its own, stopped with the
// object. It answers versions 1 and 2c with the communities below and
// version 3 for the users below, all with the one password kPassword.
//
// Besides the standard objects it keeps writable objects of each type:
// INTEGER, Counter32, Gauge32, OBJECT IDENTIFIER, TimeTicks and OCTET
// STRING held by the agent itself, and an IpAddress, a DateAndTime and a
// MAC address served by a small script that also records every SET it takes.
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::test {

class TSnmpAgent {
public:
    static constexpr const char* kReadCommunity = "agent-read";
    static constexpr const char* kWriteCommunity = "agent-write";
    static constexpr const char* kPassword = "quarn-pass-1";
    static constexpr const char* kSysName = "quarn-test-agent";
    // Version 3 users: SHA with AES privacy, MD5 with DES privacy (read and
    // write), SHA without privacy, and one without authentication.
    static constexpr const char* kUserShaAes = "quarnsha";
    static constexpr const char* kUserMd5Des = "quarnmd5";
    static constexpr const char* kUserAuthOnly = "quarnauth";
    static constexpr const char* kUserNoAuth = "quarnnone";

    // Writable objects with their initial values.
    static constexpr const char* kIntegerOID = "1.3.6.1.4.1.99999.1.0";     // 42
    static constexpr const char* kCounterOID = "1.3.6.1.4.1.99999.2.0";     // 7
    static constexpr const char* kGaugeOID = "1.3.6.1.4.1.99999.3.0";       // 9
    static constexpr const char* kObjectIdOID = "1.3.6.1.4.1.99999.4.0";    // 1.3.6.1.4.1.8072
    static constexpr const char* kTicksOID = "1.3.6.1.4.1.99999.5.0";       // 8640000
    static constexpr const char* kStringOID = "1.3.6.1.4.1.99999.6.0";      // "abc"
    static constexpr const char* kIpAddressOID = "1.3.6.1.4.1.99998.1.0";   // 10.1.2.3
    static constexpr const char* kDateAndTimeOID = "1.3.6.1.4.1.99998.2.0"; // 07 E4 0C 1F 17 3B 3B 09
    static constexpr const char* kMacOID = "1.3.6.1.4.1.99998.3.0";         // 00 1A 2B

    // Starts the agent and waits until it serves; throws when it cannot.
    TSnmpAgent();
    ~TSnmpAgent();
    TSnmpAgent(const TSnmpAgent&) = delete;
    TSnmpAgent& operator=(const TSnmpAgent&) = delete;

    uint16_t Port() const { return FPort; }
    void Stop();
    // The agent stays, but answers nothing until it is restarted (SIGSTOP).
    void Pause();
    // Starts it again on the same port, with the objects as they were left
    // and a new boot count; false when it did not come up.
    bool Restart();
    // The SETs the script took, one line each: its type token and the value
    // as snmpd handed it over (octets as lower-case hex pairs).
    std::vector<std::string> ScriptSets() const;

private:
    bool StartOn(uint16_t port);

    TempDir FDir;
    uint16_t FPort = 0;
    TPeerProcess FProcess;
};

// A loopback UDP port nobody listens on at the moment (found by binding port 0).
uint16_t FreeUdpPort();

} // namespace quarn::test
