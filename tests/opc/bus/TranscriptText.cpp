/*
 * Turns bus values and the C++ arguments of a call into short text for a transcript. RawText walks
 * the values of a message, Raw recurses through structs, arrays and variants, and Element reads
 * single numbers out of packed arrays. The overloads for C++ values stand beside them, and the one
 * for doubles serves both sides, so a real reads the same wherever it appears. No state is kept
 * between calls.
 */
#include "tests/opc/bus/TranscriptText.h"

#include <cstdio>
#include <cstring>

namespace quarn::test {

namespace {

// Numbers are copied out with memcpy because a position in the packed bytes need not be aligned
// for the type.
std::string Element(char type, const uint8_t* at)
{
    switch (type) {
    case 'y':
        return std::to_string(*at);
    case 'n': {
        int16_t v;
        std::memcpy(&v, at, 2);
        return std::to_string(v);
    }
    case 'q': {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return std::to_string(v);
    }
    case 'i': {
        int32_t v;
        std::memcpy(&v, at, 4);
        return std::to_string(v);
    }
    case 'u': {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return std::to_string(v);
    }
    case 'x': {
        int64_t v;
        std::memcpy(&v, at, 8);
        return std::to_string(v);
    }
    case 't': {
        uint64_t v;
        std::memcpy(&v, at, 8);
        return std::to_string(v);
    }
    case 'd': {
        double v;
        std::memcpy(&v, at, 8);
        return Text(v);
    }
    default:
        return "?";
    }
}

std::string Raw(const TBusValue& v)
{
    switch (v.Type) {
    case 'y':
    case 'n':
    case 'i':
    case 'x':
        return std::to_string(v.Int);
    case 'b':
        return v.Int ? "true" : "false";
    case 'q':
    case 'u':
    case 't':
        return std::to_string(v.UInt);
    case 'd':
        return Text(v.Real);
    case 's':
    case 'o':
        return "\"" + v.Text + "\"";
    case 'v':
        // The variant's content is its first item; with no item the text is <>.
        return "<" + (v.Items.empty() ? std::string() : Raw(v.Items[0])) + ">";
    case 'r': {
        std::string text = "(";
        for (size_t i = 0; i < v.Items.size(); ++i)
            text += (i ? " " : "") + Raw(v.Items[i]);
        return text + ")";
    }
    case 'a': {
        std::string text = "[";
        if (v.IsPacked) {
            // For a packed array Text starts with the element's type code. A size of 0 ends the
            // loop before the division; with size 4, 8 packed bytes give two elements.
            const size_t size = TBusValue::FixedSize(v.Text[0]);
            for (size_t i = 0; size && i < v.Packed.size() / size; ++i)
                text += (i ? " " : "") + Element(v.Text[0], v.Packed.data() + i * size);
        } else {
            for (size_t i = 0; i < v.Items.size(); ++i)
                text += (i ? " " : "") + Raw(v.Items[i]);
        }
        return text + "]";
    }
    default:
        return "?";
    }
}

} // namespace

std::string RawText(const TBusValues& values)
{
    std::string text;
    for (const TBusValue& v : values)
        text += (text.empty() ? "(" : " (") + v.Signature() + " " + Raw(v) + ")";
    return text;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Quotes keep an empty string apart from a null pointer.
std::string Text(LPCWSTR text) { return text ? "\"" + WideStringToUtf8(text) + "\"" : "null"; }

std::string Text(const Variant& value)
{
    std::string text = "vt" + std::to_string(value.VType());
    if (const std::vector<Variant>* elements = value.Elements()) {
        // The lower bound is part of the text, and each element carries its own type: @1[vt3:5
        // vt3:6].
        text += "@" + std::to_string(value.LowerBound()) + "[";
        for (size_t i = 0; i < elements->size(); ++i)
            text += (i ? " " : "") + Text((*elements)[i]);
        return text + "]";
    }
    // Empty and Null have no value to show, so the type number stands alone.
    if (value.IsEmpty() || value.IsNull())
        return text;
    return text + ":" + VarToStr(value);
}

std::string Text(const FILETIME& time) { return "t" + std::to_string(time.Value()); }

std::string Text(double value)
{
    char text[40];
    // 17 significant digits keep different doubles different: 0.1 becomes 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string Text(const TGUID& id)
{
    char text[48];
    // Of D4 only the first and last bytes are shown.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X", id.D1, id.D2, id.D3, id.D4[0], id.D4[7]);
    return text;
}

} // namespace quarn::test
