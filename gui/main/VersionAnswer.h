#pragma once
// The update endpoint's answer: an XML document whose top-level element
// "ver" carries "major", "minor", "release" and "build" (missing ones are 0).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

using TVersionNumber = std::array<uint32_t, 4>;

// The version of an answer, or nothing with the reason in Error (not XML,
// no "ver", an attribute that is not a number).
std::optional<TVersionNumber> ParseVersionAnswer(std::string_view body, std::string* error = nullptr);
// "a.b.c.d"; nothing when Text is not of that form (missing parts are 0).
std::optional<TVersionNumber> ParseVersionText(std::string_view text);
std::string VersionText(const TVersionNumber& version);

// The request's address: Base + "quarnver2.php?serial=%u&version=%s".
std::string VersionRequestUrl(const std::string& base, uint32_t serial, const std::string& version);

} // namespace quarn
