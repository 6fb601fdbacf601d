/*
 * Builds, escapes and checks the frames of the WAKE link. A request is put together with its CRC
 * by WakeRequest and then escaped by WakeStuff, so the CRC covers the plain bytes. For an answer,
 * WakeCheckAnswer undoes the escaping first and then compares CRC, address, command and length,
 * and WakeData cuts the payload out of the plain frame.
 */
#include "drivers/field/wake/WAKEFrame.h"

namespace quarn {

uint8_t WakeCRC8(std::span<const uint8_t> bytes, uint8_t initial)
{
    uint8_t crc = initial;
    for (uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            // Bits are taken lowest first. The byte 01h with a start value of 0 gives 8Ch after
            // the first bit and 5Eh after all eight.
            if (((byte ^ crc) & 1) != 0)
                crc = static_cast<uint8_t>(((crc ^ 0x18) >> 1) | 0x80);
            else
                crc = static_cast<uint8_t>(crc >> 1);
            byte = static_cast<uint8_t>(byte >> 1);
        }
    }
    return crc;
}

namespace {

// The CRC covers the address without its request bit.
uint8_t FrameCRC(std::span<const uint8_t> frame)
{
    std::vector<uint8_t> copy(frame.begin(), frame.end());
    if (copy.size() > 1)
        copy[1] &= 0x7F;
    return WakeCRC8(copy);
}

} // namespace

std::optional<std::vector<uint8_t>> WakeRequest(uint8_t address, uint8_t cmd, std::span<const uint8_t> data)
{
    if (data.size() > kWakeMaxData)
        return std::nullopt;
    // Address 1 goes out as 81h, while FrameCRC counts it as 01h.
    std::vector<uint8_t> frame{kWakeFend, static_cast<uint8_t>(address | 0x80), cmd,
                               static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(FrameCRC(frame));
    return frame;
}

std::vector<uint8_t> WakeEchoData()
{
    static constexpr char kName[] = "Quarn";
    return std::vector<uint8_t>(kName, kName + sizeof(kName)); // the terminating zero is sent
}

std::vector<uint8_t> WakeStuff(std::span<const uint8_t> frame)
{
    std::vector<uint8_t> out;
    // In the worst case nearly every byte becomes two, so the buffer never has to grow.
    out.reserve(frame.size() * 2);
    for (size_t i = 0; i < frame.size(); ++i) {
        const uint8_t byte = frame[i];
        // The FEND at index 0 stays bare as the start mark; any later one, even in the length or
        // CRC, is escaped so that it cannot pass for a start.
        if (i > 0 && byte == kWakeFend) {
            out.push_back(kWakeFesc);
            out.push_back(kWakeTfend);
        } else if (i > 0 && byte == kWakeFesc) {
            out.push_back(kWakeFesc);
            out.push_back(kWakeTfesc);
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

std::optional<std::vector<uint8_t>> WakeDestuff(std::span<const uint8_t> received)
{
    size_t i = 0;
    // Bytes ahead of the first FEND are skipped as not belonging to the frame.
    while (i < received.size() && received[i] != kWakeFend)
        ++i;
    if (i == received.size())
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(received.size() - i);
    out.push_back(kWakeFend);
    for (++i; i < received.size(); ++i) {
        if (received[i] != kWakeFesc) {
            out.push_back(received[i]);
            continue;
        }
        // An escape as the last byte has no partner; the test also keeps the read below inside the
        // buffer.
        if (i + 1 == received.size())
            return std::nullopt;
        const uint8_t next = received[++i];
        if (next == kWakeTfend)
            out.push_back(kWakeFend);
        else if (next == kWakeTfesc)
            out.push_back(kWakeFesc);
        else
            return std::nullopt;
    }
    return out;
}

TWakeCheck WakeCheckAnswer(std::span<const uint8_t> received, uint8_t address, uint8_t cmd,
                           std::vector<uint8_t>& frame)
{
    auto destuffed = WakeDestuff(received);
    if (!destuffed)
        return wcStuffing;
    // Filled before the checks, so the caller has the plain frame even when a later check fails;
    // after wcStuffing it is left untouched.
    frame = std::move(*destuffed);
    // A lone FEND has no CRC to compare; it fails like a wrong one.
    if (frame.size() < 2 || FrameCRC(std::span(frame).first(frame.size() - 1)) != frame.back())
        return wcCRC;
    // A frame too short for header and CRC is reported as wcAddress too. The top bit is masked on
    // both sides, so 81h matches address 1.
    if (frame.size() < kWakeOverhead || (frame[1] & 0x7F) != (address & 0x7F))
        return wcAddress;
    if (frame[2] != cmd)
        return wcCommand;
    if (frame[3] + kWakeOverhead != frame.size())
        return wcLength;
    return wcOk;
}

std::string WakeCheckText(TWakeCheck check)
{
    switch (check) {
    case wcOk:
        return {};
    case wcStuffing:
        return "Некорректная последовательность в символах стаффинга!";
    case wcCRC:
        return "Несовпадение контрольной суммы!";
    case wcAddress:
        return "Пришёл ответ от устройства с другим номером!";
    case wcCommand:
        return "Несовпадение кодов комманд в запросе и ответе!";
    case wcLength:
        return "Несоответствие размера принятых данных с размером указанным в пакете!";
    }
    // Reached only by a value outside the enumeration, which gives an empty text just as wcOk
    // does.
    return {};
}

std::span<const uint8_t> WakeData(std::span<const uint8_t> frame)
{
    if (frame.size() < kWakeOverhead)
        return {};
    // The result is a view into the frame, so the frame must outlive it. It expects destuffed
    // bytes, since the data is cut by position.
    return frame.subspan(4, frame.size() - kWakeOverhead);
}

} // namespace quarn
