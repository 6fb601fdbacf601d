#pragma once
// The frame layer of the WAKE serial link: CRC-8, byte stuffing, requests
// and the checks of an answer in their fixed order. Pure functions on bytes,
// so that the device, the tests and the fuzz target share them.
//
// Frame before stuffing:
//   0    FEND C0h
//   1    address, bit 7 set in requests
//   2    command
//   3    N, the number of data bytes
//   4..  data
//   N+4  CRC-8 over bytes 0 .. N+3 with bit 7 of the address cleared
// On the wire every byte after the opening C0h is escaped: C0h as DBh DCh,
// DBh as DBh DDh.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn {

constexpr uint8_t kWakeFend = 0xC0;
constexpr uint8_t kWakeFesc = 0xDB;
constexpr uint8_t kWakeTfend = 0xDC;
constexpr uint8_t kWakeTfesc = 0xDD;
constexpr size_t kWakeOverhead = 5; // FEND, address, command, N, CRC
constexpr size_t kWakeMaxData = 255;

constexpr uint8_t kWakeCmdEcho = 2;
constexpr uint8_t kWakeCmdInfo = 3;
constexpr uint8_t kWakeCmdWord = 5;

// Dallas/Maxim CRC-8 (reflected polynomial 8Ch) from Initial, no final xor.
uint8_t WakeCRC8(std::span<const uint8_t> bytes, uint8_t initial = 0xDE);

// A whole unstuffed request for Address (bit 7 set on the wire). Data longer
// than a frame can count gives nothing.
std::optional<std::vector<uint8_t>> WakeRequest(uint8_t address, uint8_t cmd, std::span<const uint8_t> data);

// The data of the echo request: the product name and one zero byte.
std::vector<uint8_t> WakeEchoData();

// Escapes every byte after the opening FEND.
std::vector<uint8_t> WakeStuff(std::span<const uint8_t> frame);

// Drops bytes before the first FEND and undoes the escapes; nothing when
// there is no FEND or an escape is broken or cut off.
std::optional<std::vector<uint8_t>> WakeDestuff(std::span<const uint8_t> received);

enum TWakeCheck : uint8_t {
    wcOk,
    wcStuffing,
    wcCRC,
    wcAddress,
    wcCommand,
    wcLength,
};

// The checks of an answer, in order: stuffing, CRC, address (bit 7 ignored),
// command, and N + 5 against the destuffed length. Frame receives the
// destuffed answer when the stuffing is sound.
TWakeCheck WakeCheckAnswer(std::span<const uint8_t> received, uint8_t address, uint8_t cmd,
                           std::vector<uint8_t>& frame);
// The device log text of a failed check.
std::string WakeCheckText(TWakeCheck check);

// The data bytes of a checked frame.
std::span<const uint8_t> WakeData(std::span<const uint8_t> frame);

} // namespace quarn
