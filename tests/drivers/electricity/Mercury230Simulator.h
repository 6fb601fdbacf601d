#pragma once
// A Mercury 230 meter as its frames are described: address, one password
// per access level, a session opened by the log-on, data registers by
// request, and the average-power profile kept in memory 3 as records of 15
// bytes at steps of 16. Knobs make it misbehave the ways a line or a meter
// does. Thread-safe: a channel thread asks, the test sets knobs.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

// A profile record as the meter keeps it.
struct TProfileRecord {
    uint8_t Status = 0;
    int Year = 2023, Month = 1, Day = 1, Hour = 0, Minute = 0; // the period's end
    uint8_t Ti = 30;
    uint16_t Counts[4] = {0, 0, 0, 0}; // A+, A-, R+, R-
    bool Garbled = false;              // the date bytes hold no date
};

class TMercury230Simulator {
public:
    TMercury230Simulator();

    // ---- the meter ----
    void SetAddress(uint8_t address);
    // Six password bytes per level (1 user, 2 administrator).
    void SetPassword(int level, const TBytes& bytes);
    // The data answered to a read request (code, parameter[, sub-parameter]).
    void SetRegister(const TBytes& request, const TBytes& data);
    void RemoveRegister(const TBytes& request);
    // Memory 3: record Index at address 16 × Index.
    void SetRecord(uint32_t index, const TProfileRecord& record);

    // ---- knobs ----
    void SetSilent(bool silent);
    // Requests equal to Request get no answer (the meter falls silent there).
    void SetSilentOn(const TBytes& request);
    // Every answer to requests of this code (00h test, 01h open, ...) is a status with Code.
    void SetStatusFor(uint8_t requestCode, uint8_t code);
    void ClearStatuses();
    void SetBadCRC(bool value);
    void SetOtherAddress(std::optional<uint8_t> address);
    // Data answers one byte short (-1) or long (+1).
    void SetLengthDelta(int delta);
    void SetGarbage(const TBytes& bytes);
    void SetNoise(bool value);        // FFh bytes instead of an answer
    void SetHugeAnswer(size_t size);  // data answers padded to a CRC-valid frame of this size (0: off)
    void DropSession();               // the next request finds the session closed
    // Called with every request before it is answered (on the asking thread).
    void SetOnRequest(std::function<void(const TBytes&)> watcher);

    // ---- what happened ----
    std::optional<TBytes> Answer(const TBytes& request);
    std::vector<TBytes> Requests() const;
    bool SessionOpen() const;
    int SessionLevel() const;

private:
    TBytes Frame(TBytes body) const;
    TBytes Status(uint8_t code) const;
    TBytes Data(TBytes data) const;
    TBytes ProfileBytes(uint32_t address, uint8_t count) const;

    mutable std::mutex FLock;
    uint8_t FAddress = 1;
    TBytes FPasswords[2];
    std::map<TBytes, TBytes> FRegisters;
    std::map<uint32_t, TProfileRecord> FRecords;
    bool FSession = false;
    int FLevel = 0;
    bool FSilent = false;
    TBytes FSilentOn;
    std::map<uint8_t, uint8_t> FStatusFor;
    bool FBadCRC = false;
    std::optional<uint8_t> FOtherAddress;
    int FLengthDelta = 0;
    TBytes FGarbage;
    bool FNoise = false;
    size_t FHugeAnswer = 0;
    std::vector<TBytes> FRequests;
    std::function<void(const TBytes&)> FOnRequest;
};

} // namespace quarn::test
