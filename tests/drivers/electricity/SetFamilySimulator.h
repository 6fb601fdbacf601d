#pragma once
// A SET-family meter as its frames are described: a one-byte address, or
// FCh and a 4-byte address; a session opened by the log-on with the user
// password; data by request. Knobs make it misbehave the ways a line or a
// meter does. Thread-safe: a channel thread asks, the test sets knobs.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

class TSetFamilySimulator {
public:
    // ---- the meter ----
    void SetAddress(uint32_t address, bool extended);
    void SetPassword(const TBytes& sixBytes);
    // The data answered to a request body (code and data, after the address).
    void SetRegister(const TBytes& body, const TBytes& data);

    // ---- knobs ----
    void SetSilent(bool silent);
    // Every answer to requests of this code (00h test, 01h log-on, ...) is a status with Code.
    void SetStatusFor(uint8_t requestCode, uint8_t code);
    void ClearStatuses();
    void SetBadCRC(bool value);
    // Answers come from this address instead.
    void SetOtherAddress(std::optional<uint32_t> address);
    void DropSession(); // the next request finds the session closed

    // ---- what happened ----
    std::optional<TBytes> Answer(const TBytes& request);
    std::vector<TBytes> Requests() const; // bodies of the requests addressed to this meter
    bool SessionOpen() const;

private:
    TBytes Frame(const TBytes& body) const;

    mutable std::mutex FLock;
    uint32_t FAddress = 1;
    bool FExtended = false;
    TBytes FPassword{'4', '7', '1', '6', '3', '8'};
    std::map<TBytes, TBytes> FRegisters;
    bool FSession = false;
    bool FSilent = false;
    std::map<uint8_t, uint8_t> FStatuses;
    bool FBadCRC = false;
    std::optional<uint32_t> FOtherAddress;
    std::vector<TBytes> FRequests;
};

} // namespace quarn::test
