/*
 * Converts version numbers between text and four integers, major first, and builds the address of
 * the update request. ParseNumber is the strict step shared by both parsers, so the answer's
 * attributes and a dotted text accept the same numbers.
 */
#include "gui/main/VersionAnswer.h"

#include "foundation/Xml.h"

#include <charconv>

namespace quarn {

namespace {

// The whole text must be decimal digits that fit 32 bits: "12a", "-1", "" and "4294967296" all
// fail.
bool ParseNumber(std::string_view text, uint32_t& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string PercentEncoded(const std::string& text)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // The byte is taken as unsigned so that c >> 4 stays within 0 to 15 for UTF-8 bytes above 127;
    // a space (32) becomes %20.
    for (const unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
            c == '_' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

std::optional<TVersionNumber> ParseVersionAnswer(std::string_view body, std::string* error)
{
    TXmlDocument doc;
    if (!LoadXMLFromString(doc, std::string(body), error))
        return std::nullopt;
    const TXmlNode ver = doc.child("ver");
    if (!ver) {
        if (error)
            *error = "нет элемента ver";
        return std::nullopt;
    }
    TVersionNumber version{};
    const char* names[4] = {"major", "minor", "release", "build"};
    for (size_t i = 0; i < 4; ++i) {
        const pugi::xml_attribute attribute = ver.attribute(names[i]);
        // A missing attribute leaves its part 0, but one that is present and empty is an error.
        if (attribute && !ParseNumber(attribute.value(), version[i])) {
            if (error)
                *error = std::string("атрибут ") + names[i] + " \"" + attribute.value() + "\" не является числом";
            return std::nullopt;
        }
    }
    return version;
}

std::optional<TVersionNumber> ParseVersionText(std::string_view text)
{
    TVersionNumber version{};
    size_t part = 0;
    while (part < 4) {
        const size_t dot = text.find('.');
        if (!ParseNumber(text.substr(0, dot), version[part]))
            return std::nullopt;
        ++part;
        if (dot == std::string_view::npos)
            return version;
        text.remove_prefix(dot + 1);
    }
    // Reached when a dot follows the fourth part: "1.2.3.4.5" gives nothing, while "1.2" has
    // already returned above as 1.2.0.0.
    return std::nullopt;
}

std::string VersionText(const TVersionNumber& version)
{
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
           std::to_string(version[3]);
}

std::string VersionRequestUrl(const std::string& base, uint32_t serial, const std::string& version)
{
    // No separator is added after Base, so a slash before the script name has to come from Base
    // itself.
    return base + "quarnver2.php?serial=" + std::to_string(serial) + "&version=" + PercentEncoded(version);
}

} // namespace quarn
