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

    // The profile memory read with 06h (memory 03h, 08h or 09h for arrays
    // 1..3); bytes past the image read as zero.
    void SetProfileMemory(uint8_t memory, TBytes image);
    void WriteProfileRow(uint8_t memory, uint32_t address, const TBytes& row);

    // ---- knobs ----
    // Answers to 06h carry this many bytes fewer than asked.
    void SetProfileShortBy(size_t bytes);
    // Requests of this code get no answer (a line lost mid-read).
    void SetSilentFor(std::optional<uint8_t> requestCode);
    void SetSilent(bool silent);
    // Every answer to requests of this code (00h test, 01h log-on, ...) is a status with Code.
    void SetStatusFor(uint8_t requestCode, uint8_t code);
    void ClearStatuses();
    void SetBadCRC(bool value);
    // Every answer is followed by this many zero bytes (a line that pads).
    void SetZeroPadding(size_t bytes);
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
    size_t FZeroPadding = 0;
    std::optional<uint32_t> FOtherAddress;
    std::vector<TBytes> FRequests;
    std::map<uint8_t, TBytes> FProfiles;
    size_t FProfileShortBy = 0;
    std::optional<uint8_t> FSilentFor;
};

} // namespace quarn::test
