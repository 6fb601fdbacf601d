/*
 * Plays the meter's side of a request and answer exchange over a map of data bytes keyed by
 * command and sub-command. Answer records the frame, checks its CRC and address, then either reads
 * a table or lets ApplyWrite store the payload under the matching read command, so a later read
 * returns what was written. Faults are applied after that, so a request whose answer is spoiled or
 * withheld has still been recorded and carried out. The public methods lock FLock; Table and
 * ApplyWrite do not and rely on the caller holding it.
 */
#include "tests/drivers/electricity/Mercury20xSimulator.h"

#include "tests/drivers/modbus/ReferenceFrames.h"

namespace quarn::test {

namespace {

// High byte first. The frame must hold at least four bytes; Answer checks the length before
// calling.
uint32_t AddressOf(const TBytes& frame)
{
    return static_cast<uint32_t>(frame[0]) << 24 | static_cast<uint32_t>(frame[1]) << 16 |
           static_cast<uint32_t>(frame[2]) << 8 | frame[3];
}

// Data sizes of the read answers.
size_t ReadSize(uint8_t cmd)
{
    // Zero also marks a write: Answer passes such a command to ApplyWrite and replies without
    // data. A new read command must be listed here, or its requests are handled as writes.
    switch (cmd) {
    case 0x20: case 0x2F: case 0x67: case 0x86: return 4;
    case 0x21: case 0x2B: case 0x2C: case 0x61: case 0x62: case 0x6B: case 0x34: case 0x35: case 0x63: return 7;
    case 0x22: case 0x23: case 0x26: case 0x29: case 0x65: case 0x68: case 0x6A: return 2;
    case 0x24: case 0x25: case 0x2A: case 0x2D: case 0x2E: case 0x60: case 0x6D: case 0x6F: case 0x80: case 0x82:
        return 1;
    case 0x27: case 0x30: case 0x31: case 0x32: case 0x33: case 0x38: case 0x6E: case 0x85: return 16;
    case 0x28: case 0x69: return 6;
    case 0x66: return 3;
    case 0x81: return 10;
    default: return 0;
    }
}

} // namespace

TBytes Merc200TestFrame(uint32_t address, uint8_t cmd, const TBytes& data)
{
    TBytes body = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                   static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), cmd};
    body.insert(body.end(), data.begin(), data.end());
    return RTUFrame(body);
}

