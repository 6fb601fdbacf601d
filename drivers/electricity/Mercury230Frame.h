#pragma once
// The Mercury 230 frame: the meter's address, the payload and the
// CRC-16/MODBUS of both, low byte first. No length field: the answer's end
// is where the running CRC closes. Every request the driver sends is built
// here, with its CRC.
#include "drivers/electricity/MeterState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

using TMercuryState = TMeterState;

using TMercuryFrame = std::vector<uint8_t>;

// Where the six password bytes stand in the open request.
constexpr size_t kMercuryPasswordOffset = 3;
constexpr size_t kMercuryPasswordSize = 6;
// A status answer: the address and one status byte.
constexpr size_t kMercuryStatusPayload = 2;
// A profile record as the meter sends it, and its place in the memory.
constexpr size_t kMercuryProfileRecordSize = 15;
constexpr uint32_t kMercuryProfileRecordStep = 16;

// The six password bytes. Hex mode: each character (ANSI) minus 30h, so a
// digit gives its value; a short password is padded with 00h. Text mode:
// the ANSI bytes, at most six, padded with 00h.
std::array<uint8_t, kMercuryPasswordSize> MercuryPasswordBytes(const std::string& password, bool hex);

TMercuryFrame MercuryTestRequest(uint8_t id);
// Level byte = userLevel + 1.
TMercuryFrame MercuryOpenRequest(uint8_t id, uint8_t userLevel, const std::string& password, bool hex);
TMercuryFrame MercuryFixRequest(uint8_t id);
// Second, minute and hour are plain numbers, sent as packed BCD.
TMercuryFrame MercuryCorrectTimeRequest(uint8_t id, uint8_t second, uint8_t minute, uint8_t hour);
// On: 00h, off: 01h.
TMercuryFrame MercuryPowerRequest(uint8_t id, bool switchOn);
// Request codes 04h, 05h, 08h; the sub-parameter byte only when it is not FFFFh.
TMercuryFrame MercuryReadRequest(uint8_t id, uint8_t cmd, uint8_t param, uint16_t subParam);
// Memory 3 from Address (80h added above FFFFh), Bytes bytes.
TMercuryFrame MercuryProfileRequest(uint8_t id, uint32_t address, uint8_t bytes);

// The meter's refusal: the low four bits of a status byte, as logged.
std::string MercuryErrorText(uint8_t code);

} // namespace quarn
