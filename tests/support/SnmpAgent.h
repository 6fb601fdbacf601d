#pragma once
// A real SNMP agent for tests: snmpd started on a free loopback UDP port
// with a configuration and a persistent folder of its own, stopped with the
// object. It answers versions 1 and 2c with the communities below and
// version 3 for the users below, all with the one password kPassword.
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <string>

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

    // Starts the agent and waits until it serves; throws when it cannot.
    TSnmpAgent();
    ~TSnmpAgent();
    TSnmpAgent(const TSnmpAgent&) = delete;
    TSnmpAgent& operator=(const TSnmpAgent&) = delete;

    uint16_t Port() const { return FPort; }
    void Stop();

private:
    bool StartOn(uint16_t port);

    TempDir FDir;
    uint16_t FPort = 0;
    TPeerProcess FProcess;
};

// A loopback UDP port nobody listens on at the moment (found by binding port 0).
uint16_t FreeUdpPort();

} // namespace quarn::test
