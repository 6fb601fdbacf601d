#pragma once
// The SET-4TM, PSCh-4TM and SEB-1TM meters' frame: the meter's address (one
// byte, or FCh and a 4-byte address most significant byte first), the
// request code and data, then the CRC-16/MODBUS of all of it, low byte
// first. Answers have the same layout. Every request the family sends is
// built here, and every answer is checked here before it is decoded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn {

// The request the driver sends next.
enum TSetState : uint8_t {
    ssTest = 0,        // the meter must answer a test first
    ssOpenSession = 1, // log on with the user password
    ssFix = 2,         // fix the current values
    ssPoll = 3,        // logged on: blocks are polled
    ssCorrectTime = 4, // set the meter's clock
};

using TSetFrame = std::vector<uint8_t>;

// How the meter is addressed: the ID system tag's value and the "extid" setting.
struct TSetAddress {
    uint32_t ID = 0;
    bool Extended = false;

    // Bytes before the request code: 1, or 5 with FCh and the 4-byte address.
    constexpr size_t Size() const { return Extended ? 5 : 1; }
};

constexpr uint8_t kSetExtendedMark = 0xFC;
constexpr size_t kSetPasswordSize = 6;

// Where the six password bytes stand in a log-on request (after the address
// and the request code), so traffic records can hide them.
constexpr size_t SetPasswordOffset(const TSetAddress& address) { return address.Size() + 1; }

// The first six bytes of the password in the ANSI code page, 00h after a
// shorter one.
std::array<uint8_t, kSetPasswordSize> SetPasswordBytes(const std::string& password);

// The frame of Body (request code and data) for Address, with its CRC.
TSetFrame SetFramed(const TSetAddress& address, std::span<const uint8_t> body);

// Code and data of the requests that belong to the link states.
std::vector<uint8_t> SetTestBody();
std::vector<uint8_t> SetOpenBody(const std::string& userPassword);
std::vector<uint8_t> SetFixBody();
// Second, minute and hour are plain numbers, sent as packed BCD.
std::vector<uint8_t> SetCorrectTimeBody(uint8_t second, uint8_t minute, uint8_t hour);

// What a polled block asks for.
struct TSetBlockRequest {
    uint8_t Cmd = 0;           // 05h, 06h, 08h, 09h or 0Ah
    uint8_t Param = 0;
    uint16_t SubParam = 0xFFFF; // FFFFh: none
    uint8_t Bytes = 0;          // 06h: bytes asked for
    uint16_t Address = 0;       // 06h: memory address
    uint8_t ArrNum = 1;         // 06h: profile array 1..3
    int DeviceType = 0;         // 0Ah: the mask depends on the model
};

// The mask byte of a 0Ah request.
uint8_t SetEnergyMask(uint8_t param, int deviceType);
// The memory number of a 06h request for profile array 1..3.
uint8_t SetProfileMemory(uint8_t arrNum);
// Code and data of a polled block's request; empty for a code the family
// does not poll.
std::vector<uint8_t> SetBlockBody(const TSetBlockRequest& request);

// How a received answer fared before its data is looked at.
enum class TSetAnswerFault : uint8_t {
    None,
    NoAnswer,     // nothing received
    BadCRC,       // no CRC closes
    TooShort,     // no room for the address and one data byte
    OtherAddress, // from a meter with another address
};

// A checked answer: the received address and the data between it and the CRC.
struct TSetAnswer {
    TSetAnswerFault Fault = TSetAnswerFault::NoAnswer;
    uint32_t Address = 0;
    std::vector<uint8_t> Data;

    bool Good() const { return Fault == TSetAnswerFault::None; }
    // A status answer is exactly one data byte; its low four bits are the
    // error code, 0 for success.
    bool IsStatus() const { return Data.size() == 1; }
    uint8_t ErrorCode() const { return IsStatus() ? static_cast<uint8_t>(Data[0] & 0x0F) : 0; }
};

// Checks Received against the expected address; ID 0 takes an answer from
// any address. DataSize is how many data bytes the request is answered with,
// when that is known: where zero bytes follow the CRC it tells a CRC ending
// in 00h from padding (a status answer of one data byte comes second).
// Without it only a status answer is looked for among those lengths.
TSetAnswer CheckSetAnswer(std::span<const uint8_t> received, const TSetAddress& expected,
                          std::optional<size_t> dataSize = std::nullopt);

// The reserve-channel probe: a right CRC, room for the address and the status
// byte, the address accepted and a status of success.
bool SetProbeAnswerGood(std::span<const uint8_t> received, const TSetAddress& expected);

// The meter's refusal, as logged.
std::string SetErrorText(uint8_t code);

} // namespace quarn
