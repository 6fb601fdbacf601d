/*
 * Answers Pulsar requests from stored values and can spoil the answers on demand. Answer logs the
 * request, drops it if the frame or address is wrong, then picks a reply by command, with errors
 * set through SetError coming first. Reply builds the frame; faults act either on what goes into
 * it or on the finished bytes. Setters and getters share FLock with Answer, so a change applies
 * from the next request on.
 */
#include "tests/drivers/field/PulsarSimulator.h"

#include "tests/drivers/modbus/ReferenceFrames.h"

#include <cstdio>
#include <cstring>

namespace quarn::test {

namespace {

// Shifting gives the same byte order on any host: 263 at width 4 becomes 07 01 00 00.
TBytes LittleEndian(uint64_t bits, int width)
{
    TBytes bytes;
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return bytes;
}

} // namespace

TBytes PulsarTestAddress(uint32_t serial)
{
    // "12345678" -> 12 34 56 78
    char digits[16];
    // Padding with zeros keeps four full pairs for short serials: 123 gives 00 00 01 23.
    std::snprintf(digits, sizeof digits, "%08u", serial);
    TBytes address;
    for (int i = 0; i < 8; i += 2)
        address.push_back(static_cast<uint8_t>((digits[i] - '0') * 16 + (digits[i + 1] - '0')));
    return address;
}

TPulsarSimulator::TPulsarSimulator(uint32_t serial, int entryWidth) : FSerial(serial), FEntryWidth(entryWidth)
{
    FParams[5] = {0x07, 0x01, 0, 0, 0, 0, 0, 0}; // firmware 263
}

TBytes TPulsarSimulator::Reply(uint8_t cmd, const TBytes& data, const TBytes& packetId, uint32_t serial) const
{
    TBytes body = PulsarTestAddress(serial);
    body.push_back(cmd);
    // The length covers the whole frame: 4 address bytes, command, length, 2 packet id and 2 CRC
    // bytes make 10 besides the data. Eight data bytes give 18.
    body.push_back(static_cast<uint8_t>(data.size() + 10));
    body.insert(body.end(), data.begin(), data.end());
    body.insert(body.end(), packetId.begin(), packetId.end());
    return RTUFrame(body);
}

std::optional<TBytes> TPulsarSimulator::Answer(const TBytes& request)
{
    std::lock_guard lock(FLock);
    // Logged before the checks, so Requests also shows malformed frames and those for other
    // serials.
    FRequests.push_back(request);
    if (request.size() < 10 || request[5] != request.size() || RTUFrame(TBytes(request.begin(), request.end() - 2)) != request)
        return std::nullopt;
    if (TBytes(request.begin(), request.begin() + 4) != PulsarTestAddress(FSerial))
        return std::nullopt;
    if (FFault == pfSilent)
        return std::nullopt;
    const uint8_t cmd = request[4];
    const TBytes data(request.begin() + 6, request.end() - 4);
    TBytes packetId(request.end() - 4, request.end() - 2);
    // Only the first id byte changes, and 0 wraps to 255.
    if (FFault == pfOldPacketId) // as if answering the request before
        packetId[0] = static_cast<uint8_t>(packetId[0] - 1);
    const uint32_t serial = FFault == pfOtherAddress ? FSerial + 1 : FSerial;

    TBytes reply;
    if (const auto error = FErrors.find(cmd); error != FErrors.end()) {
        // Command 0 marks an error reply, with the code as its single data byte.
        reply = Reply(0, {error->second}, packetId, serial);
    } else if ((cmd == 1 || cmd == 7 || cmd == 62) && data.size() == 4) {
        // The mask arrives lowest byte first, and bit 0 stands for channel 1: 05 00 00 00 asks for
        // channels 1 and 3. The cast keeps the top byte from being shifted into the sign bit of an
        // int.
        const uint32_t mask = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        TBytes entries;
        for (int bit = 0; bit < 32; ++bit) {
            if (!(mask >> bit & 1))
                continue;
            const auto found = FEntries.find(bit + 1);
            // A channel never set still takes its place as zeros, since the reply carries no
            // channel numbers and the reader has to count entries.
            const TBytes entry = found != FEntries.end() ? found->second : TBytes(static_cast<size_t>(FEntryWidth), 0);
            entries.insert(entries.end(), entry.begin(), entry.end());
        }
        if (FFault == pfCutEntry && !entries.empty())
            entries.resize(entries.size() - static_cast<size_t>(FEntryWidth / 2));
        reply = Reply(cmd, entries, packetId, serial);
    } else if (cmd == 4 && data.empty()) {
        reply = Reply(4, FClock, packetId, serial);
    } else if (cmd == 5 && data.size() == 6) {
        // With any other acknowledge byte the clock keeps its old value.
        if (FClockAck == 1)
            FClock = data;
        reply = Reply(5, {FClockAck, 0, 0, 0}, packetId, serial);
    } else if (cmd == 10 && data.size() == 2) {
        // A copy, so cutting it below leaves the stored parameter whole. Unknown numbers read as
        // eight zeros.
        TBytes value = FParams.count(data[0]) ? FParams[data[0]] : TBytes(8, 0);
        if (FFault == pfShortParam)
            value.pop_back();
        reply = Reply(10, value, packetId, serial);
    } else {
        // Unknown commands and known ones with the wrong data size both end here with code 1.
        reply = Reply(0, {1}, packetId, serial);
    }
    if (FFault == pfBadCRC)
        reply.back() ^= 0x5A;
    if (FFault == pfWrongLength) {
        reply[5] += 1;
        // Framed again after the change, so that the length is the only thing wrong.
        reply = RTUFrame(TBytes(reply.begin(), reply.end() - 2));
    }
    return reply;
}

void TPulsarSimulator::SetFault(TFault fault)
{
    std::lock_guard lock(FLock);
    FFault = fault;
}

void TPulsarSimulator::SetError(uint8_t cmd, uint8_t code)
{
    std::lock_guard lock(FLock);
    // Stays in force until overwritten. Code 0 does not clear it, because Answer looks for the
    // entry and not its value.
    FErrors[cmd] = code;
}

void TPulsarSimulator::SetDouble(int channel, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::lock_guard lock(FLock);
    // Stored bytes are sent as they are, so the setter used should match the entry width given to
    // the constructor.
    FEntries[channel] = LittleEndian(bits, 8);
}

void TPulsarSimulator::SetSingle(int channel, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::lock_guard lock(FLock);
    FEntries[channel] = LittleEndian(bits, 4);
}

void TPulsarSimulator::SetUInt32(int channel, uint32_t value)
{
    std::lock_guard lock(FLock);
    FEntries[channel] = LittleEndian(value, 4);
}

void TPulsarSimulator::SetClock(const TBytes& clock)
{
    std::lock_guard lock(FLock);
    FClock = clock;
}

TBytes TPulsarSimulator::Clock() const
{
    std::lock_guard lock(FLock);
    return FClock;
}

void TPulsarSimulator::SetClockAck(uint8_t ack)
{
    std::lock_guard lock(FLock);
    FClockAck = ack;
}

void TPulsarSimulator::SetParam(uint8_t number, const TBytes& data)
{
    std::lock_guard lock(FLock);
    FParams[number] = data;
}

std::vector<TBytes> TPulsarSimulator::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

size_t TPulsarSimulator::CountRequests(uint8_t cmd) const
{
    std::lock_guard lock(FLock);
    size_t count = 0;
    for (const TBytes& request : FRequests)
        count += request.size() > 4 && request[4] == cmd;
    return count;
}

} // namespace quarn::test
