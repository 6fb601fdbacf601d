/*
 * Converts between the text a binding carries and the values of tags. DecodeSNMPValue handles
 * received bindings and EncodeSNMPValue prepares writes; both choose by ASN type first and by
 * decode index second, the index mattering only for OCTET STRING and, when decoding, TIMETICKS.
 * The helpers above them parse and format single forms and report bad input through their result.
 * Not every form has a way back: MAC text can be shown but not written.
 */
#include "drivers/field/snmp/SNMPValues.h"

#include "platform/DateTime.h"
#include "platform/TextEncoding.h"

#include <charconv>
#include <cmath>

namespace quarn {

namespace {

// The whole text has to be a number: "12a", " 12" and an empty string fail, and so does
// 4294967296, which is one past the range.
bool ParseUInt32(const std::string& text, uint32_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Octets 00 1B A3 become "00-1B-A3"; no octets give an empty text.
std::string MACText(const std::string& octets)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < octets.size(); ++i) {
        // A plain char may be signed, and an octet of 80h or above would then index before the
        // digit table.
        const auto byte = static_cast<unsigned char>(octets[i]);
        if (i)
            text += '-';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// The first 8 octets of a DateAndTime: the zone octets that may follow are not read.
bool DateAndTimeValue(const std::string& octets, Variant& value)
{
    if (octets.size() < 8)
        return false;
    const auto octet = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(octets[i])); };
    TDateTimeParts parts;
    // The year comes high octet first: 07h E8h is 7 * 256 + 232 = 2024.
    parts.Year = octet(0) * 256 + octet(1);
    parts.Month = octet(2);
    parts.Day = octet(3);
    parts.Hour = octet(4);
    parts.Minute = octet(5);
    parts.Second = octet(6);
    // The eighth octet counts tenths of a second, so 5 becomes 500 milliseconds.
    parts.Millisecond = octet(7) * 100;
    TDateTime time = 0;
    if (!TryEncodeDateTime(parts, time))
        return false;
    value = Variant::FromDateTime(time);
    return true;
}

// A tick is a hundredth of a second. For 9012345 ticks, seconds is 90123, which gives 25 hours, 2
// minutes and 3 seconds. Hours are not carried into days, and the 45 hundredths dropped by the
// division survive only in the raw count shown in brackets.
std::string TicksText(uint32_t ticks, const std::string& text)
{
    const uint32_t seconds = ticks / 100;
    return std::to_string(seconds / 3600) + " ч. " + std::to_string(seconds / 60 % 60) + " мин. " +
           std::to_string(seconds % 60) + " сек. (" + text + ")";
}

// No octets become Null and not an empty array.
Variant BytesValue(const std::string& octets) { return octets.empty() ? Variant::Null() : Variant::ByteArray(octets); }

// Reads a number and then a dot in turn, counting the parts. An empty text runs no loop and fails
// on the count, since both callers ask for at least two parts. "1..3" fails because no number
// starts at the second dot, and a part too large for 32 bits is refused by from_chars.
bool DottedNumbers(const std::string& text, size_t minParts, size_t maxParts, uint32_t maxPart)
{
    size_t parts = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        uint32_t part = 0;
        const auto [next, error] = std::from_chars(p, end, part);
        if (error != std::errc() || next == p || part > maxPart)
            return false;
        ++parts;
        p = next;
        if (p != end) {
            // Without the check for a dot at the very end, "1.2." would leave the loop as two
            // valid parts.
            if (*p != '.' || p + 1 == end)
                return false;
            ++p;
        }
    }
    return parts >= minParts && parts <= maxParts;
}

// The decimal text of a number that fits Type; false for anything else.
bool NumberText(const Variant& value, VARTYPE type, std::string& text)
{
    Variant number;
    // Booleans are turned away before the conversion, so true cannot be written as a number.
    if (value.VType() == VT_BOOL || !value.TryChangeType(type, number))
        return false;
    text = number.AsString();
    return true;
}

// The reverse of DateAndTimeValue: 2024 is split into 07h E8h and 570 milliseconds become 5
// tenths. The braces build a string of exactly eight characters, so zero octets such as midnight's
// hour are kept. The year has to fit 16 bits, which EncodeSNMPValue checks before calling.
std::string DateAndTimeOctets(TDateTime time)
{
    const TDateTimeParts parts = DecodeDateTime(time);
    return {static_cast<char>(parts.Year >> 8),     static_cast<char>(parts.Year & 0xFF),
            static_cast<char>(parts.Month),         static_cast<char>(parts.Day),
            static_cast<char>(parts.Hour),          static_cast<char>(parts.Minute),
            static_cast<char>(parts.Second),        static_cast<char>(parts.Millisecond / 100)};
}

} // namespace

std::string SNMPTypeName(uint8_t asnType)
{
    switch (asnType) {
    case ASN1_INT: return "INTEGER";
    case ASN1_OCTSTR: return "OCTET STRING";
    case ASN1_OBJID: return "OBJECT ID";
    case ASN1_IPADDR: return "IP ADDRESS";
    case ASN1_COUNTER: return "COUNTER";
    case ASN1_GAUGE: return "GAUGE";
    case ASN1_TIMETICKS: return "TIMETICKS";
    case ASN1_COUNTER64: return "COUNTER64";
    default: return {};
    }
}

