/*
 * Plays a heating regulator in memory: a request frame is stripped of its byte stuffing, checked
 * for length and CRC, logged and handed to the command switch, which reads or replaces part of the
 * stored image. The result is framed by the same CRC and stuffing code that tests can call
 * directly. Along this path a missing value means silence, while an empty one means a reply
 * without data. Image, request log and fault switches share one mutex, so a peer thread can serve
 * frames while a test changes or copies them.
 */
#include "tests/drivers/field/RT2010Simulator.h"

#include <algorithm>

namespace quarn::test {

uint8_t RT2010TestCRC(const TBytes& bytes)
{
    uint8_t crc = 0xDE;
    // Bits enter low end first. 18h shifted right is 0Ch and the OR adds 80h, so a differing low
    // bit amounts to a shift followed by XOR with 8Ch. From DEh, the first bit of C0h matches, so
    // the CRC becomes 6Fh.
    for (uint8_t byte : bytes)
        for (int bit = 0; bit < 8; ++bit, byte >>= 1)
            crc = ((byte ^ crc) & 1) ? static_cast<uint8_t>(((crc ^ 0x18) >> 1) | 0x80) : static_cast<uint8_t>(crc >> 1);
    return crc;
}

TBytes RT2010TestFrame(uint8_t address, uint8_t cmd, const TBytes& data)
{
    // The CRC is taken with bit 7 clear and the caller's address goes in afterwards. N is one
    // byte, so data must not exceed 255 bytes.
    TBytes plain{0xC0, static_cast<uint8_t>(address & 0x7F), cmd, static_cast<uint8_t>(data.size())};
    plain.insert(plain.end(), data.begin(), data.end());
    const uint8_t crc = RT2010TestCRC(plain);
    plain.push_back(crc);
    plain[1] = address;
    TBytes wire{0xC0};
    // Stuffing starts at index 1 because the leading C0h must stay raw; the CRC is stuffed too.
    // Data C0h to address 81h with command 2 goes out as C0 81 02 01 DB DC and then the CRC.
    for (size_t i = 1; i < plain.size(); ++i) {
        if (plain[i] == 0xC0)
            wire.insert(wire.end(), {0xDB, 0xDC});
        else if (plain[i] == 0xDB)
            wire.insert(wire.end(), {0xDB, 0xDD});
        else
            wire.push_back(plain[i]);
    }
    return wire;
}

namespace {

std::optional<TBytes> Destuff(const TBytes& wire)
{
    const auto start = std::find(wire.begin(), wire.end(), uint8_t{0xC0});
    if (start == wire.end())
        return std::nullopt;
    TBytes plain{0xC0};
    for (auto it = start + 1; it != wire.end(); ++it) {
        if (*it != 0xDB) {
            plain.push_back(*it);
            continue;
        }
        // Ending on DBh, or following it with anything but DCh or DDh, rejects the whole frame.
        if (++it == wire.end())
            return std::nullopt;
        if (*it == 0xDC)
            plain.push_back(0xC0);
        else if (*it == 0xDD)
            plain.push_back(0xDB);
        else
            return std::nullopt;
    }
    return plain;
}

// Holds for 0 to 99: 59 becomes 59h, and FromBCD turns it back into 59.
uint8_t ToBCD(uint8_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }
uint8_t FromBCD(uint8_t value) { return static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F)); }

template <size_t N>
TBytes Bytes(const std::array<uint8_t, N>& record)
{
    return TBytes(record.begin(), record.end());
}

template <size_t N>
bool Take(std::array<uint8_t, N>& record, const TBytes& data, size_t from)
{
    // The size must match exactly, so a record is replaced whole or left untouched.
    if (data.size() != from + N)
        return false;
    std::copy(data.begin() + static_cast<ptrdiff_t>(from), data.end(), record.begin());
    return true;
}

} // namespace

