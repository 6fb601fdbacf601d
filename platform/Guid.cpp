/*
 * Makes random GUIDs and converts them to and from their braced text. Creation and parsing both go
 * through 16 bytes in the order the text shows them, so the first byte becomes the top of D1
 * whatever the machine's byte order. The throwing parser is a wrapper over the one that returns
 * false.
 */
#include "platform/Guid.h"

#include "platform/Exception.h"

#include <cstdio>
#include <random>
#include <sys/random.h>

namespace quarn {

TGUID CreateGUID()
{
    uint8_t bytes[16];
    size_t filled = 0;
    while (filled < sizeof(bytes)) {
        const ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (n <= 0)
            break;
        filled += static_cast<size_t>(n);
    }
    // An error from getrandom leaves the buffer short; then all 16 bytes are drawn anew, not just
    // the rest.
    if (filled < sizeof(bytes)) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rd());
    }
    // The upper four bits are replaced: 0xAB becomes 0x4B, so the third group of the text starts
    // with 4.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    TGUID g;
    g.D1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    g.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.D4[i] = bytes[8 + i];
    return g;
}

std::string GUIDToString(const TGUID& g)
{
    // The text takes 38 characters and a terminator.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3, g.D4[0],
                  g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return text;
}

bool TryStringToGUID(std::string_view text, TGUID& guid)
{
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 1; i + 1 < text.size();) {
        // Dashes stand here; the groups between them have even lengths, so a digit pair never
        // spans one.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        int value = 0;
        for (int k = 0; k < 2; ++k, ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                return false;
            // "7F" gives 7, then 7 * 16 + 15 = 127.
            value = value << 4 | digit;
        }
        if (n == sizeof(bytes))
            return false;
        bytes[n++] = static_cast<uint8_t>(value);
    }
    if (n != sizeof(bytes))
        return false;
    // Written only after the whole text has passed, so a failed parse leaves guid as it was.
    guid.D1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    guid.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.D4[i] = bytes[8 + i];
    return true;
}

TGUID StringToGUID(std::string_view text)
{
    TGUID guid;
    if (!TryStringToGUID(text, guid))
        throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
    return guid;
}

} // namespace quarn
