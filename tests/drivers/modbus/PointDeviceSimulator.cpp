/*
 * Answers Modbus requests from memory, without a frame around them. For the point device a request
 * is first turned into the list of points and registers it touches, and a refusal returns before
 * data change; then the function code picks what is done with that list. The converter works on a
 * flat register map instead. The public calls take FLock, so a test may set data or read the
 * request log while a peer thread is answering; the private helpers do not lock and rely on their
 * caller.
 */
#include "tests/drivers/modbus/PointDeviceSimulator.h"

namespace quarn::test {

namespace {

// High byte first: 13h 88h gives 1388h, which is 5000. The caller has to make sure that at + 1 is
// still inside the bytes.
uint16_t WordAt(const TBytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }

void Put(TBytes& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

// The function goes back with its top bit set, followed by one code byte: a refused read 03h is
// answered as 83h.
TBytes Exception(uint8_t unit, uint8_t function, uint8_t code)
{
    return {unit, static_cast<uint8_t>(function | 0x80), code};
}

} // namespace

TPointDeviceSimulator::TPointDeviceSimulator(std::vector<TRange> ranges, bool modicon)
    : FRanges(std::move(ranges)), FModicon(modicon)
{
}

// The first matching range wins. The end is summed in 32 bits, so a range of First 65535 and Count
// 1 ends at 65536 and still holds its point.
const TPointDeviceSimulator::TRange* TPointDeviceSimulator::RangeOf(uint32_t point) const
{
    for (const TRange& range : FRanges)
        if (point >= range.First && point < uint32_t{range.First} + range.Count)
            return &range;
    return nullptr;
}

// Runs under the caller's FLock. A point is created on first use with its range's Size of zeroed
// registers, or with one register outside the ranges; index must stay below that number.
uint16_t& TPointDeviceSimulator::Register(uint16_t point, uint16_t index)
{
    std::vector<uint16_t>& registers = FPoints[point];
    const TRange* range = RangeOf(point);
    registers.resize(range ? range->Size : 1, 0);
    return registers[index];
}

void TPointDeviceSimulator::SetPoint(uint16_t point, const std::vector<uint16_t>& registers)
{
    std::lock_guard lock(FLock);
    for (size_t i = 0; i < registers.size(); ++i)
        Register(point, static_cast<uint16_t>(i)) = registers[i];
}

// A point not yet set or touched by a request gives an empty vector. A register read creates it,
// and from then on it shows zeros.
std::vector<uint16_t> TPointDeviceSimulator::Point(uint16_t point) const
{
    std::lock_guard lock(FLock);
    const auto found = FPoints.find(point);
    return found == FPoints.end() ? std::vector<uint16_t>{} : found->second;
}

bool TPointDeviceSimulator::Coil(uint16_t point) const
{
    std::lock_guard lock(FLock);
    return FCoils.count(point) > 0;
}

void TPointDeviceSimulator::SetException(uint16_t point, uint8_t code)
{
    std::lock_guard lock(FLock);
    FExceptions[point] = code;
}

// Unit 1 answers as itself from the start; a call here adds another unit or changes the id that
// unit 1 answers with.
void TPointDeviceSimulator::AnswerAs(uint8_t requested, uint8_t answered)
{
    std::lock_guard lock(FLock);
    FUnits[requested] = answered;
}

std::vector<TBytes> TPointDeviceSimulator::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

TBytes TPointDeviceSimulator::Answer(const TBytes& request)
{
    std::lock_guard lock(FLock);
    // Logged before the checks, so requests that get no answer are in Requests too.
    FRequests.push_back(request);
    if (request.size() < 6)
        return {};
    const auto unit = FUnits.find(request[0]);
    if (unit == FUnits.end())
        return {};
    const uint8_t id = unit->second;
    const uint8_t function = request[1];
    const uint16_t address = WordAt(request, 2);
    const uint16_t first = FModicon ? static_cast<uint16_t>(address + 1) : address;
    const uint16_t quantity = WordAt(request, 4);

    // The points a request of Quantity touches, and their registers in order.
    std::vector<std::pair<uint16_t, uint16_t>> registers; // point, index
    std::vector<uint16_t> points;
    const bool bits = function == 1 || function == 5 || function == 15;
    // Functions 5 and 6 carry the value to write where the others have the quantity, so they touch
    // one point.
    const uint32_t count = function == 5 || function == 6 ? 1 : quantity;
    // Modicon reads and writes of registers count registers; the rest count points.
    const bool countRegisters = FModicon && (function == 3 || function == 16);
    // With Size 2, a Modicon read of 3 registers walks two points and collects 4 registers. The
    // 32-bit point runs past 0xFFFF into exception 2 instead of wrapping to 0.
    for (uint32_t point = first; (countRegisters ? registers.size() : points.size()) < count; ++point) {
        const TRange* range = point <= 0xFFFF ? RangeOf(point) : nullptr;
        if (!range)
            return Exception(id, function, 2);
        if (FExceptions.count(static_cast<uint16_t>(point)))
            return Exception(id, function, FExceptions[static_cast<uint16_t>(point)]);
        points.push_back(static_cast<uint16_t>(point));
        if (bits)
            continue;
        const uint16_t size = function == 6 ? 1 : range->Size;
        for (uint16_t i = 0; i < size; ++i)
            registers.emplace_back(static_cast<uint16_t>(point), i);
    }
    // Cuts the tail when the quantity ends inside a point: the 4 registers collected become the 3
    // asked for.
    if (countRegisters)
        registers.resize(count);

    TBytes answer{id, function};
    switch (function) {
    case 1: {
        // Rounded up to whole bytes: 10 coils take 2. The tenth, i = 9, is then bit 1 of
        // answer[4], after unit, function and byte count.
        answer.push_back(static_cast<uint8_t>((points.size() + 7) / 8));
        answer.resize(answer.size() + answer.back(), 0);
        for (size_t i = 0; i < points.size(); ++i)
            if (FCoils.count(points[i]))
                answer[3 + i / 8] = static_cast<uint8_t>(answer[3 + i / 8] | 1u << (i % 8));
        return answer;
    }
    case 3:
        answer.push_back(static_cast<uint8_t>(registers.size() * 2));
        for (const auto& [point, index] : registers)
            Put(answer, Register(point, index));
        return answer;
    case 5:
        if (WordAt(request, 4) == 0xFF00)
            FCoils.insert(first);
        else
            FCoils.erase(first);
        return TBytes(request.begin(), request.begin() + 6);
    case 6:
        Register(first, 0) = WordAt(request, 4);
        return TBytes(request.begin(), request.begin() + 6);
    case 16: {
        // The size is checked first so that request[6], the byte count, can be read. In point mode
        // two points of Size 2 need a byte count of 8. Nothing has been written yet when this
        // refuses.
        if (request.size() < 7 || request.size() < size_t{7} + request[6] || request[6] != registers.size() * 2)
            return Exception(id, function, 3);
        for (size_t i = 0; i < registers.size(); ++i)
            Register(registers[i].first, registers[i].second) = WordAt(request, 7 + i * 2);
        return TBytes(request.begin(), request.begin() + 6);
    }
    default: return Exception(id, function, 1);
    }
}

void TConverterSimulator::SetRegister(uint16_t address, uint16_t value)
{
    std::lock_guard lock(FLock);
    FRegisters[address] = value;
}

uint16_t TConverterSimulator::Register(uint16_t address) const
{
    std::lock_guard lock(FLock);
    const auto found = FRegisters.find(address);
    return found == FRegisters.end() ? 0 : found->second;
}

void TConverterSimulator::SetSilent(bool silent)
{
    std::lock_guard lock(FLock);
    FSilent = silent;
}

std::vector<TBytes> TConverterSimulator::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

TBytes TConverterSimulator::Answer(const TBytes& request)
{
    std::lock_guard lock(FLock);
    FRequests.push_back(request);
    // A silent converter still logs the request above, so a test can count unanswered sends.
    if (FSilent || request.size() < 6 || request[0] != 1)
        return {};
    const uint16_t address = WordAt(request, 2);
    const uint16_t quantity = WordAt(request, 4);
    if (request[1] == 3) {
        // The byte count leaves out the extra zero: one register of 5000 is answered as 1, 3, 2,
        // 0, 13h, 88h.
        TBytes answer{1, 3, static_cast<uint8_t>(quantity * 2), 0};
        for (uint16_t i = 0; i < quantity; ++i)
            Put(answer, FRegisters[static_cast<uint16_t>(address + i)]);
        return answer;
    }
    if (request[1] == 16 && request.size() >= size_t{7} + quantity * 2u) {
        for (uint16_t i = 0; i < quantity; ++i)
            FRegisters[static_cast<uint16_t>(address + i)] = WordAt(request, 7 + i * 2u);
        return TBytes(request.begin(), request.begin() + 6);
    }
    // A function 16 request with fewer data bytes than its quantity needs ends here too.
    return Exception(1, request[1], 1);
}

} // namespace quarn::test
