/*
 * Reads four values from an ASCII instrument whose replies carry them as groups of eight hex
 * digits. Request frames the command with its checksum and a CR, and the base class sends it and
 * hands the reply to Decode. Decode checks the checksum, then the leading "!", and then fills the
 * tags by position, so the order in ValueTags must match the order of groups in the reply.
 */
#include "drivers/field/ivtm/IVTM7Device.h"

#include "drivers/field/dcon/DCONDevice.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "foundation/HexText.h"

#include <cstdio>
#include <cstring>

namespace quarn {

namespace {

constexpr size_t kGroup = 8;  // hex digits per value
constexpr size_t kHeader = 7; // "!", four address digits, two more

} // namespace

TIVTM7Device::TIVTM7Device() { SetDeviceType(dtIVTM7M); }

std::vector<TSingleBlockMeter::TValueTag> TIVTM7Device::ValueTags() const
{
    return {{"Temperature", VT_R4, "Температура, °C"},
            {"Humidity", VT_R4, "Влажность, %"},
            {"Voltage", VT_R4, "Напряжение, В"},
            {"Pressure", VT_R4, "Давление, мм.рт.ст."}};
}

std::string TIVTM7Device::Command() const
{
    char text[32];
    // Address 1 gives "$0001RR000010". The address has 16 bits, so %04X prints exactly four digits
    // and the text fits the buffer.
    std::snprintf(text, sizeof text, "$%04XRR000010", Address());
    return text;
}

std::vector<uint8_t> TIVTM7Device::Request() const
{
    const std::string command = Command();
    const std::string frame = command + MakeCheckSum(command) + "\r";
    return {frame.begin(), frame.end()};
}

bool TIVTM7Device::CheckAnswer(std::string_view answer)
{
    // Shorter frames would compare characters before the buffer.
    return answer.size() >= 4 && VerifyCheckSum(answer);
}

bool TIVTM7Device::CheckFrame(std::span<const uint8_t> answer) const
{
    return CheckAnswer(TDCONDevice::AnswerText(answer));
}

bool TIVTM7Device::Decode(std::span<const uint8_t> bytes, uint16_t& quality)
{
    const std::string answer = TDCONDevice::AnswerText(bytes);
    if (!CheckAnswer(answer)) {
        // Quality is not set here, so the caller's preset stands.
        AddAppLog("Несовпадение контрольной суммы!");
        CountBadPacket();
        return false;
    }
    if (answer[0] != '!') {
        quality = OPC_QUALITY_DEVICE_FAILURE;
        CountBadPacket();
        return false;
    }
    // Three characters follow the data: two of checksum and a final one. A reply with all four
    // values has 7 + 32 + 3 = 42 characters. One of 10 or fewer gives empty data, and each tag is
    // then marked as not delivered.
    const std::string data = answer.size() > kHeader + 3 ? answer.substr(kHeader, answer.size() - kHeader - 3) : "";
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag& tag = *Tags().GetItem(i);
        const size_t at = static_cast<size_t>(i) * kGroup;
        uint8_t raw[4] = {};
        // A short reply still delivers its leading values: with 16 digits of data, tags 0 and 1
        // are stored and tags 2 and 3 are marked.
        const bool whole = at + kGroup <= data.size() && HexToBytes(std::string_view(data).substr(at, kGroup), raw, 4) == 4;
        if (!whole) {
            MarkNotDelivered(tag);
            continue;
        }
        // "0000C841" gives the bits 0x41C80000, which is 25.0. The fourth value is no float but a
        // 16-bit integer in the first two bytes: "F8020000" gives 0x02F8, which is 760.
        if (i < 3) {
            // A little-endian single, whatever the host's byte order.
            const uint32_t bits = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            StoreValue(tag, Variant(static_cast<double>(value)));
        } else {
            StoreValue(tag, Variant(static_cast<unsigned>(raw[0] | raw[1] << 8)));
        }
    }
    return true;
}

} // namespace quarn
