/*
 * Turns a function code and its data into a request frame, and a received buffer back into
 * function and data. A request is laid out raw, stuffed with DLE, and then closed with a CRC taken
 * over the stuffed bytes. An answer goes the opposite way: the CRC is checked first, then the
 * bytes are unstuffed, and then the sender and function are read at fixed offsets. Both directions
 * must be told alike whether the link is point to point, since that moves the addresses and the
 * function code.
 */
#include "drivers/spbus/SpBusFrame.h"

#include "foundation/TextRoutines.h"

#include <algorithm>

namespace quarn {

namespace {

constexpr std::string_view kDataHead = "Quarn";

bool NeedsDLE(uint8_t byte)
{
    return byte == kSpBusSOH || byte == kSpBusSTX || byte == kSpBusETX || byte == kSpBusDLE || byte == kSpBusISI;
}

// Raw offsets whose bytes go unstuffed: the addresses and the function code.
bool RawExempt(size_t offset, bool pointToPoint)
{
    // An addressed frame starts SOH, ID, SelfID, ISI, function, hence 1, 2 and 4; a point-to-point
    // one starts SOH, ISI, function, hence 2.
    return pointToPoint ? offset == 2 : offset == 1 || offset == 2 || offset == 4;
}

// Stuffed positions whose bytes are taken as they are, DLE or not.
bool StuffedExempt(size_t position, bool pointToPoint)
{
    // The same fields after stuffing: DLE SOH ID SelfID DLE ISI function puts the function at 6,
    // and DLE SOH DLE ISI function puts it at 4. An address equal to DLE must not swallow the byte
    // after it.
    return pointToPoint ? position == 4 : position == 1 || position == 2 || position == 3 || position == 6;
}

} // namespace

uint16_t SpBusCRC(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 3)
        return 0xFFFF;
    uint16_t crc = 0;
    // Starts behind the leading DLE SOH, which the sum does not cover.
    for (size_t i = 2; i < bytes.size(); ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// With the CRC appended high byte first, the sum over the whole frame comes to 0.
bool SpBusCheckCRC(std::span<const uint8_t> frame) { return frame.size() >= 3 && SpBusCRC(frame) == 0; }

void SpBusStuff(std::span<const uint8_t> raw, bool pointToPoint, std::vector<uint8_t>& out)
{
    for (size_t i = 0; i < raw.size(); ++i) {
        if (!RawExempt(i, pointToPoint) && NeedsDLE(raw[i]))
            out.push_back(kSpBusDLE);
        out.push_back(raw[i]);
    }
}

bool SpBusUnstuff(std::span<const uint8_t> stuffed, bool pointToPoint, std::vector<uint8_t>& out)
{
    size_t i = 0;
    while (i < stuffed.size()) {
        if (stuffed[i] != kSpBusDLE || StuffedExempt(i, pointToPoint)) {
            out.push_back(stuffed[i++]);
            continue;
        }
        // A DLE at the very end has no byte to protect, so the input is cut short; out then holds
        // a partial result.
        if (i + 1 >= stuffed.size())
            return false;
        out.push_back(stuffed[i + 1]);
        i += 2;
    }
    return true;
}

TSpBusDataPart& TSpBusDataPart::Number(int32_t number) { return Text(IntToAnsiStr(number)); }

TSpBusDataPart& TSpBusDataPart::Text(std::string_view text)
{
    // Each field is led by its HT: Number(1).Number(61).EndGroup() gives HT "1" HT "61" FF, 6
    // bytes.
    FBytes.push_back(kSpBusHT);
    FBytes.insert(FBytes.end(), text.begin(), text.end());
    return *this;
}

TSpBusDataPart& TSpBusDataPart::EndGroup()
{
    FBytes.push_back(kSpBusFF);
    return *this;
}

std::vector<uint8_t> SpBusRequest(const TSpBusAddress& address, uint8_t function, std::span<const uint8_t> data)
{
    std::vector<uint8_t> raw;
    raw.reserve(data.size() + 16);
    raw.push_back(kSpBusSOH);
    if (address.PointToPoint()) {
        raw.push_back(kSpBusISI);
        raw.push_back(function);
    } else {
        raw.push_back(address.ID);
        raw.push_back(static_cast<uint8_t>(address.SelfID & 0xFF));
        raw.push_back(kSpBusISI);
        raw.push_back(function);
        raw.insert(raw.end(), kDataHead.begin(), kDataHead.end());
    }
    raw.push_back(kSpBusSTX);
    raw.insert(raw.end(), data.begin(), data.end());
    raw.push_back(kSpBusETX);
    if (raw.size() > kSpBusBufferSize)
        return {};

    std::vector<uint8_t> frame;
    frame.reserve(raw.size() * 2 + 2);
    SpBusStuff(raw, address.PointToPoint(), frame);
    const uint16_t crc = SpBusCRC(frame);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    // Checked again because stuffing can nearly double the length; an empty result means that
    // there is nothing to send.
    if (frame.size() > kSpBusBufferSize)
        return {};
    return frame;
}

TSpBusAnswer AcceptSpBusAnswer(std::span<const uint8_t> received, const TSpBusAddress& address)
{
    TSpBusAnswer answer;
    if (received.empty())
        return answer;
    // Leading FFh bytes are skipped as line filler. A buffer of nothing else leaves an empty
    // frame, which fails the CRC check.
    const auto first = std::find_if(received.begin(), received.end(), [](uint8_t byte) { return byte != 0xFF; });
    const std::span<const uint8_t> frame = received.subspan(static_cast<size_t>(first - received.begin()));
    if (!SpBusCheckCRC(frame)) {
        answer.Result = sarCRC;
        return answer;
    }
    const bool pointToPoint = address.PointToPoint();
    std::vector<uint8_t> plain;
    plain.reserve(frame.size());
    if (!SpBusUnstuff(frame.first(frame.size() - 2), pointToPoint, plain)) {
        answer.Result = sarUnrecognised;
        return answer;
    }
    size_t functionAt = 2;
    if (!pointToPoint) {
        if (plain.size() < 3) {
            answer.Result = sarUnrecognised;
            return answer;
        }
        // The sender stands where a request carries SelfID, as the two addresses change places in
        // an answer.
        answer.Sender = plain[2];
        if (answer.Sender != address.ID) {
            answer.Result = sarOtherDevice;
            return answer;
        }
        functionAt = 4;
    }
    if (plain.size() <= functionAt) {
        answer.Result = sarUnrecognised;
        return answer;
    }
    answer.Function = plain[functionAt];
    // Data is whatever follows the function code, unstuffed but with its control bytes still in
    // place, and may be empty.
    answer.Data.assign(plain.begin() + static_cast<std::ptrdiff_t>(functionAt) + 1, plain.end());
    answer.Result = sarGood;
    return answer;
}

} // namespace quarn
