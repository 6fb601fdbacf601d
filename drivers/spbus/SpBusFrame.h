#pragma once
// The SPBus link layer: request frames, byte stuffing, the CRC, and the
// acceptance of an answer up to its function code and data part.
//
// A frame starts DLE SOH. In the addressed form it carries the instrument's
// number (DAD) and ours (SAD) and the five-character head "Quarn"; in the
// point-to-point form (our number -1) it carries neither. Control bytes in
// the frame are preceded by DLE, except the address and function bytes,
// which stand at fixed places and go as they are. The CRC (XMODEM) covers
// the stuffed frame after DLE SOH and goes unstuffed, high byte first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr uint8_t kSpBusSOH = 0x01;
inline constexpr uint8_t kSpBusSTX = 0x02;
inline constexpr uint8_t kSpBusETX = 0x03;
inline constexpr uint8_t kSpBusHT = 0x09;
inline constexpr uint8_t kSpBusFF = 0x0C;
inline constexpr uint8_t kSpBusDLE = 0x10;
inline constexpr uint8_t kSpBusISI = 0x1F;

// Function codes.
inline constexpr uint8_t kSpBusReadParams = 0x1D;   // plain parameters
inline constexpr uint8_t kSpBusReadArray = 0x0C;    // array elements
inline constexpr uint8_t kSpBusWriteParam = 0x03;   // request: write one parameter; answer: values
inline constexpr uint8_t kSpBusWriteElement = 0x14; // request: write one element; answer: elements
inline constexpr uint8_t kSpBusValues = 0x03;
inline constexpr uint8_t kSpBusElements = 0x14;
inline constexpr uint8_t kSpBusAcknowledge = 0x7F;

// Both request buffers of a device hold this much; no request may outgrow it.
inline constexpr size_t kSpBusBufferSize = 32768;
// Longest number or value text taken from an answer; longer ones are cut.
inline constexpr size_t kSpBusMaxFieldLength = 100;

// The addressing of a frame; PointToPoint when our own number is -1.
struct TSpBusAddress {
    uint8_t ID = 0;     // the instrument (DAD)
    int32_t SelfID = 0; // ours (SAD); -1 selects the point-to-point form
    bool PointToPoint() const { return SelfID == -1; }
};

// CRC-16/XMODEM of Bytes from offset 2 on; FFFFh for fewer than 3 bytes.
uint16_t SpBusCRC(std::span<const uint8_t> bytes);
// The CRC over the whole received frame, its own two bytes included, is 0.
bool SpBusCheckCRC(std::span<const uint8_t> frame);
// Appends the stuffed form of Raw to Out.
void SpBusStuff(std::span<const uint8_t> raw, bool pointToPoint, std::vector<uint8_t>& out);
// Appends Stuffed without its stuffing to Out. A DLE that ends the input is
// reported by returning false (Out then holds what came before it).
bool SpBusUnstuff(std::span<const uint8_t> stuffed, bool pointToPoint, std::vector<uint8_t>& out);

// The data part of a request, built field by field.
class TSpBusDataPart {
public:
    // HT and the decimal text of Number.
    TSpBusDataPart& Number(int32_t number);
    // HT and the bytes of Text as they are (already in the ANSI code page).
    TSpBusDataPart& Text(std::string_view text);
    // FF: the end of a group.
    TSpBusDataPart& EndGroup();
    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    size_t Size() const { return FBytes.size(); }

private:
    std::vector<uint8_t> FBytes;
};

// The sent frame: raw frame stuffed, CRC appended. Empty when it would not
// fit kSpBusBufferSize.
std::vector<uint8_t> SpBusRequest(const TSpBusAddress& address, uint8_t function, std::span<const uint8_t> data);

enum TSpBusAnswerResult : uint8_t {
    sarGood,         // CRC and address passed; Function and Data are set
    sarTimeout,      // nothing came
    sarCRC,          // CRC mismatch, or fewer than 3 bytes
    sarOtherDevice,  // addressed form: the answer's SAD is not our instrument's number
    sarUnrecognised, // CRC-valid but too short for its SAD or function, or ending in a lone DLE
};

struct TSpBusAnswer {
    TSpBusAnswerResult Result = sarTimeout;
    uint8_t Function = 0;
    uint8_t Sender = 0;         // the answer's SAD (addressed form)
    std::vector<uint8_t> Data; // every unstuffed byte after the function code
};

// Leading FFh bytes dropped, CRC checked, unstuffed, sender and function taken.
TSpBusAnswer AcceptSpBusAnswer(std::span<const uint8_t> received, const TSpBusAddress& address);

} // namespace quarn
