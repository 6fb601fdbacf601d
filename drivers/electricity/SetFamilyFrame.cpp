/*
 * Builds the byte sequences sent to the SET family's meters and checks what comes back. The body
 * functions return a request code with its data, and SetFramed puts the address in front and the
 * CRC behind. In the other direction CheckSetAnswer finds where the frame ends, drops the CRC,
 * compares the address and copies out the data, which is decoded elsewhere. SetProbeAnswerGood is
 * a shorter check that gives only yes or no. No function keeps state between calls.
 */
#include "drivers/electricity/SetFamilyFrame.h"

#include "drivers/electricity/MeterFrameEnd.h"
#include "drivers/modbus/ModbusCRC.h"
#include "drivers/electricity/SetFamilyModels.h"
#include "foundation/ByteRoutines.h"
#include "platform/TextEncoding.h"

namespace quarn {

namespace {

uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value); }

void PutAddress(std::vector<uint8_t>& frame, const TSetAddress& address)
{
    // The short form sends only the low byte, so the ID has to be within 0..255: 300 (012Ch) would
    // go out as 2Ch.
    if (!address.Extended) {
        frame.push_back(static_cast<uint8_t>(address.ID));
        return;
    }
    frame.push_back(kSetExtendedMark);
    // Shifts of 24, 16, 8 and 0 put the most significant byte first: ID 01020304h becomes FC 01 02
    // 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<uint8_t>(address.ID >> shift));
}

// The received address: byte 0, or bytes 1..4 after FCh. Frame holds at
// least Address.Size() bytes.
uint32_t ReadAddress(std::span<const uint8_t> frame, const TSetAddress& expected)
{
    if (!expected.Extended)
        return frame[0];
    return (uint32_t{frame[1]} << 24) | (uint32_t{frame[2]} << 16) | (uint32_t{frame[3]} << 8) | frame[4];
}

bool AddressAccepted(uint32_t received, const TSetAddress& expected)
{
    return expected.ID == 0 || received == expected.ID;
}

} // namespace

std::array<uint8_t, kSetPasswordSize> SetPasswordBytes(const std::string& password)
{
    std::array<uint8_t, kSetPasswordSize> bytes{};
    // Converted before the cut to six, so the limit counts ANSI bytes and not UTF-8 ones, where a
    // Cyrillic letter takes two.
    const std::string ansi = Utf8ToAnsi(password);
    for (size_t i = 0; i < bytes.size() && i < ansi.size(); ++i)
        bytes[i] = static_cast<uint8_t>(ansi[i]);
    return bytes;
}

TSetFrame SetFramed(const TSetAddress& address, std::span<const uint8_t> body)
{
    TSetFrame frame;
    frame.reserve(address.Size() + body.size() + 2);
    PutAddress(frame, address);
    frame.insert(frame.end(), body.begin(), body.end());
    // The length is taken before the two CRC bytes are added, because the CRC must not cover its
    // own place. A short address with a one-byte body gives length 2 and a frame of 4 bytes.
    const size_t length = frame.size();
    frame.resize(length + 2);
    AppendCRC16(frame, length);
    return frame;
}

std::vector<uint8_t> SetTestBody() { return {0x00}; }

std::vector<uint8_t> SetOpenBody(const std::string& userPassword)
{
    std::vector<uint8_t> body{0x01};
    for (uint8_t byte : SetPasswordBytes(userPassword))
        body.push_back(byte);
    return body;
}

std::vector<uint8_t> SetFixBody() { return {0x03, 0x08}; }

std::vector<uint8_t> SetCorrectTimeBody(uint8_t second, uint8_t minute, uint8_t hour)
{
    // 14:05:30 goes out as 03 0D 30 05 14, seconds first.
    return {0x03, 0x0D, ByteToBCD(second), ByteToBCD(minute), ByteToBCD(hour)};
}

// The mask has to agree with SetEnergyAnswerLength: each set bit stands for one four-byte counter,
// so 01h is answered with 4 bytes, 0Fh with 16 and FFh with 32.
uint8_t SetEnergyMask(uint8_t param, int deviceType)
{
    if (param == 0x0A || param == 0x0B)
        return 0x01;
    // These three answer 32 data bytes: all of their energies at once.
    if (deviceType == dtSet4TM03 || deviceType == dtSet4TM02M || deviceType == dtSet4TM03M)
        return 0xFF;
    return 0x0F;
}