TMercury20xSimulator::TMercury20xSimulator(uint32_t address) : FAddress(address)
{
    // Tuesday 15.12.26 10:20:30, energies 1234.5 and 2 kWh, zones of
    // every day: tariff 1 from 07:00, tariff 2 from 23:00.
    FData[{0x21, 0}] = {0x02, 0x10, 0x20, 0x30, 0x15, 0x12, 0x26};
    FData[{0x27, 0}] = {0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    FData[{0x2F, 0}] = {0x00, 0x12, 0xD6, 0x87};
    FData[{0x28, 0}] = {0x07, 0x02, 0x12, 0x01, 0x06, 0x19};
    FData[{0x6D, 0}] = {0xAA};
    FData[{0x2A, 0}] = {0xFF};
    FData[{0x67, 0}] = {0x05, 0x06, 0x07, 0x08};
}

bool TMercury20xSimulator::TakesSub(uint8_t cmd) { return (cmd >= 0x30 && cmd <= 0x36) || cmd == 0x38 || cmd == 0x86; }

TBytes& TMercury20xSimulator::Table(uint8_t cmd, uint8_t sub)
{
    // A missing entry is created and a short one padded to the read size, so a command without
    // data still gets a full-length answer. Longer data stays whole here and is cut in Answer.
    TBytes& data = FData[{cmd, TakesSub(cmd) ? sub : uint8_t{0}}];
    if (data.size() < ReadSize(cmd))
        data.resize(ReadSize(cmd), cmd == 0x31 || cmd == 0x30 ? 0xFF : 0x00);
    return data;
}

void TMercury20xSimulator::SetFault(TFault fault)
{
    std::lock_guard lock(FLock);
    FFault = fault;
}

void TMercury20xSimulator::SetFaultCommand(uint8_t cmd)
{
    std::lock_guard lock(FLock);
    FFaultCommand = cmd;
}

void TMercury20xSimulator::SetFiller(int count)
{
    std::lock_guard lock(FLock);
    // Must not be negative, because Answer casts it to size_t.
    FFiller = count;
}

void TMercury20xSimulator::SetTrailingZeros(int count)
{
    std::lock_guard lock(FLock);
    FTrailingZeros = count;
}

void TMercury20xSimulator::SetAddress(uint32_t address)
{
    std::lock_guard lock(FLock);
    FAddress = address;
}

void TMercury20xSimulator::SetData(uint8_t cmd, const TBytes& data, uint8_t sub)
{
    std::lock_guard lock(FLock);
    FData[{cmd, TakesSub(cmd) ? sub : uint8_t{0}}] = data;
}

TBytes TMercury20xSimulator::Data(uint8_t cmd, uint8_t sub) const
{
    std::lock_guard lock(FLock);
    // Table may insert or grow an entry, hence the const_cast; the bytes are copied out while the
    // lock is held.
    return const_cast<TMercury20xSimulator*>(this)->Table(cmd, sub);
}

std::vector<TBytes> TMercury20xSimulator::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

size_t TMercury20xSimulator::CountRequests(uint8_t cmd) const
{
    std::lock_guard lock(FLock);
    size_t count = 0;
    // Frames are recorded before they are checked, so short ones may be present and ones with a
    // bad CRC or another address are counted too.
    for (const TBytes& request : FRequests)
        count += request.size() > 4 && request[4] == cmd;
    return count;
}

void TMercury20xSimulator::ClearRequests()
{
    std::lock_guard lock(FLock);
    FRequests.clear();
}

void TMercury20xSimulator::ApplyWrite(uint8_t cmd, const TBytes& data)
{
    // A short payload leaves the rest of the table as it was. The count must not exceed the read
    // size of readCmd, which is all that Table guarantees.
    const auto copy = [&](uint8_t readCmd, size_t count, uint8_t sub = 0) {
        TBytes& table = Table(readCmd, sub);
        for (size_t i = 0; i < count && i < data.size(); ++i)
            table[i] = data[i];
    };
    switch (cmd) {
    case 0x01: copy(0x20, 4); break;
    case 0x02: copy(0x21, 7); break;
    case 0x03: copy(0x22, 2); break;
    case 0x04: copy(0x23, 2); break;
    case 0x05: copy(0x24, 1); break;
    case 0x06: copy(0x25, 1); break;
    case 0x07: copy(0x2D, 1); break;
    case 0x09: copy(0x2A, 1); break;
    case 0x0A: copy(0x2E, 1); break;
    case 0x0B: copy(0x60, 1); break;
    case 0x0D: copy(0x67, 4); break;
    case 0x0F: copy(0x68, 2); break;
    case 0x10:
        // The sub-command follows the 16 table bytes, at index 16.
        if (data.size() >= 17)
            copy(0x30, 16, data[16]);
        break;
    case 0x11:
        if (data.size() >= 33)
            copy(0x31, 16, data[32]);
        break;
    case 0x12: case 0x13:
        if (data.size() >= 9)
            Table(0x33, data[8]).assign(16, 0);
        break;
    case 0x70: copy(0x6A, 2); break;
    case 0x71: copy(0x6D, 1); break;
    case 0x73: copy(0x6F, 1); break;
    case 0x74: copy(0x80, 1); break;
    case 0x75: copy(0x82, 1); break;
    default: break;
    }
}

std::optional<TBytes> TMercury20xSimulator::Answer(const TBytes& request)
{
    std::lock_guard lock(FLock);
    FRequests.push_back(request);
    // Four address bytes, a command and two CRC bytes are the least the indexing below needs.
    if (request.size() < 7)
        return std::nullopt;
    const TBytes body(request.begin(), request.end() - 2);
    if (RTUFrame(body) != request || AddressOf(request) != FAddress)
        return std::nullopt;
    const uint8_t cmd = request[4];
    const TBytes data(request.begin() + 5, request.end() - 2);
    TBytes answerData;
    if (ReadSize(cmd) > 0) {
        const uint8_t sub = TakesSub(cmd) && !data.empty() ? data[0] : 0;
        answerData = Table(cmd, sub);
        answerData.resize(ReadSize(cmd));
    } else {
        ApplyWrite(cmd, data);
    }

    const TFault fault = FFaultCommand == 0 || FFaultCommand == cmd ? FFault : sfNone;
    uint32_t address = FAddress;
    uint8_t echo = cmd;
    switch (fault) {
    case sfNone: break;
    case sfSilent: return std::nullopt;
    case sfBadCRC: break;
    case sfOtherAddress: address = FAddress + 1; break;
    // For example, 27h is echoed as 67h.
    case sfWrongEcho: echo = static_cast<uint8_t>(cmd ^ 0x40); break;
    // Added before framing, so the CRC is valid and only the length is wrong.
    case sfWrongLength: answerData.push_back(0); break;
    case sfShortFrame: return RTUFrame({request[0], request[1], request[2], request[3]});
    }
    TBytes answer(static_cast<size_t>(FFiller), 0xFF);
    const TBytes frame = Merc200TestFrame(address, echo, answerData);
    answer.insert(answer.end(), frame.begin(), frame.end());
    // Must run before the zeros are appended, while the CRC is still the last two bytes.
    if (fault == sfBadCRC)
        answer[answer.size() - 2] ^= 0x55;
    answer.insert(answer.end(), static_cast<size_t>(FTrailingZeros), 0x00);
    return answer;
}

} // namespace quarn::test
