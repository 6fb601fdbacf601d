/*
 * Names the fields and values of the OPC quality word. Mask a word first and then compare for
 * equality, since values share bits: testing good (0xC0) for the uncertain bit (0x40) would also
 * succeed.
 */
#pragma once
// OPC quality words and result codes, as the OPC interfaces define them.
#include "platform/opc/OpcErrors.h"

#include <cstdint>

namespace quarn {

// Quality: bits 7-6 status, 5-2 substatus, 1-0 limit.
constexpr uint16_t OPC_QUALITY_MASK = 0xC0;
constexpr uint16_t OPC_STATUS_MASK = 0xFC;
constexpr uint16_t OPC_LIMIT_MASK = 0x03;

constexpr uint16_t OPC_QUALITY_BAD = 0x00;
constexpr uint16_t OPC_QUALITY_UNCERTAIN = 0x40;
constexpr uint16_t OPC_QUALITY_GOOD = 0xC0;

constexpr uint16_t OPC_QUALITY_CONFIG_ERROR = 0x04;
constexpr uint16_t OPC_QUALITY_NOT_CONNECTED = 0x08;
constexpr uint16_t OPC_QUALITY_DEVICE_FAILURE = 0x0C;
constexpr uint16_t OPC_QUALITY_SENSOR_FAILURE = 0x10;
constexpr uint16_t OPC_QUALITY_LAST_KNOWN = 0x14;
constexpr uint16_t OPC_QUALITY_COMM_FAILURE = 0x18;
constexpr uint16_t OPC_QUALITY_OUT_OF_SERVICE = 0x1C;

// Substatus constants include their status bits, so they are compared under OPC_STATUS_MASK: 0x45
// & 0xFC gives 0x44, last usable, and 0x45 & 0x03 gives the low limit.
constexpr uint16_t OPC_QUALITY_LAST_USABLE = 0x44;
constexpr uint16_t OPC_QUALITY_SENSOR_CAL = 0x50;
constexpr uint16_t OPC_QUALITY_EGU_EXCEEDED = 0x54;
constexpr uint16_t OPC_QUALITY_SUB_NORMAL = 0x58;

constexpr uint16_t OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;

constexpr uint16_t OPC_LIMIT_OK = 0x00;
constexpr uint16_t OPC_LIMIT_LOW = 0x01;
constexpr uint16_t OPC_LIMIT_HIGH = 0x02;
constexpr uint16_t OPC_LIMIT_CONST = 0x03;

} // namespace quarn