TBytes RT2010TestRecords(const TRT2010Simulator::TImage& image)
{
    // The order is fixed and the result has 1032 bytes: 448 for each regulator and 136 for the
    // rest. Info is left out.
    TBytes all;
    const auto add = [&](const auto& record) { all.insert(all.end(), record.begin(), record.end()); };
    for (const auto& regulator : image.Regulators) {
        add(regulator.State);
        add(regulator.Rele);
        for (const auto& day : regulator.SetPoints)
            add(day);
        add(regulator.Settings);
        add(regulator.Graph);
    }
    add(image.Clock);
    for (const auto& sensor : image.Sensors)
        add(sensor);
    add(image.Holidays);
    add(image.Comment);
    all.push_back(static_cast<uint8_t>(image.Serial));
    all.push_back(static_cast<uint8_t>(image.Serial >> 8));
    return all;
}

// Both bytes[at] and bytes[at + 1] must exist. FEh, FFh reads as -2.
int16_t RT2010TestInt16(const uint8_t* bytes, size_t at) { return static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8); }

TRT2010Simulator::TRT2010Simulator(uint8_t id) : FId(id) {}

void TRT2010Simulator::FillPattern(uint8_t seed)
{
    std::lock_guard lock(FLock);
    // One counter runs on through the records and wraps after 255; with seed 1 State holds 1 to 28
    // and Rele 29 to 39.
    uint8_t next = seed;
    const auto fill = [&](auto& record) {
        for (uint8_t& byte : record)
            byte = next++;
    };
    for (TRegulator& regulator : FImage.Regulators) {
        fill(regulator.State);
        fill(regulator.Rele);
        for (auto& day : regulator.SetPoints)
            fill(day);
        fill(regulator.Settings);
        fill(regulator.Graph);
    }
    for (auto& sensor : FImage.Sensors)
        fill(sensor);
    fill(FImage.Holidays);
    // The clock gets values below 100, since ToBCD has only two digits. Comment and Info keep what
    // they had.
    FImage.Clock = {30, 15, 9, 3, 21, 6, 24};
    FImage.Serial = static_cast<uint16_t>(0x1200 + seed);
}

TRT2010Simulator::TImage TRT2010Simulator::Image() const
{
    std::lock_guard lock(FLock);
    return FImage;
}

void TRT2010Simulator::SetImage(const TImage& image)
{
    std::lock_guard lock(FLock);
    FImage = image;
}

void TRT2010Simulator::SetSilent(bool silent)
{
    std::lock_guard lock(FLock);
    FSilent = silent;
}

void TRT2010Simulator::SetShortState(bool value)
{
    std::lock_guard lock(FLock);
    FShortState = value;
}

std::vector<TRT2010Simulator::TRequest> TRT2010Simulator::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

std::vector<TRT2010Simulator::TRequest> TRT2010Simulator::RequestsOf(uint8_t cmd) const
{
    std::vector<TRequest> found;
    // Requests() takes the lock and returns a copy. FLock is not recursive, so it must not be held
    // here.
    for (const TRequest& request : Requests())
        if (request.Cmd == cmd)
            found.push_back(request);
    return found;
}

std::optional<TBytes> TRT2010Simulator::Answer(const TBytes& request)
{
    const auto plain = Destuff(request);
    // The smallest frame is C0h, address, command, N and CRC. This check also keeps the indexing
    // below within bounds.
    if (!plain || plain->size() < 5)
        return std::nullopt;
    TBytes covered(plain->begin(), plain->end() - 1);
    covered[1] &= 0x7F;
    // A frame that fails here is dropped without being logged.
    if (RT2010TestCRC(covered) != plain->back() || (*plain)[3] + 5u != plain->size())
        return std::nullopt;
    const uint8_t address = (*plain)[1] & 0x7F;
    const uint8_t cmd = (*plain)[2];
    const TBytes data(plain->begin() + 4, plain->end() - 1);
    std::lock_guard lock(FLock);
    // Logging comes before the silence and address tests, so requests that get no answer can still
    // be counted.
    FRequests.push_back({address, cmd, data});
    if (FSilent || address != FId)
        return std::nullopt;
    const auto answer = Serve(cmd, data);
    if (!answer)
        return std::nullopt;
    return RT2010TestFrame(FId, cmd, *answer);
}

