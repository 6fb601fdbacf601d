/*
 * Plays the meter's side of the line: Answer takes a whole request frame, records it and returns a
 * reply frame, or nothing for silence. The silence, noise and forced-status knobs are looked at
 * first, then the log-on state, then the stored registers and profile records. Replies are built
 * by Status or Data and closed by Frame, where the remaining knobs spoil length, address or CRC.
 * Test and channel threads share this state, so the public calls lock it, while the private
 * builders count on the lock being held already.
 */
#include "tests/drivers/electricity/Mercury230Simulator.h"

#include "tests/drivers/modbus/ReferenceFrames.h"

namespace quarn::test {

namespace {

// Packs two decimal digits into one byte, for example 59 into 59h. Values must lie in 0..99.
uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// Accepts a frame whose last two bytes are the CRC of the rest, low byte first. The minimum of 4
// bytes (address, code, CRC) is what lets Answer read the code without a check of its own.
bool CrcHolds(const TBytes& frame)
{
    if (frame.size() < 4)
        return false;
    const TBytes body(frame.begin(), frame.end() - 2);
    const uint16_t crc = ReferenceCRC16(body);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

} // namespace

TMercury230Simulator::TMercury230Simulator()
{
    FPasswords[0] = {1, 1, 1, 1, 1, 1};
    FPasswords[1] = {2, 2, 2, 2, 2, 2};
}

void TMercury230Simulator::SetAddress(uint8_t address)
{
    std::lock_guard guard(FLock);
    FAddress = address;
}

void TMercury230Simulator::SetPassword(int level, const TBytes& bytes)
{
    std::lock_guard guard(FLock);
    // Any level other than 2 sets the user password.
    FPasswords[level == 2 ? 1 : 0] = bytes;
}

void TMercury230Simulator::SetRegister(const TBytes& request, const TBytes& data)
{
    std::lock_guard guard(FLock);
    FRegisters[request] = data;
}

void TMercury230Simulator::RemoveRegister(const TBytes& request)
{
    std::lock_guard guard(FLock);
    FRegisters.erase(request);
}

void TMercury230Simulator::SetRecord(uint32_t index, const TProfileRecord& record)
{
    std::lock_guard guard(FLock);
    FRecords[index] = record;
}

void TMercury230Simulator::SetSilent(bool silent)
{
    std::lock_guard guard(FLock);
    FSilent = silent;
}

void TMercury230Simulator::SetSilentOn(const TBytes& request)
{
    std::lock_guard guard(FLock);
    FSilentOn = request;
}

void TMercury230Simulator::SetStatusFor(uint8_t requestCode, uint8_t code)
{
    std::lock_guard guard(FLock);
    FStatusFor[requestCode] = code;
}

void TMercury230Simulator::ClearStatuses()
{
    std::lock_guard guard(FLock);
    FStatusFor.clear();
}

void TMercury230Simulator::SetBadCRC(bool value)
{
    std::lock_guard guard(FLock);
    FBadCRC = value;
}

void TMercury230Simulator::SetOtherAddress(std::optional<uint8_t> address)
{
    std::lock_guard guard(FLock);
    FOtherAddress = address;
}

void TMercury230Simulator::SetLengthDelta(int delta)
{
    std::lock_guard guard(FLock);
    FLengthDelta = delta;
}

void TMercury230Simulator::SetGarbage(const TBytes& bytes)
{
    std::lock_guard guard(FLock);
    FGarbage = bytes;
}

void TMercury230Simulator::SetNoise(bool value)
{
    std::lock_guard guard(FLock);
    FNoise = value;
}

void TMercury230Simulator::SetHugeAnswer(size_t size)
{
    std::lock_guard guard(FLock);
    FHugeAnswer = size;
}

void TMercury230Simulator::DropSession()
{
    std::lock_guard guard(FLock);
    FSession = false;
}

void TMercury230Simulator::SetOnRequest(std::function<void(const TBytes&)> watcher)
{
    std::lock_guard guard(FLock);
    FOnRequest = std::move(watcher);
}

std::vector<TBytes> TMercury230Simulator::Requests() const
{
    std::lock_guard guard(FLock);
    return FRequests;
}

bool TMercury230Simulator::SessionOpen() const
{
    std::lock_guard guard(FLock);
    return FSession;
}

int TMercury230Simulator::SessionLevel() const
{
    std::lock_guard guard(FLock);
    return FLevel;
}

TBytes TMercury230Simulator::Frame(TBytes body) const
{
    body.insert(body.begin(), FOtherAddress.value_or(FAddress));
    TBytes frame = RTUFrame(body);
    // Done after the CRC is computed and before garbage is appended, so the damage hits the CRC's
    // last byte and not the garbage.
    if (FBadCRC)
        frame.back() ^= 0x5A;
    frame.insert(frame.end(), FGarbage.begin(), FGarbage.end());
    return frame;
}

TBytes TMercury230Simulator::Status(uint8_t code) const { return Frame({code}); }

// Changes the length before framing, so the CRC still holds and only a length check can reject the
// answer. The 3 is the address and two CRC bytes: a size of 300 gives 297 data bytes.
TBytes TMercury230Simulator::Data(TBytes data) const
{
    if (FLengthDelta < 0 && !data.empty())
        data.pop_back();
    if (FLengthDelta > 0)
        data.push_back(0x00);
    if (FHugeAnswer > 3 && data.size() < FHugeAnswer - 3)
        data.resize(FHugeAnswer - 3, 0x11);
    return Frame(std::move(data));
}

// Records lie 16 apart in memory but are sent packed at 15 bytes. Only whole records go out: a
// count of 45 gives three, and one under 15 gives none.
TBytes TMercury230Simulator::ProfileBytes(uint32_t address, uint8_t count) const
{
    TBytes bytes;
    uint32_t index = address / 16;
    while (bytes.size() + 15 <= count) {
        TProfileRecord record;
        const auto found = FRecords.find(index);
        if (found != FRecords.end()) {
            record = found->second;
        } else {
            record.Garbled = true; // memory never written
        }
        bytes.push_back(record.Status);
        if (record.Garbled) {
            bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        } else {
            bytes.push_back(Bcd(record.Hour));
            bytes.push_back(Bcd(record.Minute));
            bytes.push_back(Bcd(record.Day));
            bytes.push_back(Bcd(record.Month));
            bytes.push_back(Bcd(record.Year - 2000));
        }
        bytes.push_back(record.Ti);
        for (uint16_t count16 : record.Counts) {
            bytes.push_back(static_cast<uint8_t>(count16));
            bytes.push_back(static_cast<uint8_t>(count16 >> 8));
        }
        ++index;
    }
    return bytes;
}

std::optional<TBytes> TMercury230Simulator::Answer(const TBytes& request)
{
    std::lock_guard guard(FLock);
    FRequests.push_back(request);
    // Runs with the lock held, and the mutex is not recursive, so a watcher must not call back
    // into the simulator.
    if (FOnRequest)
        FOnRequest(request);
    // FSilentOn is matched against the whole frame with address and CRC, while registers are keyed
    // by the body alone. The CRC check must precede the address check, as it guarantees that byte
    // 0 exists. A request to address 0 is also answered.
    if (FSilent || request == FSilentOn || !CrcHolds(request) || (request[0] != FAddress && request[0] != 0))
        return std::nullopt;
    if (FNoise)
        return TBytes(8, 0xFF);
    const TBytes body(request.begin() + 1, request.end() - 2);
    const uint8_t code = body[0];
    // A forced status wins over everything below, so a log-on answered this way does not open a
    // session.
    if (const auto forced = FStatusFor.find(code); forced != FStatusFor.end())
        return Status(forced->second);
    switch (code) {
    case 0x00:
        return Status(0);
    case 0x01: {
        // Code, level and six password bytes make 8.
        if (body.size() != 8)
            return Status(1);
        const int level = body[1];
        const TBytes given(body.begin() + 2, body.end());
        if ((level != 1 && level != 2) || given != FPasswords[level - 1])
            return Status(3); // the meter's answer to a wrong password
        FSession = true;
        FLevel = level;
        return Status(0);
    }
    default:
        break;
    }
    if (!FSession)
        return Status(5);
    if (code == 0x03) {
        if (body.size() >= 2 && body[1] == 0x31 && FLevel != 2)
            return Status(3);
        return Status(0);
    }
    if (code == 0x06) {
        if (body.size() != 5 || (body[1] & 0x7F) != 0x03)
            return Status(1);
        // The top bit of the memory byte is bit 16 of the address: 83h 12h 30h gives 11230h, which
        // is record 1123h.
        const uint32_t address = ((body[1] & 0x80) ? 0x10000u : 0u) | body[2] << 8 | body[3];
        return Data(ProfileBytes(address, body[4]));
    }
    const auto found = FRegisters.find(body);
    if (found == FRegisters.end())
        return Status(1);
    return Data(found->second);
}

} // namespace quarn::test
