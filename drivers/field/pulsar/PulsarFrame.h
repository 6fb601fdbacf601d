#pragma once
// The frame layer of the Pulsar counters: the BCD serial address, requests,
// the checks of a reply in their fixed order, error replies, and the
// decoding of value entries and of the clock. Pure functions on bytes, so
// that the device, the tests and the fuzz target share them.
//
// Frame (requests and replies alike, numbers low byte first):
//   0  4  address: the serial number as 8 BCD digits, most significant first
//   4  1  command; 0 in a reply marks an error reply
//   5  1  length of the whole frame, header and CRC included
//   6  n  data
//   6+n 2 packet id
//   8+n 2 CRC-16/MODBUS of everything before it
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn {

constexpr size_t kPulsarHeaderSize = 6;
constexpr size_t kPulsarTrailerSize = 4; // packet id and CRC
constexpr size_t kPulsarMinReply = 11;
constexpr size_t kPulsarBufferSize = 200;
constexpr uint32_t kPulsarMaxSerial = 99'999'999;

using TPulsarAddress = std::array<uint8_t, 4>;

// The address bytes of a serial number; nothing for a number of more than
// 8 digits, which addresses no meter.
std::optional<TPulsarAddress> PulsarAddress(uint64_t serial);

// A whole request: address, command, length, data, packet id, CRC.
std::vector<uint8_t> PulsarRequest(const TPulsarAddress& address, uint8_t cmd, std::span<const uint8_t> data,
                                   uint16_t packetId);

enum TPulsarCheck : uint8_t {
    pcOk,
    pcBadCRC,
    pcShort,
    pcLength,
    pcAddress,
    pcPacketId,
};

// The checks of a reply, in order: the CRC closes a frame, the frame is long
// enough, the length byte counts the bytes received, the address and the
// packet id are those of the request.
TPulsarCheck PulsarCheckReply(std::span<const uint8_t> received, const TPulsarAddress& address, uint16_t packetId);
// The log text of a failed check (Received: the bytes received).
std::string PulsarCheckText(TPulsarCheck check, std::span<const uint8_t> received);
// The text of an error reply's code.
std::string PulsarErrorText(uint8_t code);

// The packet id of a frame at least kPulsarTrailerSize long.
uint16_t PulsarPacketId(std::span<const uint8_t> frame);
// The length byte of a frame (0 for a frame shorter than the header).
uint8_t PulsarLength(std::span<const uint8_t> frame);

// The entry at Position of a value reply, when the reply holds it whole:
// 8-byte IEEE doubles, or 4-byte entries as single or as unsigned number.
std::optional<double> PulsarDoubleEntry(std::span<const uint8_t> frame, size_t position);
std::optional<float> PulsarSingleEntry(std::span<const uint8_t> frame, size_t position);
std::optional<uint32_t> PulsarUInt32Entry(std::span<const uint8_t> frame, size_t position);

// The six clock bytes in wire order: years since 2000, month, day, hour,
// minute, second.
struct TPulsarClock {
    uint8_t Year = 0;
    uint8_t Month = 0;
    uint8_t Day = 0;
    uint8_t Hour = 0;
    uint8_t Minute = 0;
    uint8_t Second = 0;

    std::array<uint8_t, 6> Bytes() const { return {Year, Month, Day, Hour, Minute, Second}; }
    static TPulsarClock FromBytes(std::span<const uint8_t> six);
    // A date and time of the calendar (every field in its range).
    bool Valid() const;
    // Field 0 .. 5 in wire order; false for another index.
    bool SetField(int index, uint8_t value);
    uint8_t Field(int index) const;
};

// A clock field as written by a client: the year in full (2000 .. 2255),
// the others as they are. False when the value is out of its field's range.
bool PulsarClockFieldFromValue(int index, int64_t value, uint8_t& field);

} // namespace quarn
