/*
 * Plays the meter's side of the exchange: a request whose prefix, CRC and device number fit gets
 * the bytes of an answer, and others get none. Writes build up a session, in which the opening
 * clears the data type and the element list and later writes fill them, and a read of 3FFEh
 * depends on both. A client therefore has to open, choose a type and send its list before it reads
 * values. One mutex guards this state, since tests change it while another thread may be
 * answering; the framing helpers run with it already held and must not lock it again.
 */
#include "tests/drivers/field/VKT7Simulator.h"

namespace quarn::test {

uint16_t VKT7TestCRC(const TBytes& bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

TVKT7Simulator::TVKT7Simulator(uint8_t id, uint8_t extId, int addrType) : FId(id), FExtId(extId), FAddrType(addrType)
{
}

void TVKT7Simulator::SetElement(uint8_t element, const TElement& value)
{
    Locked([&] { FElements[element] = value; });
}

TBytes TVKT7Simulator::Frame(const TBytes& pdu) const
{
    TBytes frame;
    // Only the extended type puts a byte before its answers; FF FF belongs to requests alone. The
    // CRC below is taken over pdu, so a changed answer number does not disturb it.
    if (FAddrType == 2)
        frame.push_back(FAnswerExtId.value_or(FExtId));
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const uint16_t crc = VKT7TestCRC(pdu);
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

TBytes TVKT7Simulator::ReadAnswer(const TBytes& data) const
{
    TBytes pdu{FId, 0x03, static_cast<uint8_t>(data.size())};
    pdu.insert(pdu.end(), data.begin(), data.end());
    return Frame(pdu);
}

std::optional<TBytes> TVKT7Simulator::Answer(const TBytes& request)
{
    std::lock_guard lock(FLock);
    size_t prefix = FAddrType == 1 ? 2 : FAddrType == 2 ? 1 : 0;
    // Eight is the device number, function, two register bytes, two count bytes and the CRC. It
    // guarantees a pdu of at least six bytes, which the fixed indexes below and in CountRegister
    // rely on.
    if (request.size() < prefix + 8)
        return std::nullopt;
    if (FAddrType == 1 && (request[0] != 0xFF || request[1] != 0xFF))
        return std::nullopt;
    if (FAddrType == 2 && request[0] != FExtId)
        return std::nullopt;
    const TBytes pdu(request.begin() + static_cast<ptrdiff_t>(prefix), request.end() - 2);
    const uint16_t crc = static_cast<uint16_t>(request[request.size() - 2] | request[request.size() - 1] << 8);
    if (VKT7TestCRC(pdu) != crc || pdu[0] != FId)
        return std::nullopt;
    // Recorded before the silent and refusing knobs are looked at, so a test can count requests
    // that got no answer. Requests dropped above are not counted.
    FRequests.push_back(pdu);
    if (FSilent)
        return std::nullopt;
    const uint8_t function = pdu[1];
    if (FRefusing)
        return Frame({FId, static_cast<uint8_t>(function | 0x80), 0x04});
    const uint16_t reg = static_cast<uint16_t>(pdu[2] << 8 | pdu[3]);
    if (function == 0x10) {
        const TBytes echo{FId, 0x10, pdu[2], pdu[3], 0x00, 0x00};
        // The opening and the element list share register 3FFFh, so the CCh test has to come
        // before the list branch.
        if (reg == 0x3FFF && pdu.size() > 6 && pdu[6] == 0xCC) {
            FDataType = -1; // a new session
            FList.clear();
        } else if (reg == 0x3FFD && pdu.size() >= 8) {
            FDataType = pdu[7];
        } else if (reg == 0x3FFF) {
            FList.clear();
            // Records are six bytes: the element at offset 0 and its size at offsets 4 and 5, low
            // byte first. A pdu of 19 bytes gives records at 7 and 13; an incomplete tail is
            // ignored.
            for (size_t at = 7; at + 6 <= pdu.size(); at += 6)
                FList.emplace_back(pdu[at], static_cast<uint16_t>(pdu[at + 4] | pdu[at + 5] << 8));
        } else {
            return Frame({FId, 0x90, 0x02});
        }
        return Frame(echo);
    }
    if (function != 0x03)
        return Frame({FId, static_cast<uint8_t>(function | 0x80), 0x01});
    TBytes data;
    switch (reg) {
    case 0x3FFE:
        if (FDataType < 0) {
            // Five bytes of the frame are not data, so the default of 179 gives 174.
            data.assign(FVersionFrameSize - 5, 0x23); // id, function, count ... CRC
        } else if (FDataType == 6) {
            for (const auto& [element, length] : FList) {
                data.push_back(FProperties.count(element) ? FProperties[element] : 0);
                data.insert(data.end(), {0xC0, 0x00});
            }
        } else {
            for (const auto& [element, length] : FList) {
                // An element that was never set is created here with an empty value, so it adds
                // only its status bytes C0 00.
                const TElement& value = FElements[element];
                data.insert(data.end(), value.Value.begin(), value.Value.end());
                data.insert(data.end(), {value.S1, value.S2});
            }
        }
        break;
    case 0x3FFC:
        // Records use the same six-byte layout as the list write and come in ascending element
        // order, which the map provides.
        for (const auto& [element, value] : FElements) {
            const auto size = static_cast<uint16_t>(value.Value.size());
            data.insert(data.end(), {element, 0x00, 0x00, 0x40, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)});
        }
        break;
    case 0x3FF9:
        data = FDeviceInfo;
        break;
    case 0x3FF6:
        data = FDateInterval;
        break;
    case 0x3FFB:
        data = FClock;
        break;
    default:
        return Frame({FId, 0x83, 0x02});
    }
    return ReadAnswer(data);
}

std::vector<TBytes> TVKT7Simulator::Requests() const
{
    // The copy is made under the lock, so the caller can walk it while requests keep arriving.
    std::lock_guard lock(FLock);
    return FRequests;
}

size_t TVKT7Simulator::CountRequests() const
{
    std::lock_guard lock(FLock);
    return FRequests.size();
}

size_t TVKT7Simulator::CountRegister(uint16_t reg, uint8_t function) const
{
    std::lock_guard lock(FLock);
    size_t count = 0;
    for (const TBytes& pdu : FRequests)
        if (static_cast<uint16_t>(pdu[2] << 8 | pdu[3]) == reg && (function == 0 || pdu[1] == function))
            ++count;
    return count;
}

} // namespace quarn::test
