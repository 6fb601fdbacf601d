/*
 * Turns the data of parameter and energy answers into tag values. The length functions say how
 * many bytes a request is answered with, and the value functions then read the field that Index
 * and SubIndex point to. SetParamValue picks a reader by request code, and the ratios and
 * constants in the context scale raw counts. Null means the field has no usable value, nullopt
 * that no rule covers this row. Several readers use fixed offsets, so the data must have the
 * length given by SetParamsAnswerLength.
 */
#include "drivers/electricity/SetFamilyParams.h"

#include "drivers/electricity/SetFamilyModels.h"
#include "foundation/ByteRoutines.h"
#include "platform/DateTime.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quarn {

namespace {

uint16_t Word(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }

uint32_t LongWord(std::span<const uint8_t> d, size_t at)
{
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// Decodes a copy, and only its first count bytes, so binary fields after a date keep their raw
// value.
std::vector<uint8_t> FromBCD(std::span<const uint8_t> d, size_t count)
{
    std::vector<uint8_t> plain(d.begin(), d.end());
    for (size_t i = 0; i < count && i < plain.size(); ++i)
        plain[i] = BCDToByte(plain[i]);
    return plain;
}

// An impossible date, such as month 0 from a stamp of zeros, becomes Null.
Variant DateOrNull(int year, int month, int day, int hour, int minute, int second)
{
    TDateTime time = 0;
    return TryEncodeDateTime({year, month, day, hour, minute, second, 0}, time) ? Variant::FromDateTime(time)
                                                                                : Variant::Null();
}

// A finite double, or Null: no infinity or NaN ever reaches a tag.
Variant Finite(double value) { return std::isfinite(value) ? Variant(value) : Variant::Null(); }

// Null, empty and a value that cannot be converted all count as absent, so the scaling code has
// one case to test.
std::optional<double> Number(const Variant& value)
{
    if (value.IsNull() || value.IsEmpty())
        return std::nullopt;
    try {
        return value.AsDouble();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// SubIndex 0 is the least significant bit. Index is not checked here; the caller must know it lies
// within the data.
bool Bit(std::span<const uint8_t> d, const TMercuryParam& p) { return (d[p.Index] >> p.SubIndex) & 1; }

std::optional<Variant> ThreeByteValue(uint16_t subParam, const TMercuryParam& p, std::span<const uint8_t> d,
                                      const TSetParamContext& c)
{
    // The low byte of SubParam selects both the layout and the scaling: 50h is a date in 8 bytes,
    // F0h a set of four-byte counters, and the rest is one three-byte number.
    const uint8_t low = static_cast<uint8_t>(subParam);
    if (low == 0x50) {
        const std::vector<uint8_t> b = FromBCD(d, 8);
        return DateOrNull(2000 + b[6], b[5], b[4], b[2], b[1], b[0]);
    }
    if (low == 0xF0) {
        if (p.Index + 4u > d.size())
            return Variant::Null();
        return SetScaleEnergy(LongWord(d, p.Index), c);
    }
    // The top two bits of the first byte are not part of the number: C1 02 03 counts as 010203h,
    // which is 66051.
    const double raw = (d[0] & 0x3F) * 65536.0 + d[1] * 256.0 + d[2];
    const std::optional<double> kn = Number(c.Kn);
    const std::optional<double> ki = Number(c.Ki);
    // Dropping the two lowest bits lets four neighbouring codes share a formula, so 40h to 43h are
    // scaled alike. Each branch asks only for the ratios it uses, and a missing one gives Null.
    switch (low & 0xFC) {
    case 0x00:
    case 0x04:
    case 0x08:
        if (!kn || !ki)
            return Variant::Null();
        // With raw 12345, Kn 100, Ki 20 and Kc 1 the result is 24690.
        return Finite(raw * *kn * *ki * c.Kc / 1000.0);
    case 0x10:
    case 0x1C:
    case 0x40:
    case 0x90:
    case 0xA0:
        if (!kn)
            return Variant::Null();
        return Finite(raw * *kn / 100.0);
    case 0x20:
        if (!ki)
            return Variant::Null();
        // With raw 50, Ci 1 and Ki 20 the result is 100.
        return Finite(raw * c.Ci * *ki / 10.0);
    case 0x30:
    case 0x34:
    case 0x38:
        return Variant(raw / 100.0);
    default:
        return Variant::Null();
    }
}

// Maps one bit of a two-byte flag answer to its value. Some bits are stored inverted, so a clear
// bit reads true, and two select a number instead. Bits without a rule give nullopt and leave the
// tag alone.
std::optional<Variant> FlagValue(uint16_t subParam, const TMercuryParam& p, std::span<const uint8_t> d)
{
    if (p.Index > 1 || p.SubIndex > 7)
        return std::nullopt;
    const bool bit = Bit(d, p);
    const int index = p.Index;
    const int sub = p.SubIndex;
    const auto in = [&](std::initializer_list<int> list) { return std::find(list.begin(), list.end(), sub) != list.end(); };
    switch (subParam) {
    case 0x00:
        if (index == 0 && sub == 0)
            return Variant(!bit);
        if (index == 0 && in({1, 3, 4, 5, 6, 7}))
            return Variant(bit);
        // This bit selects between two numbers: 5 when set, 1 when clear.
        if (index == 0 && sub == 2)
            return Variant(bit ? 5 : 1);
        if (index == 1 && in({0, 3}))
            return Variant(!bit);
        if (index == 1 && in({1, 2, 6}))
            return Variant(bit);
        return std::nullopt;
    case 0x01:
        if (index == 0 && sub >= 3)
            return Variant(bit);
        if (index == 1 && sub == 0)
            return Variant(!bit);
        if (index == 1 && in({3, 7}))
            return Variant(bit);
        return std::nullopt;
    case 0x02:
        if (index == 0 && in({0, 2}))
            return Variant(!bit);
        if (index == 0 && sub == 1)
            return Variant(bit);
        if (index == 1 && sub <= 4)
            return Variant(!bit);
        if (index == 1 && sub == 5)
            return Variant(bit ? 2 : 1);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<Variant> VariantValue(const TMercuryParam& p, std::span<const uint8_t> d)
{
    if (p.Index > 1)
        return std::nullopt;
    // The shift brings the wanted field down to bit 0, and each case then masks its own width. A
    // first byte of 46h reads 10 at SubIndex 0, 230.0 at 2, 0.2 at 4 and 0.5 at 6.
    const int v = d[p.Index] >> p.SubIndex;
    if (p.Index == 0) {
        switch (p.SubIndex) {
        case 0: {
            static const double current[] = {5, 1, 10};
            return (v & 3) == 3 ? Variant::Null() : Variant(current[v & 3]);
        }
        case 2:
            return (v & 3) == 0 ? Variant(57.7) : (v & 3) == 1 ? Variant(230.0) : Variant::Null();
        case 4:
        case 6: {
            static const double accuracy[] = {0.2, 0.5, 1.0, 2.0};
            return Variant(accuracy[v & 3]);
        }
        default:
            return std::nullopt;
        }
    }
    switch (p.SubIndex) {
    case 0: {
        static const double constant[] = {5000, 25000, 1250, 6250, 500, 250, 6400};
        // The table has entries for codes 0 to 6 only, while the four-bit field can hold up to 15;
        // 7 and above give Null instead of reading past it.
        return (v & 0x0F) < 7 ? Variant(constant[v & 0x0F]) : Variant::Null();
    }
    case 4:
        // A two-bit field: 0 gives 3, and 1, 2 and 3 all give 1.
        return Variant((v & 3) != 0 ? 1 : 3);
    case 6:
        return Variant((v & 1) ? -40 : -20);
    case 7:
        return Variant((v & 1) ? 1 : 2);
    default:
        return std::nullopt;
    }
}

std::optional<Variant> QualityValue(uint16_t subParam, const TMercuryParam& p, std::span<const uint8_t> d,
                                    const TSetParamContext& c)
{
    const int index = p.Index;
    const auto null = Variant::Null();
    switch (subParam) {
    case 0x00:
    case 0x03:
    case 0x05:
    case 0x06:
    case 0x01:
    case 0x04: {
        // The same byte scales differently by SubParam: 235 reads 23.5 for 01h and 04h, and 2.35
        // for the others in this group.
        const double divisor = (subParam == 0x01 || subParam == 0x04) ? 10.0 : 100.0;
        if (index == 0)
            return Variant(d[0]);
        if (index == 1 || index == 2)
            return Variant(d[index] / divisor);
        return null;
    }
    case 0x02:
        // The value is the word in bytes 1 and 2: 13 88 is 5000 and reads 50.0.
        return index == 1 ? Variant(Word(d, 1) / 100.0) : null;
    case 0x07:
        if (index == 0)
            return Variant(d[0]);
        return index == 1 ? Variant(Word(d, 1)) : null;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B: {
        if (index != 1)
            return null;
        const std::optional<double> a = Number(c.A);
        const std::optional<double> ti = Number(c.Ti0);
        // Both values are divisors below, so a zero is treated like a missing one.
        if (!a || !ti || *a == 0 || *ti == 0)
            return null;
        // A word of 100 with A 5000 and Ti0 30 gives 100 * 60000 / 300000 = 20. Kn and Ki are not
        // applied here.
        return Finite(Word(d, 1) * 60000.0 / (2.0 * *a * *ti));
    }
    case 0x10:
    case 0x11:
        return index == 2 ? Variant(d[2]) : null;
    default:
        return null;
    }
}

} // namespace

// Every factor must be present, otherwise the result is Null and not a partly scaled number. A
// count of 10000 with A 5000, Kn 1 and Ki 20 gives 20.
Variant SetScaleEnergy(uint32_t count, const TSetParamContext& context)
{
    const std::optional<double> a = Number(context.A);
    const std::optional<double> kn = Number(context.Kn);
    const std::optional<double> ki = Number(context.Ki);
    if (!a || !kn || !ki || *a == 0)
        return Variant::Null();
    return Finite(count * *kn * *ki / (2.0 * *a));
}

// Four bytes for each counter that SetEnergyMask asks for; a model added to one function needs the
// same change in the other.
size_t SetEnergyAnswerLength(uint8_t param, int deviceType)
{
    if (param == 0x0A || param == 0x0B)
        return 4;
    return (deviceType == dtSet4TM03 || deviceType == dtSet4TM02M || deviceType == dtSet4TM03M) ? 32 : 16;
}

Variant SetEnergyValue(const TMercuryParam& param, VARTYPE tagType, std::span<const uint8_t> data,
                       const TSetParamContext& context)
{
    // All four bytes must fit: in a 16-byte answer offset 12 is the last that works, and 13 gives
    // Null.
    if (param.Index + 4u > data.size())
        return Variant::Null();
    const uint32_t count = LongWord(data, param.Index);
    // The tag's type decides the meaning: a VT_R8 tag gets scaled energy, any other type the raw
    // count.
    return tagType == VT_R8 ? SetScaleEnergy(count, context) : Variant(count);
}

// The result can be passed to CheckSetAnswer as its data size; nullopt stands for a code with no
// known length. SetParamValue relies on these lengths, so a change here must be matched there.
std::optional<size_t> SetParamsAnswerLength(uint8_t param, uint16_t subParam, int deviceType)
{
    const uint8_t low = static_cast<uint8_t>(subParam);
    switch (param) {
    case 0x00:
    case 0x04:
    case 0x0E:
        return 7;
    case 0x01:
    case 0x06:
    case 0x09:
        return 2;
    case 0x02:
        return 10;
    case 0x03:
    case 0x07:
    case 0x08:
    case 0x12:
    case 0x15:
        return 3;
    case 0x05:
        return (deviceType == dtSet4TM01 || subParam == 0) ? 2 : 4;
    case 0x0A:
        if (subParam == 2 || subParam == 3)
            return 4;
        if (subParam == 4)
            return 16;
        return deviceType == dtSet4TM01 ? 4 : 5;
    case 0x0B:
    case 0x0D:
        return 16;
    case 0x11:
    case 0x14:
        return low == 0x50 ? 8 : low == 0xF0 ? 16 : 3;
    case 0x1B:
        // The high byte of SubParam decides: 0100h is answered with one four-byte float, 0200h
        // with four.
        return (subParam >> 8) >= 2 ? 16 : 4;
    default:
        return std::nullopt;
    }
}

std::optional<Variant> SetParamValue(uint8_t code, uint16_t subParam, const TMercuryParam& p,
                                     std::span<const uint8_t> d, const TSetParamContext& c)
{
    // Nothing is read past the data: a field beyond it has no value.
    const auto fits = [&](size_t width) { return p.Index + width <= d.size(); };
    switch (code) {
    case 0x00: {
        if (p.Index == 0)
            return Variant(LongWord(d, 0));
        // Any Index other than 0 takes the date, with day, month and year in bytes 4 to 6 and the
        // time set to midnight.
        const std::vector<uint8_t> b = FromBCD(d, 7);
        return DateOrNull(2000 + b[6], b[5], b[4], 0, 0, 0);
    }
    case 0x01:
        return Variant(Word(d, 0));
    case 0x02:
        return fits(2) ? Variant(Word(d, p.Index)) : Variant::Null();
    case 0x03: {
        char text[32];
        // With SubParam 0 or none, three BCD bytes form a dotted text, 02 15 03 giving 2.15.3.
        // Otherwise the first two bytes are shown as hexadecimal, such as 1A 2B.
        if (subParam == 0 || subParam == 0xFFFF)
            std::snprintf(text, sizeof text, "%u.%u.%u", BCDToByte(d[0]), BCDToByte(d[1]), BCDToByte(d[2]));
        else
            std::snprintf(text, sizeof text, "%.2X %.2X", d[0], d[1]);
        return Variant(text);
    }
    case 0x04: {
        std::vector<uint8_t> b(d.begin(), d.end());
        // Cleared before the BCD decoding, or the flag would spoil the minutes: B0h has to become
        // 30h, read as 30.
        b[0] &= 0x7F; // bit 7 is the overflow flag
        b = FromBCD(b, 5);
        if (p.Index == 0)
            return DateOrNull(2000 + b[4], b[3], b[2], b[1], b[0], 0);
        if (p.Index == 5)
            return Variant(Word(d, 5));
        return std::nullopt;
    }
    case 0x05:
        // The answer's real size picks the layout: the second byte of a two-byte answer, or a
        // four-byte number otherwise.
        return d.size() == 2 ? Variant(d[1]) : Variant(LongWord(d, 0));
    case 0x06:
        return fits(1) ? Variant(d[p.Index]) : Variant::Null();
    case 0x07:
    case 0x08: {
        if (!fits(1))
            return Variant::Null();
        return Variant(FromBCD(d, 3)[p.Index]);
    }
    case 0x09:
        return fits(1) ? FlagValue(subParam, p, d) : Variant::Null();
    case 0x0A:
        // A row past the answer's data reads Null.
        return fits(1) ? Variant(Bit(d, p)) : Variant::Null();
    case 0x0B: {
        // The zeroed 17th byte ends the text even when all 16 copied bytes are in use.
        char text[17] = {};
        std::memcpy(text, d.data(), 16);
        return Variant(AnsiToUtf8(text));
    }
    case 0x0D:
        return fits(4) ? SetScaleEnergy(LongWord(d, p.Index), c) : Variant::Null();
    case 0x0E: {
        if (p.Index == 0) {
            // Minute and hour come first, byte 2 is skipped, then day, month and year.
            const std::vector<uint8_t> b = FromBCD(d, 6);
            return DateOrNull(2000 + b[5], b[4], b[3], b[1], b[0], 0);
        }
        if (p.Index != 6)
            return std::nullopt;
        // Byte 6 is shared: bits 6 and 7 are separate flags and the low six bits a number. 5Eh
        // reads true for bit 6, false for bit 7 and 30 for the number.
        if (p.SubIndex == 6 || p.SubIndex == 7)
            return Variant(static_cast<bool>((d[6] >> p.SubIndex) & 1));
        return Variant(static_cast<short>(d[6] & 0x3F));
    }
    case 0x11:
    case 0x14:
        return ThreeByteValue(subParam, p, d, c);
    case 0x12:
        return VariantValue(p, d);
    case 0x15:
        return QualityValue(subParam, p, d, c);
    case 0x1B: {
        if (!fits(4))
            return Variant::Null();
        // Least significant byte first.
        const uint32_t bits = uint32_t{d[p.Index]} | (uint32_t{d[p.Index + 1]} << 8) |
                              (uint32_t{d[p.Index + 2]} << 16) | (uint32_t{d[p.Index + 3]} << 24);
        // The bits are copied into the float unchanged, not converted as a number: 00 00 80 3F
        // gives 3F800000h, which is 1.0. An infinity or NaN pattern ends up as Null.
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return Finite(value);
    }
    default:
        return std::nullopt;
    }
}

} // namespace quarn
