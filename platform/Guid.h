#pragma once
// GUIDs: the identity of stored objects and, later, of COM classes.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quarn {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};

    bool IsNull() const { return *this == TGUID{}; }
    friend bool operator==(const TGUID&, const TGUID&) = default;
};

// A new random (version 4) GUID.
TGUID CreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GUIDToString(const TGUID& guid);
// Accepts the braced form in either letter case; false for anything else.
bool TryStringToGUID(std::string_view text, TGUID& guid);
TGUID StringToGUID(std::string_view text); // EConvertError when malformed

} // namespace quarn

template <>
struct std::hash<quarn::TGUID> {
    size_t operator()(const quarn::TGUID& g) const noexcept
    {
        uint64_t tail = 0;
        for (const uint8_t b : g.D4)
            tail = tail << 8 | b;
        return std::hash<uint64_t>{}((static_cast<uint64_t>(g.D1) << 32 | g.D2 << 16 | g.D3) ^ tail);
    }
};
