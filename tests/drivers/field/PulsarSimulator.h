#pragma once
// A counter of the Pulsar protocol for the tests, written from the frame
// description: an 8-digit serial number, a clock, channel values (8-byte
// doubles for the pulse counter, 4-byte entries for the heat meters) and
// parameters. Knobs make it misbehave. Thread-safe, so that a pty or TCP
// peer thread may serve it while a test looks on.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

class TPulsarSimulator {
public:
    enum TFault : uint8_t {
        pfNone,
        pfSilent,
        pfBadCRC,        // the last CRC byte flipped
        pfWrongLength,   // the length byte one too large, CRC right
        pfOtherAddress,  // answers as serial + 1
        pfOldPacketId,   // the packet id one lower
        pfShortParam,    // a parameter reply one byte short (length 17)
        pfCutEntry,      // a value reply whose last entry is cut after half its bytes
    };

    // EntryWidth: 8 for doubles, 4 for the heat meters' entries.
    TPulsarSimulator(uint32_t serial, int entryWidth);

    std::optional<TBytes> Answer(const TBytes& request);

    void SetFault(TFault fault);
    // Every request of this command gets an error reply with Code.
    void SetError(uint8_t cmd, uint8_t code);
    void SetDouble(int channel, double value);
    void SetSingle(int channel, float value);
    void SetUInt32(int channel, uint32_t value);
    // Six bytes: years since 2000, month, day, hour, minute, second.
    void SetClock(const TBytes& clock);
    TBytes Clock() const;
    // A clock write is acknowledged with 1 (accepted) or this byte.
    void SetClockAck(uint8_t ack);
    // The 8 data bytes of parameter Number.
    void SetParam(uint8_t number, const TBytes& data);

    std::vector<TBytes> Requests() const;
    size_t CountRequests(uint8_t cmd) const;

private:
    TBytes Reply(uint8_t cmd, const TBytes& data, const TBytes& packetId, uint32_t serial) const;

    mutable std::mutex FLock;
    uint32_t FSerial;
    int FEntryWidth;
    TFault FFault = pfNone;
    std::map<uint8_t, uint8_t> FErrors;
    std::map<int, TBytes> FEntries;
    TBytes FClock{26, 12, 15, 10, 20, 30};
    uint8_t FClockAck = 1;
    std::map<uint8_t, TBytes> FParams;
    std::vector<TBytes> FRequests;
};

// The BCD address bytes of a serial number, as the counter expects them.
TBytes PulsarTestAddress(uint32_t serial);

} // namespace quarn::test
