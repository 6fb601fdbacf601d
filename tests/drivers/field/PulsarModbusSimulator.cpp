/*
 * Plays the counter's side of a Modbus line in memory. Answer checks framing and unit, strips the
 * frame and hands the function code and data to Serve, which works on the register and coil maps;
 * the result is framed again on the way out. Writing seven registers from 3 on also records an
 * archive command, which FillArchive turns into floats for later reads. Setters, getters and
 * Answer take FLock; Serve and FillArchive rely on Answer holding it, as the mutex is not
 * recursive.
 */
#include "tests/drivers/field/PulsarModbusSimulator.h"

#include "tests/drivers/modbus/ReferenceFrames.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace quarn::test {

namespace {

uint16_t Word(const TBytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }

// Days since 1.1.2026 by the civil calendar.
long DaysSince2026(int year, int month, int day)
{
    // Noon UTC on both sides keeps the difference a whole number of days: 1 February 2026 gives
    // 31.
    std::tm a{};
    a.tm_year = year - 1900;
    a.tm_mon = month - 1;
    a.tm_mday = day;
    a.tm_hour = 12;
    std::tm b{};
    b.tm_year = 126;
    b.tm_mday = 1;
    b.tm_hour = 12;
    return std::lround(std::difftime(timegm(&a), timegm(&b)) / 86400.0);
}

} // namespace

TPulsarModbusSimulator::TPulsarModbusSimulator(uint8_t unit, bool tcp) : FUnit(unit), FTcp(tcp)
{
    SetClock(2026, 12, 15, 10, 20, 30);
}

void TPulsarModbusSimulator::SetClock(int year, int month, int day, int hour, int minute, int second)
{
    std::lock_guard lock(FLock);
    // The constructor's 2026-12-15 10:20:30 becomes 1A0Ch, 0F0Ah, 141Eh.
    FRegs[0] = static_cast<uint16_t>((year - 2000) << 8 | month);
    FRegs[1] = static_cast<uint16_t>(day << 8 | hour);
    FRegs[2] = static_cast<uint16_t>(minute << 8 | second);
}

void TPulsarModbusSimulator::SetFloat(uint16_t reg, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    std::lock_guard lock(FLock);
    // The high word goes to the lower register: 1.0 is 3F800000h, stored as 3F80h, then 0000h.
    FRegs[reg] = static_cast<uint16_t>(bits >> 16);
    FRegs[static_cast<uint16_t>(reg + 1)] = static_cast<uint16_t>(bits);
}

void TPulsarModbusSimulator::SetCoil(uint16_t coil, bool value)
{
    std::lock_guard lock(FLock);
    FCoils[coil] = value;
}

// The entry must equal the fields FillArchive steps through. For types 2 and 3 the hour has to be
// 0; for type 3 the day counts too, so a command starting on the 1st matches only entries set for
// the 1st.
void TPulsarModbusSimulator::SetNaN(int type, int channel, int year, int month, int day, int hour)
{
    std::lock_guard lock(FLock);
    FNaN.insert({type, channel, year, month, day, hour});
}

void TPulsarModbusSimulator::SetSilent(bool silent)
{
    std::lock_guard lock(FLock);
    FSilent = silent;
}

void TPulsarModbusSimulator::SetCommandException(uint8_t code)
{
    std::lock_guard lock(FLock);
    FCommandException = code;
}

std::vector<std::vector<uint16_t>> TPulsarModbusSimulator::Commands() const
{
    std::lock_guard lock(FLock);
    return FCommands;
}

std::vector<uint16_t> TPulsarModbusSimulator::ValueReads() const
{
    std::lock_guard lock(FLock);
    return FValueReads;
}

size_t TPulsarModbusSimulator::CountRequests(uint8_t function) const
{
    std::lock_guard lock(FLock);
    const auto found = FCounts.find(function);
    return found == FCounts.end() ? 0 : found->second;
}

void TPulsarModbusSimulator::FillArchive()
{
    const std::vector<uint16_t>& cmd = FCommands.back(); // registers 3..9
    // Each register packs two fields, high byte first. cmd[2] and cmd[5] are not used.
    int year = 2000 + (cmd[0] >> 8), month = cmd[0] & 0xFF, day = cmd[1] >> 8, hour = cmd[1] & 0xFF;
    const int endYear = 2000 + (cmd[3] >> 8), endMonth = cmd[3] & 0xFF, endDay = cmd[4] >> 8, endHour = cmd[4] & 0xFF;
    const int type = cmd[6] >> 8, channel = cmd[6] & 0xFF;
    // Numbers the periods since the start of 2026 in the unit of the archive type: 2 January 03:00
    // is 27 as an hour, 1 as a day, 0 as a month.
    const auto index = [&](int y, int m, int d, int h) -> long {
        if (type == 1)
            return DaysSince2026(y, m, d) * 24 + h;
        if (type == 2)
            return DaysSince2026(y, m, d);
        return (y - 2026) * 12 + (m - 1);
    };
    const long last = index(endYear, endMonth, endDay, endHour);
    long at = index(year, month, day, hour);
    // The end is inclusive, and an end before the start fills nothing. At most 62 values are
    // written, taking 124 registers (100h to 17Bh), which one Modbus read of up to 125 registers
    // can fetch.
    for (int k = 0; k < 62 && at <= last; ++k, ++at) {
        // Channel 2 at hour 27 gives 200027. Whole numbers are exact in a float up to 16777216.
        float value = static_cast<float>(channel * 100000 + at);
        if (FNaN.count({type, channel, year, month, day, type == 1 ? hour : 0}))
            value = std::numeric_limits<float>::quiet_NaN();
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        FRegs[static_cast<uint16_t>(0x100 + 2 * k)] = static_cast<uint16_t>(bits >> 16);
        FRegs[static_cast<uint16_t>(0x101 + 2 * k)] = static_cast<uint16_t>(bits);
        // The next period on the calendar.
        std::tm t{};
        // One field is raised past its range if need be and timegm carries it over: 31 January
        // plus a day becomes 1 February. The date serves only the NaN lookup; the value comes from
        // the running number.
        t.tm_year = year - 1900;
        t.tm_mon = month - 1 + (type == 3 ? 1 : 0);
        t.tm_mday = day + (type == 2 ? 1 : 0);
        t.tm_hour = hour + (type == 1 ? 1 : 0);
        const time_t next = timegm(&t);
        std::tm n{};
        gmtime_r(&next, &n);
        year = n.tm_year + 1900;
        month = n.tm_mon + 1;
        day = n.tm_mday;
        hour = n.tm_hour;
    }
}

