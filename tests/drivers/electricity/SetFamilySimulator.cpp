/*
 * Plays the meter's side of the line: it checks a request's CRC and address, logs its body, then
 * picks an answer from the knobs, the session state, the profile memory or the register table.
 * Answer does this in a fixed order, and Frame wraps the chosen body with address and CRC. The
 * setters change the same state under one mutex, so a test can alter behaviour between requests.
 * Apart from the 00h test and the 01h log-on, requests need an open session unless a knob decides
 * the answer first.
 */
#include "tests/drivers/electricity/SetFamilySimulator.h"

#include "tests/drivers/modbus/ReferenceFrames.h"

namespace quarn::test {

void TSetFamilySimulator::SetAddress(uint32_t address, bool extended)
{
    std::lock_guard guard(FLock);
    FAddress = address;
    FExtended = extended;
}

void TSetFamilySimulator::SetPassword(const TBytes& sixBytes)
{
    std::lock_guard guard(FLock);
    FPassword = sixBytes;
}

void TSetFamilySimulator::SetRegister(const TBytes& body, const TBytes& data)
{
    std::lock_guard guard(FLock);
    // Looked up last in Answer, so a body starting with 00h, 01h or 03h, or a five-byte 06h body,
    // never reaches this table.
    FRegisters[body] = data;
}

void TSetFamilySimulator::SetProfileMemory(uint8_t memory, TBytes image)
{
    std::lock_guard guard(FLock);
    FProfiles[memory] = std::move(image);
}

void TSetFamilySimulator::WriteProfileRow(uint8_t memory, uint32_t address, const TBytes& row)
{
    std::lock_guard guard(FLock);
    TBytes& image = FProfiles[memory];
    // The image only grows, and gaps fill with zeros: 8 bytes at address 16 in an empty image make
    // it 24 long.
    if (image.size() < address + row.size())
        image.resize(address + row.size());
    std::copy(row.begin(), row.end(), image.begin() + address);
}

void TSetFamilySimulator::SetProfileShortBy(size_t bytes)
{
    std::lock_guard guard(FLock);
    FProfileShortBy = bytes;
}

void TSetFamilySimulator::SetSilentFor(std::optional<uint8_t> requestCode)
{
    std::lock_guard guard(FLock);
    FSilentFor = requestCode;
}

void TSetFamilySimulator::SetSilent(bool silent)
{
    std::lock_guard guard(FLock);
    FSilent = silent;
}

void TSetFamilySimulator::SetStatusFor(uint8_t requestCode, uint8_t code)
{
    std::lock_guard guard(FLock);
    FStatuses[requestCode] = code;
}

void TSetFamilySimulator::ClearStatuses()
{
    std::lock_guard guard(FLock);
    FStatuses.clear();
}

void TSetFamilySimulator::SetBadCRC(bool value)
{
    std::lock_guard guard(FLock);
    FBadCRC = value;
}

void TSetFamilySimulator::SetZeroPadding(size_t bytes)
{
    std::lock_guard guard(FLock);
    FZeroPadding = bytes;
}

void TSetFamilySimulator::SetOtherAddress(std::optional<uint32_t> address)
{
    std::lock_guard guard(FLock);
    // Changes answers only; requests are still matched against FAddress.
    FOtherAddress = address;
}

void TSetFamilySimulator::DropSession()
{
    std::lock_guard guard(FLock);
    FSession = false;
}

std::vector<TBytes> TSetFamilySimulator::Requests() const
{
    std::lock_guard guard(FLock);
    return FRequests;
}

bool TSetFamilySimulator::SessionOpen() const
{
    std::lock_guard guard(FLock);
    return FSession;
}

// Takes no lock: Answer already holds FLock, which is not recursive.
TBytes TSetFamilySimulator::Frame(const TBytes& body) const
{
    const uint32_t address = FOtherAddress.value_or(FAddress);
    TBytes frame;
    if (FExtended) {
        frame = {0xFC, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                 static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    } else {
        frame = {static_cast<uint8_t>(address)};
    }
    frame.insert(frame.end(), body.begin(), body.end());
    frame = RTUFrame(frame);
    // Done before padding, so the flipped byte belongs to the CRC and not to the trailing zeros.
    if (FBadCRC)
        frame.back() ^= 0xFF;
    frame.insert(frame.end(), FZeroPadding, 0x00);
    return frame;
}

std::optional<TBytes> TSetFamilySimulator::Answer(const TBytes& request)
{
    std::lock_guard guard(FLock);
    const size_t addressSize = FExtended ? 5 : 1;
    // Room for the address, a code byte and two CRC bytes, 4 or 8 in all, so body[0] below exists.
    if (request.size() < addressSize + 3)
        return std::nullopt;
    const TBytes framed(request.begin(), request.end() - 2);
    if (RTUFrame(framed) != request)
        return std::nullopt; // a meter keeps silent on a bad CRC
    uint32_t address = request[0];
    if (FExtended) {
        if (request[0] != 0xFC)
            return std::nullopt;
        address = (uint32_t{request[1]} << 24) | (uint32_t{request[2]} << 16) | (uint32_t{request[3]} << 8) |
                  request[4];
    }
    // Address 0 is accepted whatever the meter's own address is.
    if (address != 0 && address != FAddress)
        return std::nullopt; // another meter's request
    const TBytes body(request.begin() + static_cast<long>(addressSize), request.end() - 2);
    // Logged before the silence and status knobs, so tests can count requests that got no answer.
    FRequests.push_back(body);
    const uint8_t code = body[0];
    if (FSilent || FSilentFor == code)
        return std::nullopt;
    // Comes before the log-on, so a forced status for 01h leaves the session unopened.
    if (const auto status = FStatuses.find(code); status != FStatuses.end())
        return Frame({status->second});
    switch (code) {
    case 0x00:
        return Frame({0x00});
    case 0x01:
        if (TBytes(body.begin() + 1, body.end()) != FPassword)
            return Frame({0x03}); // access level not sufficient
        FSession = true;
        return Frame({0x00});
    default:
        break;
    }
    if (!FSession)
        return Frame({0x05});
    if (code == 0x03)
        return Frame({0x00});
    if (code == 0x06 && body.size() == 5) {
        // Memory number, address high and low byte, byte count.
        const auto image = FProfiles.find(body[1]);
        if (image == FProfiles.end())
            return Frame({0x01});
        const size_t address = size_t{body[2]} << 8 | body[3];
        // Stops the unsigned subtraction from wrapping: 16 asked and 4 short gives 12, 20 short
        // gives 0.
        const size_t count = body[4] > FProfileShortBy ? body[4] - FProfileShortBy : 0;
        TBytes data(count, 0);
        // With a 290-byte image, 16 bytes from 0120h (288) give two stored bytes and 14 zeros.
        for (size_t i = 0; i < count && address + i < image->second.size(); ++i)
            data[i] = image->second[address + i];
        return Frame(data);
    }
    if (const auto data = FRegisters.find(body); data != FRegisters.end())
        return Frame(data->second);
    return Frame({0x01}); // no such command or parameter
}

} // namespace quarn::test
