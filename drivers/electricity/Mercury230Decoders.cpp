// TMercury230: the decoders of clock, journal time stamps, energy
// registers and parameter answers. Each checks the answer's length first;
// a wrong length counts as a bad packet and touches no tag.
#include "drivers/electricity/Mercury230.h"

#include "engine/TagQuality.h"
#include "foundation/ByteRoutines.h"
#include "platform/TextEncoding.h"

#include <cstdio>
#include <functional>
#include <optional>

namespace quarn {

namespace {

// Monday comes first, and the clock numbers its days from 1, so the decoder looks up d[3] - 1: day
// 1 gives entry 0 and day 7 gives entry 6.
const char* const kWeekdays[7] = {"Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота", "Воскресенье"};

// The cast is unchecked, so each tag handed in must really be a TMercuryTag. The result may be
// null, and the callers below test for that before they use it.
const TMercuryParam* ParamOf(TTag* tag) { return static_cast<TMercuryTag*>(tag)->Param(); }

// A value the tag cannot take leaves it Null.
void Put(TTag* tag, const Variant& value)
{
    // SetValue may throw when the tag refuses a value. Catching it here lets one refused field go
    // Null while the loop in the caller carries on with the block's other tags.
    try {
        tag->SetValue(value);
    } catch (const std::exception&) {
        tag->SetValue(Variant::Null());
    }
}

Variant DateOrNull(int year, int month, int day, int hour, int minute, int second)
{
    // Fields that do not form a real date, such as a month of 0, give Null instead of an
    // exception, so callers can pass bytes from the answer without checking ranges. Milliseconds
    // are fixed at 0.
    TDateTime time = 0;
    const TDateTimeParts parts{year, month, day, hour, minute, second, 0};
    return TryEncodeDateTime(parts, time) ? Variant::FromDateTime(time) : Variant::Null();
}

// [B0 B1 B2] = B1 + 256 B2 + 65536 B0.
uint32_t Three(const uint8_t* d) { return d[1] | d[2] << 8 | static_cast<uint32_t>(d[0]) << 16; }
// [B0 B1 B2 B3] = B2 + 256 B3 + 65536 B0 + 16777216 B1.
uint32_t Four(const uint8_t* d)
{
    // The two casts matter: a byte shifted left by 24 as a plain int could run into the sign bit.
    // For example 01 00 02 00 gives 65536 + 2 = 65538.
    return d[2] | d[3] << 8 | static_cast<uint32_t>(d[0]) << 16 | static_cast<uint32_t>(d[1]) << 24;
}

// The device sends magnitude and sign flag separately, not two's complement, so the caller must
// mask the flag bits out of value before passing it here.
Variant Signed(double value, bool negative) { return Variant(negative ? value * -1.0 : value); }

} // namespace

// Counts the packet and hands back the failure quality in one call, so a decoder can leave with a
// single return before it has set a tag.
uint16_t TMercury230::RefuseLength()
{
    CountBadPacket();
    return OPC_QUALITY_COMM_FAILURE;
}

// The two flags say which transformer ratios the quantity depends on: a voltage takes FKu, a
// current takes FKi, energy and power take both. With FKi 20 and FKu 1, an energy of 1.5 becomes
// 30.
Variant TMercury230::Scaled(double value, bool current, bool voltage) const
{
    switch (FUseKoef) {
    case ktManual:
        return Variant(value * (current ? FKi : 1.0) * (voltage ? FKu : 1.0));
    case ktDevice: {
        const Variant ki = FKiTag->Value();
        const Variant ku = FKuTag->Value();
        // Only a ratio the quantity really needs can block it: a voltage is still delivered while
        // the current ratio is Null. The test also has to come before AsDouble is called on that
        // ratio.
        if ((current && ki.IsNull()) || (voltage && ku.IsNull()))
            return Variant::Null(); // a ratio not read: no value rather than a wrong one
        return Variant(value * (current ? ki.AsDouble() : 1.0) * (voltage ? ku.AsDouble() : 1.0));
    }
    case ktNone:
        break;
    }
    return Variant(value);
}

uint16_t TMercury230::DecodeTimeAnswer(TMercuryBlock& block, std::span<const uint8_t> frame, size_t length)
{
    // The copy must come first, because both decoders read the bytes from TempBuff and receive
    // only their count. Parameter 0 is the clock; each other parameter is read as one or two time
    // stamps.
    const size_t data = CopyAnswerData(frame, length);
    return block.Param() == 0 ? DecodeClock(block, data) : DecodeTimePair(block, data);
}

uint16_t TMercury230::DecodeClock(TMercuryBlock& block, size_t data)
{
    if (data != 8)
        return RefuseLength();
    uint8_t d[8];
    // All eight bytes are BCD and are converted before any tag is looked at: 0x59 becomes 59.
    for (size_t i = 0; i < 8; ++i)
        d[i] = BCDToByte(TempBuff()[i]);
    for (int i = 0; i < block.Tags().Count(); ++i) {
        TTag* tag = block.Tags().GetItem(i);
        const TMercuryParam* param = ParamOf(tag);
        // A tag without a parameter counts as index 0 and so receives the full date and time, as
        // does each index other than 3 and 7.
        const int index = param ? param->Index : 0;
        if (index == 3) {
            // A day number outside 1 to 7 would index past the name table, so the tag is then left
            // as it was.
            if (d[3] >= 1 && d[3] <= 7)
                Put(tag, Variant(kWeekdays[d[3] - 1]));
        } else if (index == 7) {
            Put(tag, Variant(d[7] != 0));
        } else {
            // The bytes run second, minute, hour, weekday, day, month, year, which is why d[3] is
            // skipped here. The year has two digits and is counted from 2000.
            Put(tag, DateOrNull(2000 + d[6], d[5], d[4], d[2], d[1], d[0]));
        }
    }
    return OPC_QUALITY_GOOD;
}

uint16_t TMercury230::DecodeTimePair(TMercuryBlock& block, size_t data)
{
    // One stamp takes 6 bytes and a pair takes 12; both lengths are valid answers.
    if (data != 6 && data != 12)
        return RefuseLength();
    for (int i = 0; i < block.Tags().Count(); ++i) {
        TTag* tag = block.Tags().GetItem(i);
        const TMercuryParam* param = ParamOf(tag);
        // Index 0 selects the first stamp and a nonzero index the second, which starts at byte 6.
        const size_t at = param && param->Index != 0 ? 6 : 0;
        // When only one stamp arrived, a tag bound to the second keeps its value; reading on would
        // take bytes beyond the answer.
        if (at + 6 > data)
            continue;
        uint8_t d[6];
        for (size_t k = 0; k < 6; ++k)
            d[k] = BCDToByte(TempBuff()[at + k]);
        // Unlike the clock answer there is no weekday byte here, so day, month and year sit at 3,
        // 4 and 5.
        Put(tag, DateOrNull(2000 + d[5], d[4], d[3], d[2], d[1], d[0]));
    }
    return OPC_QUALITY_GOOD;
}

uint16_t TMercury230::DecodeEnergy(TMercuryBlock& block, std::span<const uint8_t> frame, size_t length)
{
    const size_t data = CopyAnswerData(frame, length);
    // The answer holds three or four registers of 4 bytes each, and a tag's Index is the byte
    // offset of its register.
    if (data != 12 && data != 16)
        return RefuseLength();
    for (int i = 0; i < block.Tags().Count(); ++i) {
        TTag* tag = block.Tags().GetItem(i);
        const TMercuryParam* param = ParamOf(tag);
        // In a 12-byte answer a tag at offset 12 has no register, so it is skipped and keeps its
        // value.
        if (!param || param->Index + 4u > data)
            continue;
        const uint8_t* w = TempBuff() + param->Index;
        // Same byte order as Four: the high word comes first, and within each word the low byte
        // comes first. 00 00 E8 03 gives 0x03E8 = 1000, which is 1.0 after the division by 1000.
        const uint32_t value = static_cast<uint32_t>(w[1]) << 24 | w[0] << 16 | w[3] << 8 | w[2];
        // All ones stands for no value. It has to be caught before scaling, or it would appear as
        // an energy of about 4294967.
        if (value == 0xFFFFFFFF) {
            Put(tag, Variant::Null());
            continue;
        }
        // Put is not used here because it would turn a refused value into Null.
        try {
            tag->SetValue(Scaled(value / 1000.0, true, true));
        } catch (const std::exception&) {
            // the tag keeps its value
        }
    }
    return OPC_QUALITY_GOOD;
}

// Dispatches on the parameter number. Each case with a layout first checks the exact length, then
// runs a small decoder over the block's tags. Good quality refers to the answer as a whole: single
// tags may still end up Null or unchanged.
uint16_t TMercury230::DecodeParamsAnswer(TMercuryBlock& block, std::span<const uint8_t> frame, size_t length)
{
    const size_t size = CopyAnswerData(frame, length);
    uint8_t* d = MutableTempBuff();
    const uint8_t sub = static_cast<uint8_t>(block.SubParam());
    const auto expect = [&](size_t wanted) { return size == wanted; };
    // Each tag of the block, with its parameter; Decode returns the value or
    // nothing (no value for that field).
    const auto forEachTag = [&](const std::function<std::optional<Variant>(const TMercuryParam&)>& decode) {
        for (int i = 0; i < block.Tags().Count(); ++i) {
            TTag* tag = block.Tags().GetItem(i);
            const TMercuryParam* param = ParamOf(tag);
            if (!param)
                continue;
            if (const std::optional<Variant> value = decode(*param))
                Put(tag, *value);
        }
    };
    // Checks that a field of the given width, starting at the tag's Index, lies within the
    // received data. Call it before reading d at an offset taken from the catalogue.
    const auto inside = [&](const TMercuryParam& p, size_t width) { return p.Index + width <= size; };

    switch (block.Param()) {
    case 0x00:
        if (!expect(7))
            return RefuseLength();
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            if (p.Index == 0) {
                char text[16];
                // The bytes are plain binary here, each printed as at least two digits: 4, 7, 12,
                // 9 gives "04071209". Even four three-digit bytes fit the 16-character buffer.
                std::snprintf(text, sizeof text, "%.2u%.2u%.2u%.2u", d[0], d[1], d[2], d[3]);
                return Variant(text);
            }
            return DateOrNull(2000 + d[6], d[5], d[4], 0, 0, 0);
        });
        // Disabled only after a good answer; a wrong length returns earlier and leaves the block
        // enabled.
        block.SetEnable(false);
        return OPC_QUALITY_GOOD;
    case 0x02:
        if (!expect(4))
            return RefuseLength();
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            if (!inside(p, 2))
                return std::nullopt;
            // High byte first, unlike the words of case 1Fh: 00 14 gives 20.
            return Variant(static_cast<unsigned short>(d[p.Index] << 8 | d[p.Index + 1]));
        });
        return OPC_QUALITY_GOOD;
    case 0x03: {
        if (!expect(3))
            return RefuseLength();
        // Converts in place, so the text and FVersion below both work with decimal numbers instead
        // of BCD.
        BCDToBinBuffer(d, 3);
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u", d[0], d[1], d[2]);
        // Packed so that versions compare as plain integers: 7.1.0 becomes 0x070100, the threshold
        // case 13h tests against.
        if (block.Tags().Count() > 0)
            FVersion = static_cast<uint32_t>(d[0]) << 16 | d[1] << 8 | d[2];
        forEachTag([&](const TMercuryParam&) -> std::optional<Variant> { return Variant(text); });
        block.SetEnable(false);
        return OPC_QUALITY_GOOD;
    }
    case 0x04:
    case 0x05:
        if (!expect(2))
            return RefuseLength();
        forEachTag([&](const TMercuryParam&) -> std::optional<Variant> { return Variant(d[1]); });
        return OPC_QUALITY_GOOD;
    case 0x07:
        if (!expect(6))
            return RefuseLength();
        BCDToBinBuffer(d, 6);
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            return inside(p, 1) ? std::optional<Variant>(Variant(d[p.Index])) : std::nullopt;
        });
        return OPC_QUALITY_GOOD;
    case 0x09:
        if (!expect(2))
            return RefuseLength();
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            if (!inside(p, 1))
                return std::nullopt;
            // SubIndex is the number of the field's lowest bit, so the shift brings the field down
            // to bit 0. For the two-bit field at SubIndex 4, a byte of 0x20 gives 2.
            const uint8_t v = static_cast<uint8_t>(d[p.Index] >> (p.SubIndex & 7));
            if (p.SubIndex == 0 || p.SubIndex == 1 || p.SubIndex == 3)
                return Variant((v & 1) != 0);
            if (p.SubIndex == 4)
                return Variant(static_cast<unsigned char>(v & 3));
            return std::nullopt;
        });
        return OPC_QUALITY_GOOD;
    case 0x0A:
        if (!expect(6))
            return RefuseLength();
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            if (p.Index > 5)
                return std::nullopt;
            // The bytes are numbered from the end of the answer: Index 0 is d[5] and Index 5 is
            // d[0]. The check above keeps 5 - p.Index from going below zero.
            return Variant(((d[5 - p.Index] >> (p.SubIndex & 7)) & 1) != 0);
        });
        return OPC_QUALITY_GOOD;
    case 0x0B: {
        if (!expect(4))
            return RefuseLength();
        std::string ansi;
        // A text shorter than four characters ends at the first zero byte; a full one has no
        // terminator.
        for (size_t i = 0; i < 4 && d[i] != 0; ++i)
            ansi.push_back(static_cast<char>(d[i]));
        const std::string text = AnsiToUtf8(ansi);
        forEachTag([&](const TMercuryParam&) -> std::optional<Variant> { return Variant(text); });
        return OPC_QUALITY_GOOD;
    }
    case 0x11: {
        if (!expect(3))
            return RefuseLength();
        // The answer carries a single value, so it is worked out once and given to each tag. The
        // high nibble of sub selects the kind of quantity, and with it the divisor and the ratios.
        const uint32_t v = Three(d);
        const bool bit7 = (d[0] & 0x80) != 0;
        const bool bit6 = (d[0] & 0x40) != 0;
        Variant value;
        switch (sub & 0xF0) {
        case 0x00: {
            const int kind = (sub >> 2) & 3;
            // Bits 2 and 3 of sub tell which flag holds the sign: bit 7 for 0, bit 6 for 1, none
            // for 2 and 3. The mask drops both flags. With kind 0, 80 10 27 gives 0x2710 = 10000,
            // so 100.00 and negative: -100 before the ratios.
            const double magnitude = (v & 0x3FFFFF) / 100.0;
            const bool negative = kind == 0 ? bit7 : kind == 1 ? bit6 : false;
            value = Scaled(negative ? magnitude * -1.0 : magnitude, true, true);
            break;
        }
        case 0x10:
            // Example: 00 DC 59 gives 0x59DC = 23004, so 230.04 before the voltage ratio.
            value = Scaled(v / 100.0, false, true);
            break;
        case 0x20:
            value = Scaled(v / 1000.0, true, false);
            break;
        case 0x30:
            value = Signed((v & 0x3FFFFF) / 1000.0, bit7);
            break;
        default:
            value = Variant(v / 100.0);
            break;
        }
        forEachTag([&](const TMercuryParam&) -> std::optional<Variant> { return value; });
        return OPC_QUALITY_GOOD;
    }
    case 0x12:
        if (!expect(6))
            return RefuseLength();
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            if (p.Index > 4)
                return std::nullopt;
            const uint8_t v = static_cast<uint8_t>(d[p.Index] >> (p.SubIndex & 7));
            const bool bit = (v & 1) != 0;
            const auto byte = [](int value) { return Variant(static_cast<unsigned char>(value)); };
            const auto word = [](int value) { return Variant(static_cast<unsigned short>(value)); };
            // The key joins the byte number and the field's first bit, so 0x14 means byte 1, bit
            // 4. Since v is already shifted, each case only masks the width of its field.
            switch (p.Index << 4 | p.SubIndex) {
            case 0x00: {
                // Code 3 has no meaning in this table and is turned into Null.
                const int codes[4] = {5, 1, 10, -1};
                const int code = codes[v & 3];
                return code < 0 ? Variant::Null() : byte(code);
            }
            case 0x02:
                return (v & 3) == 0 ? Variant(57.7) : (v & 3) == 1 ? byte(230) : Variant::Null();
            case 0x04:
            case 0x06: {
                const double classes[4] = {0.2, 0.5, 1.0, 2.0};
                return Variant(classes[v & 3]);
            }
            case 0x10: {
                // The sixth code, 250, is returned separately because it fits a byte, while the
                // constants in the table are returned as words. Codes above 5 give Null.
                const int constants[5] = {5000, 25000, 1250, 500, 1000};
                const int code = v & 0x0F;
                if (code < 5)
                    return word(constants[code]);
                return code == 5 ? byte(250) : Variant::Null();
            }
            case 0x14:
                return byte(bit ? 1 : 3);
            case 0x15:
            case 0x26:
            case 0x27:
            case 0x30:
            case 0x31:
            case 0x34:
            case 0x35:
            case 0x36:
            case 0x40:
            case 0x41:
            case 0x42:
            case 0x43:
                return Variant(bit);
            case 0x16:
                return Variant(static_cast<signed char>(bit ? -40 : -20));
            case 0x17:
                return byte(bit ? 1 : 2);
            case 0x20: {
                const int variant = v & 0x0F;
                return variant >= 1 && variant <= 4 ? byte(variant) : Variant::Null();
            }
            case 0x24:
                return (v & 3) == 0 ? Variant("AR") : (v & 3) == 1 ? Variant("A") : Variant::Null();
            case 0x32: {
                const char* interfaces[4] = {"CAN", "RS-485", "резерв", "нет"};
                return Variant(interfaces[v & 3]);
            }
            case 0x37:
                return word(bit ? 1048 : 524);
            default:
                return std::nullopt;
            }
        });
        block.SetEnable(false);
        return OPC_QUALITY_GOOD;
    case 0x13:
        if (!expect(9))
            return RefuseLength();
        // Only bytes 3 to 7, the time stamp, are BCD. The address, the flag byte and byte 8 are
        // binary and must stay out of the conversion.
        BCDToBinBuffer(d + 3, 5);
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            switch (p.Index) {
            case 0: {
                uint32_t address = static_cast<uint32_t>(d[0]) << 8 | d[1];
                // From version 7.1.0 on, the address is sent in units of 16: 01 23 means 0x1230.
                // This relies on FVersion, so the version answer (03h) has to be decoded earlier.
                if (FVersion >= 0x070100)
                    address *= 16;
                // Bit 4 of the flag byte supplies address bit 16. It is added after the
                // multiplication, which would otherwise shift it as well.
                if (d[2] & 0x10)
                    address |= 0x10000;
                return Variant(address);
            }
            case 2:
                return Variant((d[2] & 1) != 0);
            case 3: {
                // Hour and minute come before day, month and year, and there are no seconds.
                const Variant time = DateOrNull(2000 + d[7], d[6], d[5], d[3], d[4], 0);
                // A time stamp that is no real date also raises the driver's flag, but only when
                // the block has a tag with Index 3, since this code runs per tag.
                if (time.IsNull())
                    FEnergyMistake = true;
                return time;
            }
            case 8:
                return Variant(d[8]);
            default:
                return std::nullopt;
            }
        });
        return OPC_QUALITY_GOOD;
    case 0x14: {
        // The expected length follows from the high nibble of sub: four 4-byte values, three or
        // four 3-byte values, or a single one.
        size_t wanted = 0;
        switch (sub & 0xF0) {
        case 0x00:
        case 0xF0:
            wanted = 16;
            break;
        case 0x10:
        case 0x20:
        case 0x50:
            wanted = 9;
            break;
        case 0x30:
            wanted = 12;
            break;
        case 0x40:
            wanted = 3;
            break;
        default:
            return OPC_QUALITY_COMM_FAILURE; // no such fixed values: refused, not counted as bad
        }
        if (!expect(wanted))
            return RefuseLength();
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            switch (sub & 0xF0) {
            case 0x00: {
                if (!inside(p, 4))
                    return std::nullopt;
                const uint32_t v = Four(d + p.Index);
                const int kind = (sub >> 2) & 3;
                // Four puts the second received byte on top, so these flags are bits 7 and 6 of
                // that byte. The mask below removes both from the magnitude.
                const bool negative = kind == 0 ? (v & 0x80000000u) != 0 : kind == 1 ? (v & 0x40000000u) != 0 : false;
                return Signed((v & 0x3FFFFFFF) / 100.0, negative);
            }
            case 0x10:
            case 0x50:
                return inside(p, 3) ? std::optional<Variant>(Variant(Three(d + p.Index) / 100.0)) : std::nullopt;
            case 0x20:
                return inside(p, 3) ? std::optional<Variant>(Variant(Three(d + p.Index) / 1000.0)) : std::nullopt;
            case 0x30:
                if (!inside(p, 3))
                    return std::nullopt;
                // Only the top bit is the sign; the mask clears the bit next to it as well.
                return Signed((Three(d + p.Index) & 0x3FFFFF) / 1000.0, (d[p.Index] & 0x80) != 0);
            case 0x40:
                return Variant(Three(d) / 100.0);
            default: // F0h: energies by tariff
                return inside(p, 4) ? std::optional<Variant>(Variant(Four(d + p.Index) / 1000.0)) : std::nullopt;
            }
        });
        return OPC_QUALITY_GOOD;
    }
    case 0x17:
        if (!expect(2))
            return RefuseLength();
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            if (!inside(p, 1))
                return std::nullopt;
            const uint8_t v = static_cast<uint8_t>(d[p.Index] >> (p.SubIndex & 7));
            if (p.SubIndex == 0)
                return Variant((v & 1) != 0);
            // Three bits hold the number less one, so 0 to 7 is shown as 1 to 8: a byte of 0x06
            // shifted by 1 gives 3, shown as 4.
            if (p.SubIndex == 1)
                return Variant(static_cast<unsigned char>((v & 7) + 1));
            return std::nullopt;
        });
        return OPC_QUALITY_GOOD;
    case 0x18:
    case 0x1E:
        if (!expect(2))
            return RefuseLength();
        // Set from the whole answer before the tags are filled, so it does not depend on which
        // tags the block has. Parameter 18h shares the layout but must not touch the flag.
        if (block.Param() == 0x1E)
            FPowerLoss = d[0] != 0 || d[1] != 0;
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            if (!inside(p, 1))
                return std::nullopt;
            return Variant(((d[p.Index] >> (p.SubIndex & 7)) & 1) != 0);
        });
        return OPC_QUALITY_GOOD;
    case 0x1F:
        if (!expect(12))
            return RefuseLength();
        forEachTag([&](const TMercuryParam& p) -> std::optional<Variant> {
            if (!inside(p, 2))
                return std::nullopt;
            // Low byte first, in tenths: 2C 01 gives 300, so 30.0.
            return Variant((d[p.Index] | d[p.Index + 1] << 8) / 10.0);
        });
        return OPC_QUALITY_GOOD;
    default:
        return OPC_QUALITY_GOOD;
    }
}

} // namespace quarn