// Array 1 has no case of its own; it shares 03h with any number other than 2 and 3.
uint8_t SetProfileMemory(uint8_t arrNum)
{
    switch (arrNum) {
    case 2:
        return 0x08;
    case 3:
        return 0x09;
    default:
        return 0x03;
    }
}

// How SubParam is sent depends on the code: 05h and 09h take its low byte, 0Ah both bytes with the
// high one first, and 06h ignores it. For 06h, array 2, address 1230h and 40h bytes give 06 08 12
// 30 40.
std::vector<uint8_t> SetBlockBody(const TSetBlockRequest& request)
{
    const uint16_t sub = request.SubParam;
    switch (request.Cmd) {
    case 0x05:
        return {0x05, Low(sub), request.Param};
    case 0x06:
        return {0x06, SetProfileMemory(request.ArrNum), High(request.Address), Low(request.Address),
                request.Bytes};
    case 0x08: {
        std::vector<uint8_t> body{0x08, request.Param};
        // 1Bh sends both bytes of SubParam whatever the value. The other parameters send the low
        // byte, or nothing for FFFFh: parameter 11h with 0050h gives 08 11 50.
        if (request.Param == 0x1B) {
            body.push_back(High(sub));
            body.push_back(Low(sub));
        } else if (sub != 0xFFFF) {
            body.push_back(Low(sub));
        }
        return body;
    }
    case 0x09:
        return {0x09, request.Param, Low(sub)};
    case 0x0A:
        return {0x0A, High(sub), Low(sub), request.Param, SetEnergyMask(request.Param, request.DeviceType), 0x00};
    default:
        return {};
    }
}

TSetAnswer CheckSetAnswer(std::span<const uint8_t> received, const TSetAddress& expected,
                          std::optional<size_t> dataSize)
{
    TSetAnswer answer;
    if (received.empty())
        return answer; // NoAnswer
    // Frame lengths here leave out the CRC: a status answer is 2 bytes with a short address and 6
    // with an extended one. With 16 data bytes expected and a short address, the candidates are 17
    // and then 2.
    const size_t status = expected.Size() + 1;
    const size_t frameLength = dataSize ? MeterFrameLength(received, {expected.Size() + *dataSize, status})
                                        : MeterFrameLength(received, {status});
    if (frameLength == 0) {
        answer.Fault = TSetAnswerFault::BadCRC;
        return answer;
    }
    // The length found includes the two CRC bytes; taking them off also cuts away whatever follows
    // the frame in the buffer.
    const size_t payload = frameLength - 2;
    // Every answer carries at least one data byte after the address; a
    // shorter frame is never read past its end.
    if (payload < expected.Size() + 1) {
        answer.Fault = TSetAnswerFault::TooShort;
        return answer;
    }
    const std::span<const uint8_t> frame = received.first(payload);
    answer.Address = ReadAddress(frame, expected);
    // Address is already filled in when this fails, so the caller can see who answered, while Data
    // stays empty.
    if (!AddressAccepted(answer.Address, expected)) {
        answer.Fault = TSetAnswerFault::OtherAddress;
        return answer;
    }
    const auto data = frame.subspan(expected.Size());
    answer.Data.assign(data.begin(), data.end());
    answer.Fault = TSetAnswerFault::None;
    return answer;
}

// The smallest accepted size is 4 bytes with a short address and 8 with an extended one, which
// keeps the address and status reads inside the buffer.
bool SetProbeAnswerGood(std::span<const uint8_t> received, const TSetAddress& expected)
{
    // The length first: the address, the status byte and the CRC.
    if (received.size() < expected.Size() + 1 + 2 || !CheckCRC16(received))
        return false;
    if (!AddressAccepted(ReadAddress(received, expected), expected))
        return false;
    // Only the low four bits decide: 30h passes, 05h does not.
    return (received[expected.Size()] & 0x0F) == 0;
}

// Code 0 means success but has no case here and would read as an unknown error, so call this for
// nonzero codes only.
std::string SetErrorText(uint8_t code)
{
    switch (code) {
    case 1:
        return "Недопустимая команда или параметр";
    case 2:
        return "Внутренняя ошибка счетчика";
    case 3:
        return "Не достаточен уровень доступа";
    case 4:
        return "Часы уже корректировались";
    case 5:
        return "Не открыт канал связи";
    case 6:
        return "Повторить запрос";
    case 7:
        return "Не готов результат измерения";
    case 8:
        return "Счетчик занят аналогичным процессом";
    default:
        return "Неизвестная ошибка, код: " + std::to_string(code);
    }
}

} // namespace quarn