std::optional<TBytes> TPulsarModbusSimulator::Serve(uint8_t function, const TBytes& pdu)
{
    // Counted before any check of the data, so refused requests are included, but not those Answer
    // drops.
    ++FCounts[function];
    if (function == 1 && pdu.size() >= 4) {
        const uint16_t start = Word(pdu, 0), count = Word(pdu, 2);
        TBytes data((count + 7) / 8, 0);
        for (uint16_t i = 0; i < count; ++i)
            if (FCoils[static_cast<uint16_t>(start + i)])
                data[i / 8] = static_cast<uint8_t>(data[i / 8] | 1 << (i % 8));
        TBytes reply{function, static_cast<uint8_t>(data.size())};
        reply.insert(reply.end(), data.begin(), data.end());
        return reply;
    }
    if (function == 3 && pdu.size() >= 4) {
        const uint16_t start = Word(pdu, 0), count = Word(pdu, 2);
        if (start == 0x100)
            FValueReads.push_back(count);
        TBytes reply{function, static_cast<uint8_t>(count * 2)};
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t value = FRegs[static_cast<uint16_t>(start + i)];
            reply.push_back(static_cast<uint8_t>(value >> 8));
            reply.push_back(static_cast<uint8_t>(value));
        }
        return reply;
    }
    if (function == 16 && pdu.size() >= 5) {
        const uint16_t start = Word(pdu, 0), count = Word(pdu, 2);
        // Refused before anything is stored, so registers, command list and archive stay as they
        // were.
        if (start == 3 && FCommandException)
            return TBytes{static_cast<uint8_t>(function | 0x80), FCommandException};
        std::vector<uint16_t> written;
        // The values start at offset 5, after start, count and a byte count that is not checked.
        // The loop also ends where the data does.
        for (uint16_t i = 0; i < count && 5 + 2 * i + 1 < pdu.size(); ++i) {
            written.push_back(Word(pdu, 5 + 2 * i));
            FRegs[static_cast<uint16_t>(start + i)] = written.back();
        }
        if (start == 3 && count == 7) {
            FCommands.push_back(written);
            FillArchive();
        }
        return TBytes{function, pdu[0], pdu[1], pdu[2], pdu[3]};
    }
    if (function == 5 && pdu.size() >= 4) {
        FCoils[Word(pdu, 0)] = pdu[2] == 0xFF;
        return TBytes{function, pdu[0], pdu[1], pdu[2], pdu[3]};
    }
    // Exception 1, illegal function, also answers a known function whose data is too short.
    return TBytes{static_cast<uint8_t>(function | 0x80), 1};
}

std::optional<TBytes> TPulsarModbusSimulator::Answer(const TBytes& request)
{
    std::lock_guard lock(FLock);
    if (FSilent)
        return std::nullopt;
    if (FTcp) {
        if (request.size() < 8 || request[6] != FUnit)
            return std::nullopt;
        // Bytes 0 to 6 are the TCP header, ending in the unit; the function code follows at 7.
        // Serve returns a value on every path, so the result is used unchecked.
        const std::optional<TBytes> pdu = Serve(request[7], TBytes(request.begin() + 8, request.end()));
        // The transaction id is echoed so that the client can pair the reply. The length counts
        // the unit byte as well as the PDU.
        TBytes reply{request[0], request[1], 0, 0, 0, static_cast<uint8_t>(pdu->size() + 1), FUnit};
        reply.insert(reply.end(), pdu->begin(), pdu->end());
        return reply;
    }
    // The size test comes first because the later ones index and cut the request. The frame is
    // checked by building it anew without its last two bytes and comparing.
    if (request.size() < 4 || request[0] != FUnit || RTUFrame(TBytes(request.begin(), request.end() - 2)) != request)
        return std::nullopt;
    const std::optional<TBytes> pdu = Serve(request[1], TBytes(request.begin() + 2, request.end() - 2));
    TBytes body{FUnit};
    body.insert(body.end(), pdu->begin(), pdu->end());
    return RTUFrame(body);
}

} // namespace quarn::test
