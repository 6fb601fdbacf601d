/*
 * Converts between bytes and hexadecimal text and handles the two-digit checksum near the end of a
 * protocol frame. HexToBytes goes over the text twice, first to check it and then to write, so a
 * malformed text leaves the buffer untouched.
 */
#include "foundation/HexText.h"

namespace quarn {

namespace {

const char kDigits[] = "0123456789ABCDEF";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string BytesToHex(const void* data, int count)
{
    if (count <= 0 || !data)
        return std::string();
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    // Three characters per byte less the last blank: 2 bytes give 5 characters, as in "0A FF".
    text.resize(static_cast<size_t>(count) * 3 - 1);
    for (int i = 0; i < count; ++i) {
        text[i * 3] = kDigits[bytes[i] >> 4];
        text[i * 3 + 1] = kDigits[bytes[i] & 0x0F];
        if (i + 1 < count)
            text[i * 3 + 2] = ' ';
    }
    return text;
}

std::string BytesToHex(std::string_view bytes) { return BytesToHex(bytes.data(), static_cast<int>(bytes.size())); }

int HexToBytes(std::string_view text, uint8_t* buffer, int bufSize)
{
    if (text.size() < 2)
        return 0;
    size_t digits = 0;
    for (const char c : text) {
        if (c == ' ')
            continue;
        if (HexValue(c) < 0)
            return 0;
        ++digits;
    }
    if (digits % 2 != 0)
        return 0;
    int written = 0;
    // Holds the first digit of a pair, -1 when there is none; blanks are skipped even inside a
    // pair, so "1 2" gives the single byte 0x12.
    int high = -1;
    for (const char c : text) {
        if (c == ' ')
            continue;
        if (high < 0) {
            high = HexValue(c);
            continue;
        }
        if (written >= bufSize)
            break;
        buffer[written++] = static_cast<uint8_t>(high << 4 | HexValue(c));
        high = -1;
    }
    return written;
}

std::vector<uint8_t> HexToBytes(std::string_view text)
{
    std::vector<uint8_t> bytes(text.size() / 2 + 1);
    bytes.resize(static_cast<size_t>(HexToBytes(text, bytes.data(), static_cast<int>(bytes.size()))));
    return bytes;
}

std::string MakeCheckSum(std::string_view ansiText)
{
    uint8_t sum = 0;
    // The sum wraps at 256: 0xFF and 0x02 give 0x01, written "01".
    for (const char c : ansiText)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return std::string{kDigits[sum >> 4], kDigits[sum & 0x0F]};
}

bool VerifyCheckSum(std::string_view frame)
{
    if (frame.size() < 3)
        return false;
    // In "A41" plus a final character the body is "A", code 0x41, so "41" matches; the final
    // character is not examined.
    const std::string_view body = frame.substr(0, frame.size() - 3);
    return frame.substr(frame.size() - 3, 2) == MakeCheckSum(body);
}

} // namespace quarn