TSNMPDecode DecodeSNMPValue(const TSNMPMib& binding, uint8_t asnType, uint8_t decodeIndex, Variant& value)
{
    const int type = binding.ValueType;
    // These answers stand in the type field in place of a real type. They are tested before the
    // type comparison, which would otherwise pass their text on as a value.
    if (type == ASN1_NOSUCHOBJECT || type == ASN1_NOSUCHINSTANCE || type == ASN1_ENDOFMIBVIEW)
        return TSNMPDecode::Bad;
    const bool octets = type == ASN1_OCTSTR || type == ASN1_OPAQUE;
    // When the agent answers with another type than the tag expects, the decode index is ignored:
    // a COUNTER received for a MAC tag gives its decimal text.
    if (type != asnType) {
        value = Variant(octets ? AnsiToUtf8(binding.Value) : binding.Value);
        return TSNMPDecode::Value;
    }
    switch (type) {
    case ASN1_OCTSTR:
        switch (decodeIndex) {
        case ofText: value = Variant(AnsiToUtf8(binding.Value)); return TSNMPDecode::Value;
        case ofMAC: value = Variant(MACText(binding.Value)); return TSNMPDecode::Value;
        case ofDateAndTime:
            return DateAndTimeValue(binding.Value, value) ? TSNMPDecode::Value : TSNMPDecode::Bad;
        case ofBytes: value = BytesValue(binding.Value); return TSNMPDecode::Value;
        // An unknown form leaves the output argument untouched, so the caller must look at the
        // result before using it.
        default: return TSNMPDecode::Unchanged;
        }
    case ASN1_TIMETICKS:
        if (decodeIndex == tfCounter) {
            value = Variant(binding.Value);
            return TSNMPDecode::Value;
        }
        if (decodeIndex == tfText) {
            // Unsigned: uptimes past 248 days are still times.
            uint32_t ticks = 0;
            if (!ParseUInt32(binding.Value, ticks))
                return TSNMPDecode::Bad;
            value = Variant(TicksText(ticks, binding.Value));
            return TSNMPDecode::Value;
        }
        return TSNMPDecode::Unchanged;
    case ASN1_OPAQUE: value = BytesValue(binding.Value); return TSNMPDecode::Value;
    // Numbers, object IDs and addresses stay text here; TSNMPTag::SetValue does the conversion to
    // a tag's own type.
    default: value = Variant(binding.Value); return TSNMPDecode::Value;
    }
}

bool EncodeSNMPValue(const std::string& oid, const Variant& value, uint8_t asnType, uint8_t decodeIndex,
                     TSNMPMib& binding, std::string& why)
{
    // The binding is filled in anew before any check, so after a refusal it holds the OID and type
    // with an empty value.
    binding = TSNMPMib{oid, std::string(), asnType};
    const auto refuse = [&why](const char* text) {
        why = text;
        return false;
    };
    switch (asnType) {
    case ASN1_INT:
        // NumberText fills the binding itself; refuse runs only when that fails, sets the reason
        // and supplies the false result.
        return NumberText(value, VT_I4, binding.Value) || refuse("значение не является целым 32-битным числом");
    case ASN1_COUNTER:
    case ASN1_GAUGE:
    case ASN1_TIMETICKS:
        return NumberText(value, VT_UI4, binding.Value) || refuse("значение не является целым числом 0..4294967295");
    case ASN1_COUNTER64:
        return NumberText(value, VT_UI8, binding.Value) || refuse("значение не является целым 64-битным числом");
    case ASN1_OBJID:
        // An object ID needs 2 to 128 parts, so "1" is refused and "1.3.6" passes. The text is
        // sent on as it was given.
        if (value.VType() != VT_BSTR || !DottedNumbers(value.AsString(), 2, 128, UINT32_MAX))
            return refuse("значение не является идентификатором объекта");
        binding.Value = value.AsString();
        return true;
    case ASN1_IPADDR:
        if (value.VType() != VT_BSTR || !DottedNumbers(value.AsString(), 4, 4, 255))
            return refuse("значение не является адресом IPv4");
        binding.Value = value.AsString();
        return true;
    case ASN1_OPAQUE:
        if (value.VType() != VT_BYTE_ARRAY)
            return refuse("значение не является массивом байт");
        binding.Value = std::string(value.Bytes());
        return true;
    case ASN1_OCTSTR:
        // OCTET STRING alone goes on to the second switch, where the form decides what is
        // accepted.
        break;
    default:
        // Types without a case of their own are written as plain text, provided the value has one.
        try {
            binding.Value = VarToStr(value);
        } catch (const std::exception&) {
            return refuse("значение не преобразуется в текст");
        }
        return true;
    }
    switch (decodeIndex) {
    case ofText:
        if (value.VType() == VT_BYTE_ARRAY)
            return refuse("массив байт не является строкой");
        try {
            binding.Value = Utf8ToAnsi(VarToStr(value));
        } catch (const std::exception&) {
            return refuse("значение не преобразуется в текст");
        }
        return true;
    case ofDateAndTime: {
        Variant time;
        if (value.IsNull() || value.VType() == VT_BOOL || !value.TryChangeType(VT_DATE, time))
            return refuse("значение не является датой и временем");
        const TDateTimeParts parts = DecodeDateTime(time.AsDateTime());
        // The year is written as two octets, so anything outside 0..65535 would be cut to a
        // different year.
        if (parts.Year < 0 || parts.Year > 0xFFFF)
            return refuse("год вне диапазона DateAndTime");
        binding.Value = DateAndTimeOctets(time.AsDateTime());
        return true;
    }
    case ofBytes:
        if (value.VType() != VT_BYTE_ARRAY)
            return refuse("значение не является массивом байт");
        binding.Value = std::string(value.Bytes());
        return true;
    default:
        // No way back from the MAC text (or an unknown form) to octets.
        return refuse("запись в этом формате строки не поддерживается");
    }
}

} // namespace quarn
