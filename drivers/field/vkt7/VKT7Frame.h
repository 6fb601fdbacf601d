#pragma once
// The VKT-7 frame: an optional address prefix, then a Modbus-RTU-shaped PDU
// (device number, function, register, count[, byte count, data]) closed by
// a CRC-16/MODBUS over the PDU only. The prefix never enters the CRC.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn {

// What stands before every request (and, for vatExt, before every answer).
enum TVKTAddresType : uint8_t {
    vatSimple = 0, // nothing
    vatFFFF = 1,   // FF FF before requests only
    vatExt = 2,    // the extended device number, before requests and answers
};

constexpr uint8_t kVKT7Read = 0x03;
constexpr uint8_t kVKT7Write = 0x10;

// A whole request: prefix, PDU, CRC. Body follows the register count: for a
// write its byte count and data (the meter's session opening sends a byte
// count that is not the data's size), for a read nothing.
std::vector<uint8_t> BuildVKT7Request(TVKTAddresType addrType, uint8_t extId, uint8_t id, uint8_t function,
                                      uint16_t reg, uint16_t count, std::span<const uint8_t> body = {});

enum TVKT7AnswerFault {
    vafNone,
    vafCRC,       // no CRC-closed frame
    vafForeign,   // another device answered
    vafException, // function with bit 7 set
    vafFunction,  // not the function asked for
};

// An answer that passed the checks: Frame starts with the device number and
// ends before the CRC; everything a decoder reads lies inside it.
struct TVKT7Answer {
    TVKT7AnswerFault Fault = vafNone;
    std::span<const uint8_t> Frame;
    uint8_t Function() const { return Frame.size() > 1 ? Frame[1] : 0; }
    // Bytes 2-3, high byte first; 0 when the frame is shorter.
    uint16_t Register() const;
    // The data after the byte count of a read answer, as long as the byte
    // count says; false when the frame holds fewer bytes than that.
    bool ReadData(std::span<const uint8_t>& data) const;
};

// The answer checks in the order the meter's answers are judged: the
// prefix (vatExt) is dropped, the CRC-closed frame found, its address
// compared (vatExt accepts a match of either byte), then the function.
TVKT7Answer CheckVKT7Answer(std::span<const uint8_t> received, TVKTAddresType addrType, uint8_t id, uint8_t extId,
                            uint8_t function);

// The log text of a fault ("" for none and for exceptions, which are not logged).
std::string VKT7FaultText(TVKT7AnswerFault fault);

} // namespace quarn