// The answer's data of a request, or nothing for one the regulator ignores.
std::optional<TBytes> TRT2010Simulator::Serve(uint8_t cmd, const TBytes& data)
{
    const auto regulator = [&]() -> TRegulator* {
        return !data.empty() && data[0] < 2 ? &FImage.Regulators[data[0]] : nullptr;
    };
    const auto sensor = [&]() -> std::array<uint8_t, 7>* {
        return !data.empty() && data[0] < 9 ? &FImage.Sensors[data[0]] : nullptr;
    };
    // Returned as an optional that holds no bytes, this becomes a reply with N = 0, whereas
    // nullopt sends no reply.
    const TBytes none;
    switch (cmd) {
    case 2: // echo
        return data;
    case 3: {
        TBytes info(FImage.Info.begin(), FImage.Info.end());
        info.push_back(0);
        return info;
    }
    case 6:
        if (TRegulator* r = regulator()) {
            TBytes state = Bytes(r->State);
            if (FShortState)
                state.pop_back();
            return state;
        }
        return std::nullopt;
    case 7:
        return TBytes{static_cast<uint8_t>(FImage.Serial), static_cast<uint8_t>(FImage.Serial >> 8)};
    case 8:
        if (data.size() != 2)
            return std::nullopt;
        FImage.Serial = static_cast<uint16_t>(data[0] | data[1] << 8);
        return none;
    case 9:
        return Bytes(FImage.Comment);
    case 10:
        return Take(FImage.Comment, data, 0) ? std::optional(none) : std::nullopt;
    case 11: {
        TBytes bcd;
        for (uint8_t byte : FImage.Clock)
            bcd.push_back(ToBCD(byte));
        return bcd;
    }
    case 12: {
        if (data.size() != 7)
            return std::nullopt;
        for (size_t i = 0; i < 7; ++i)
            FImage.Clock[i] = FromBCD(data[i]);
        return none;
    }
    case 13:
        if (TRegulator* r = regulator())
            return Bytes(r->Rele);
        return std::nullopt;
    case 14:
        if (TRegulator* r = regulator(); r && Take(r->Rele, data, 1))
            return none;
        return std::nullopt;
    case 15:
        return Bytes(FImage.Holidays);
    case 16:
        return Take(FImage.Holidays, data, 0) ? std::optional(none) : std::nullopt;
    case 17:
        if (TRegulator* r = regulator(); r && data.size() == 2 && data[1] < 9)
            return Bytes(r->SetPoints[data[1]]);
        return std::nullopt;
    case 18:
        if (TRegulator* r = regulator(); r && data.size() >= 2 && data[1] < 9 && Take(r->SetPoints[data[1]], data, 2))
            return none;
        return std::nullopt;
    case 19:
        // First point and count select among 51 points of two bytes. The sum is an int, so it
        // cannot wrap below the limit; first 50 with count 1 copies bytes 100 and 101.
        if (TRegulator* r = regulator(); r && data.size() == 3 && data[1] + data[2] <= 51) {
            const auto from = r->Graph.begin() + 2 * data[1];
            return TBytes(from, from + 2 * data[2]);
        }
        return std::nullopt;
    case 20:
        // The length must agree with the count: two points need 3 + 4 = 7 bytes.
        if (TRegulator* r = regulator(); r && data.size() >= 3 && data[1] + data[2] <= 51 &&
                                         data.size() == 3u + 2u * data[2]) {
            std::copy(data.begin() + 3, data.end(), r->Graph.begin() + 2 * data[1]);
            return none;
        }
        return std::nullopt;
    case 23:
        if (auto* s = sensor())
            return Bytes(*s);
        return std::nullopt;
    case 24:
        if (auto* s = sensor(); s && data.size() == 5) {
            // Only bytes 2 to 5 of the sensor are replaced; 0, 1 and 6 keep their values.
            std::copy(data.begin() + 1, data.end(), s->begin() + 2);
            return none;
        }
        return std::nullopt;
    case 25:
        if (TRegulator* r = regulator())
            return Bytes(r->Settings);
        return std::nullopt;
    case 26:
        if (TRegulator* r = regulator(); r && Take(r->Settings, data, 1))
            return none;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace quarn::test
