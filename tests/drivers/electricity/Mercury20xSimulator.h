#pragma once
// A Mercury 200-family meter for the tests, written from the protocol's
// frame description: it keeps an address, a clock, energy registers,
// tariff zones, holidays, display settings, limits, maxima, event buffers
// and a relay, answers read requests from them and changes them on write
// requests. Knobs make it misbehave (silence, bad CRC, another address, a
// wrong echo, a wrong length, FFh filler, short frames). Thread-safe, so
// that a pty or TCP peer thread may serve it while a test looks on.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

class TMercury20xSimulator {
public:
    enum TFault : uint8_t {
        sfNone,
        sfSilent,       // no answer at all
        sfBadCRC,       // the CRC's low byte flipped
        sfOtherAddress, // the answer comes from address + 1
        sfWrongEcho,    // the command echo is wrong
        sfWrongLength,  // one data byte too many
        sfShortFrame,   // a CRC-valid frame of 4 bytes (address and CRC only)
    };

    explicit TMercury20xSimulator(uint32_t address = 1);

    // The answer to one request; nothing when the meter stays silent (a
    // request for another address, a bad CRC, the silent knob).
    std::optional<TBytes> Answer(const TBytes& request);

    void SetFault(TFault fault);
    // Only for requests of this command (0: every command).
    void SetFaultCommand(uint8_t cmd);
    void SetFiller(int count);
    // Zero bytes after every answer (a line that pads).
    void SetTrailingZeros(int count);
    void SetAddress(uint32_t address);

    // The data bytes a read command answers (the sub-command where it takes one).
    void SetData(uint8_t cmd, const TBytes& data, uint8_t sub = 0);
    TBytes Data(uint8_t cmd, uint8_t sub = 0) const;
    // Every request that arrived, in order.
    std::vector<TBytes> Requests() const;
    size_t CountRequests(uint8_t cmd) const;
    void ClearRequests();

private:
    static bool TakesSub(uint8_t cmd);
    TBytes& Table(uint8_t cmd, uint8_t sub);
    void ApplyWrite(uint8_t cmd, const TBytes& data);

    mutable std::mutex FLock;
    uint32_t FAddress;
    TFault FFault = sfNone;
    uint8_t FFaultCommand = 0;
    int FFiller = 0;
    int FTrailingZeros = 0;
    std::map<std::pair<uint8_t, uint8_t>, TBytes> FData;
    std::vector<TBytes> FRequests;
};

// Frames built from the description: body and CRC-16/MODBUS, low byte first.
TBytes Merc200TestFrame(uint32_t address, uint8_t cmd, const TBytes& data);

} // namespace quarn::test
