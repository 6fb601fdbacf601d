// Mercury 200-family frames: request layout, answer check, the decoding of
// every read answer and the composing of every write request.
#include "drivers/electricity/Mercury20xFrame.h"

#include "drivers/electricity/MeterFrameEnd.h"
#include "drivers/modbus/ModbusCRC.h"
#include "foundation/ByteRoutines.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quarn {

namespace {

// Turns answer bytes into tag values and tag values into request bytes. A received buffer goes
// through Merc200CheckAnswer, which strips leading FFh bytes and the CRC; the frame it yields is
// what Merc200DecodeValue reads, one row at a time. Merc200WriteRequest goes the other way: it
// starts from the data of a stored answer, changes the fields its items name and appends the CRC.
// No state is kept between calls. Several write cases mirror the byte layout of a decode case, so
// the two switches have to be changed together.
constexpr size_t kHeaderSize = 5;    // address and command
constexpr size_t kScratchSize = 1000;
constexpr size_t kStoredTaken = 101; // bytes of a stored answer a write starts from

void PutAddress(uint8_t* frame, uint32_t address)
{
    frame[0] = static_cast<uint8_t>(address >> 24);
    frame[1] = static_cast<uint8_t>(address >> 16);
    frame[2] = static_cast<uint8_t>(address >> 8);
    frame[3] = static_cast<uint8_t>(address);
}

// Each byte is widened before the shift; a plain uint8_t would promote to signed int, and a first
// byte of 80h or more would reach the sign bit.
uint32_t BigEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Packed BCD, most significant byte first, over Count bytes (FFh reads as 165).
uint32_t BCDDigits(const uint8_t* bytes, int count)
{
    // Each byte adds two decimal digits: 12h 34h gives 12 * 100 + 34 = 1234.
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 100 + BCDToByte(bytes[i]);
    return static_cast<uint32_t>(value);
}

// For these commands one more byte follows the command, so the request is 8 bytes long with its
// CRC instead of 7.
bool TakesSubCmd(uint8_t cmd) { return (cmd >= 0x30 && cmd <= 0x36) || cmd == 0x38 || cmd == 0x86; }

// The answer length (CRC excluded) of a read command; 0 for none known.
size_t AnswerLength(uint8_t cmd)
{
    // Lengths include the five header bytes, so 9 means four data bytes and 21 means sixteen.
    // Merc200DecodeValue relies on these numbers for its fixed offsets, so a length lowered here
    // can make it read past the frame.
    switch (cmd) {
    case 0x20: case 0x2F: case 0x67: case 0x86: return 9;
    case 0x21: case 0x2B: case 0x2C: case 0x61: case 0x62: case 0x6B: case 0x34: case 0x35: case 0x63: return 12;
    case 0x22: case 0x26: case 0x29: case 0x23: case 0x65: case 0x68: case 0x6A: return 7;
    case 0x24: case 0x25: case 0x2A: case 0x2D: case 0x2E: case 0x60: case 0x82: case 0x6D: case 0x6F:
    case 0x80: return 6;
    case 0x27: case 0x32: case 0x38: case 0x85: case 0x30: case 0x31: case 0x33: case 0x6E: return 21;
    case 0x28: case 0x69: return 11;
    case 0x66: return 8;
    case 0x81: return 15;
    default: return 0;
    }
}

// A date-time of BCD-decoded fields, or Null when they form none.
Variant DateOf(int year2000, int month, int day, int hour, int minute, int second)
{
    // The year comes as two digits, so 24 becomes 2024. Fields read from FFh bytes arrive as 165
    // and fail the encoding, which yields Null.
    TDateTimeParts parts;
    parts.Year = 2000 + year2000;
    parts.Month = month;
    parts.Day = day;
    parts.Hour = hour;
    parts.Minute = minute;
    parts.Second = second;
    TDateTime result = 0;
    if (!TryEncodeDateTime(parts, result))
        return Variant::Null();
    return Variant::FromDateTime(result);
}

Variant ByteValue(unsigned value) { return Variant(static_cast<unsigned char>(value)); }
Variant WordValue(unsigned value) { return Variant(static_cast<unsigned short>(value)); }
Variant LongValue(uint32_t value) { return Variant(static_cast<unsigned int>(value)); }
// A bit number above 7 reads as false.
bool Bit(uint8_t byte, unsigned bit) { return bit < 8 && (byte >> bit & 1u) != 0; }

} // namespace

std::vector<uint8_t> Merc200ReadRequest(uint32_t address, uint8_t cmd, uint8_t subCmd)
{
    // Room for the longest form: header, sub-command and two CRC bytes. The final resize cuts the
    // byte left over when there is no sub-command.
    std::vector<uint8_t> request(kHeaderSize + 3);
    PutAddress(request.data(), address);
    request[4] = cmd;
    size_t length = kHeaderSize;
    if (TakesSubCmd(cmd))
        request[length++] = subCmd;
    length = AppendCRC16(request, length);
    request.resize(length);
    return request;
}

TMerc200Answer Merc200CheckAnswer(std::span<const uint8_t> received, uint32_t address, uint8_t cmd)
{
    TMerc200Answer answer;
    if (received.size() < 4)
        return answer;
    // A run of FFh before the frame is skipped when it is at least two bytes long; a single
    // leading FFh stays as part of the address.
    if (received[0] == 0xFF && received[1] == 0xFF) {
        const auto first = std::find_if(received.begin(), received.end(), [](uint8_t b) { return b != 0xFF; });
        received = received.subspan(static_cast<size_t>(first - received.begin()));
        if (received.empty())
            return answer;
    }
    // Where zero bytes follow the close, the length the command is answered
    // with decides (a CRC ending in 00h), else the header alone (a write's
    // acknowledgement); else the frame ends at the close.
    const size_t end = MeterFrameLength(received, {AnswerLength(cmd), kHeaderSize});
    // Address and echo must be there before they are read.
    if (end < kHeaderSize + 2)
        return answer;
    // The CRC is cut off here, so the frame's size compares directly with AnswerLength.
    answer.Frame = received.first(end - 2);
    // The address is tested first: an answer from another device is reported as mcAddress even if
    // its command differs too.
    if (BigEndian32(answer.Frame.data()) != address)
        answer.Result = mcAddress;
    else if (answer.Frame[4] != cmd)
        answer.Result = mcCommand;
    else
        answer.Result = mcOk;
    return answer;
}

std::string Merc200CheckText(TMerc200Check result)
{
    switch (result) {
    case mcOk: return {};
    case mcCRC: return "Несовпадение контрольной суммы!";
    case mcAddress: return "Пришел ответ от устройства с другим номером!";
    case mcCommand: return "Несовпадение команды в ответе с клмандой в запросе!";
    }
    return {};
}

bool Merc200AnswerLengthFits(uint8_t cmd, size_t length)
{
    // An unknown command has expected length 0 and fits nothing. Command 31h may bring more than
    // its 21 bytes, and the decoding uses the first sixteen data bytes or whatever its bounds
    // check lets through.
    const size_t expected = AnswerLength(cmd);
    if (cmd == 0x31)
        return length >= expected;
    return expected != 0 && length == expected;
}

bool Merc200DecodeValue(const TMerc200Row& row, std::span<const uint8_t> frame, VARTYPE tagType, bool readOnly,
                        Variant& value)
{
    // This check is what lets the cases below use fixed offsets without testing the size again.
    // Only offsets taken from the row's Index still need a test.
    if (frame.size() < kHeaderSize || !Merc200AnswerLengthFits(row.ReadCmd, frame.size()))
        return false;
    const std::span<const uint8_t> data = frame.subspan(kHeaderSize);
    const unsigned index = row.Index;
    // Count data bytes from Index on, when they are all there.
    const auto at = [&](unsigned from, unsigned count) -> const uint8_t* {
        return from + count <= data.size() ? data.data() + from : nullptr;
    };
    // No bounds check here: the caller must know that byte k exists.
    const auto bcd = [&](unsigned k) { return static_cast<int>(BCDToByte(data[k])); };

    switch (row.ReadCmd) {
    case 0x20: case 0x2F:
        // Plain binary, unlike the BCD number of command 86h.
        value = LongValue(BigEndian32(data.data()));
        return true;
    case 0x21: case 0x2B: case 0x2C: case 0x61: case 0x62: case 0x6B:
        // Index 0 serves two kinds of tag. A VT_DATE tag gets the whole date-time, any other type
        // gets byte 0 alone. With data 06 12 30 00 15 06 24 the first reads 15 June 2024 12:30:00
        // and the second reads 6.
        if (index == 0)
            value = tagType == VT_DATE ? DateOf(bcd(6), bcd(5), bcd(4), bcd(1), bcd(2), bcd(3)) : WordValue(bcd(0));
        else if (index <= 5)
            value = WordValue(static_cast<unsigned>(bcd(index)));
        else if (index == 6)
            value = WordValue(2000u + static_cast<unsigned>(bcd(6)));
        else
            value = Variant::Null();
        return true;
    case 0x22: case 0x26: case 0x29:
        // Two decimals are implied: 02h 35h reads as 2.35.
        value = Variant(BCDDigits(data.data(), 2) / 100.0);
        return true;
    case 0x23:
        value = Variant(static_cast<double>(BCDDigits(data.data(), 2)));
        return true;
    case 0x24:
        value = Variant(data[0] != 0);
        return true;
    case 0x25:
        value = ByteValue(data[0] & 0x1Fu);
        return true;
    case 0x27: case 0x32: case 0x38: case 0x85: {
        // Index is a byte offset into the data, so all four bytes of the field are tested to be
        // there.
        const uint8_t* field = at(index, 4);
        if (!field)
            return false;
        // Four FFh bytes mean no value and are tested before the BCD decoding, which would turn
        // them into a number. Otherwise 00 01 23 45 gives 12345 * 10 = 123450; the largest BCD
        // value, 99999999, still fits 32 bits after the scaling.
        value = BigEndian32(field) == 0xFFFFFFFFu ? Variant::Null() : LongValue(BCDDigits(field, 4) * 10u);
        return true;
    }
    case 0x28:
        if (index == 0) {
            char text[16];
            // The parts are printed as numbers, so a leading zero is lost: 12h 03h gives "12.3".
            std::snprintf(text, sizeof text, "%d.%d", bcd(0), bcd(1));
            value = Variant(std::string(text));
            return true;
        }
        if (index == 2) {
            // The answer has no minutes or seconds, so both are zero.
            value = DateOf(bcd(5), bcd(4), bcd(3), bcd(2), 0, 0);
            return true;
        }
        return false;
    case 0x2A:
        value = Variant(Bit(data[0], row.BitIndex));
        return true;
    case 0x2D: case 0x2E: case 0x60: case 0x82:
        value = ByteValue(data[0]);
        return true;
    case 0x30:
        if (!at(index, 1) || index > 15)
            return false;
        // 165 is how FFh decodes, and it stands for an empty place; write command 10h sends the
        // same FFh for a zero.
        value = bcd(index) == 165 ? Variant::Null() : ByteValue(static_cast<unsigned>(bcd(index)));
        return true;
    case 0x31: {
        if (!at(index, 1))
            return false;
        // Bytes go in pairs. The even one packs a BCD number into its low six bits and a number
        // less one into the top two; the odd one is plain BCD. For an even byte of 92h a row with
        // a BitIndex gets 2 + 1 = 3, and a row without one gets 12h, that is 12.
        const uint8_t raw = data[index];
        // Must come first, since FFh would otherwise pass for a 4 in the top bits.
        if (raw == 0xFF)
            value = Variant::Null();
        else if (index % 2 == 1)
            value = ByteValue(BCDToByte(raw));
        else if (row.BitIndex != 0)
            value = LongValue((raw >> 6) + 1u);
        else
            value = ByteValue(BCDToByte(raw & 0x3F));
        return true;
    }
    case 0x33:
        // The sixteen bytes are two halves of eight, each a two-byte value followed by six bytes
        // of time and date; hence the offsets 0 and 8 here and 2 and 10 below.
        if (index == 0 || index == 8) {
            // The same digits scale by sub-command: 12h 34h is 123.4 for sub-command 0 and 12.34
            // for others.
            const double divisor = row.SubCmd == 0 ? 10.0 : 100.0;
            value = Variant(BCDDigits(data.data() + index, 2) / divisor);
            return true;
        }
        if (index == 2 || index == 10) {
            value = DateOf(bcd(index + 5), bcd(index + 4), bcd(index + 3), bcd(index), bcd(index + 1), bcd(index + 2));
            return true;
        }
        return false;
    case 0x34: case 0x35:
        if (index == 0) {
            // A first byte other than 0 or 1 gives Null rather than true.
            value = bcd(0) > 1 ? Variant::Null() : Variant(bcd(0) != 0);
            return true;
        }
        if (index == 1) {
            value = DateOf(bcd(6), bcd(5), bcd(4), bcd(1), bcd(2), bcd(3));
            return true;
        }
        return false;
    case 0x63:
        // Three BCD fields of two, two and three bytes, with one, two and no implied decimals: 23h
        // 05h at index 0 reads as 230.5.
        if (index == 0)
            value = Variant(BCDDigits(data.data(), 2) / 10.0);
        else if (index == 2)
            value = Variant(BCDDigits(data.data() + 2, 2) / 100.0);
        else if (index == 4)
            value = LongValue(BCDDigits(data.data() + 4, 3));
        else
            return false;
        return true;
    case 0x65:
        value = index <= 1 ? Variant(data[index] == 0x55) : Variant::Null();
        return true;
    case 0x66:
        // Day, month and year in that order; the time is midnight.
        value = DateOf(bcd(2), bcd(1), bcd(0), 0, 0, 0);
        return true;
    case 0x67:
        if (!at(index, 1))
            return false;
        value = ByteValue(data[index]);
        return true;
    case 0x68:
        // Byte 1 is shared: its low four bits are a number, bits 6 and 7 are separate flags, and
        // BitIndex tells which of them the row wants.
        if (index == 0)
            value = ByteValue(data[0]);
        else if (index == 1 && row.BitIndex == 0)
            value = ByteValue(data[1] & 0x0Fu);
        else if (index == 1 && (row.BitIndex == 6 || row.BitIndex == 7))
            value = Variant(Bit(data[1], row.BitIndex));
        else
            value = Variant::Null();
        return true;
    case 0x69:
        if (index != 0 && index != 3)
            return false;
        value = LongValue(BCDDigits(data.data() + index, 3));
        return true;
    case 0x6A:
        if (index == 0)
            value = Variant(Bit(data[0], row.BitIndex));
        else if (index == 1)
            value = ByteValue(data[1]);
        else
            return false;
        return true;
    case 0x6D:
        if (index > 2)
            return false;
        // There is a single data byte, so Index is not an offset but picks the test made on it. A
        // byte of 55h is true for index 0 and 1 and false for 2; AAh is false for all three.
        value = Variant(index == 0 ? data[0] == 0x55 : index == 1 ? data[0] != 0xAA : data[0] == 0x5A);
        return true;
    case 0x6E:
        if (index > 15)
            return false;
        // Four groups of four bytes: a three-byte BCD number, then a mark. So index 4 is the
        // second group's number and index 7 its mark.
        if (index % 4 == 0)
            value = LongValue(BCDDigits(data.data() + index, 3));
        else if (index % 4 == 3)
            value = readOnly ? Variant(data[index] == 0xAA) : ByteValue(0);
        else
            return false;
        return true;
    case 0x6F: case 0x80:
        value = Variant(data[0] == 0x55);
        return true;
    case 0x81:
        if (index == 0)
            value = Variant(BCDDigits(data.data(), 2) / 100.0);
        else if (index == 3)
            value = Variant(Bit(data[3], row.BitIndex));
        else
            return false;
        return true;
    case 0x86:
        // Unlike the four-byte fields of command 27h, this number is not scaled by ten and has no
        // empty mark.
        value = LongValue(BCDDigits(data.data(), 4));
        return true;
    default:
        return false;
    }
}

// ---- writes ----

namespace {

// The composing of one write; a value that cannot be sent ends it.
class TWriteComposer {
public:
    // Keeps a reference to the caller's string, which has to outlive the composer.
    explicit TWriteComposer(std::string& fault) : FFault(fault) {}

    bool Failed() const { return FFailed; }
    void Fail(const std::string& text)
    {
        if (!FFailed)
            FFault = text;
        FFailed = true;
    }

    // The value rounded to an integer, halves to the even neighbour.
    int64_t Integer(const Variant& value)
    {
        try {
            if (value.IsNull() || value.IsEmpty())
                throw std::runtime_error("нет значения");
            return value.AsInt64();
        } catch (const std::exception&) {
            Fail("значение не число");
            return 0;
        }
    }
    bool Flag(const Variant& value)
    {
        try {
            if (value.IsNull() || value.IsEmpty())
                throw std::runtime_error("нет значения");
            return value.AsBoolean();
        } catch (const std::exception&) {
            Fail("значение не логическое");
            return false;
        }
    }
    // Packed BCD of 0..99.
    uint8_t BCDByte(int64_t value)
    {
        // Checked before the cast to a byte, which would otherwise wrap 256 to 0. A valid 47
        // becomes 47h.
        if (value < 0 || value > 99) {
            Fail("значение вне диапазона 0..99");
            return 0;
        }
        return ByteToBCD(static_cast<uint8_t>(value));
    }
    void BCD4(int64_t value, uint8_t* out)
    {
        // On a fault the output bytes stay as they were. A valid 1234 becomes 12h 34h.
        if (value < 0 || value > 9999) {
            Fail("значение вне диапазона 0..9999");
            return;
        }
        out[0] = ByteToBCD(static_cast<uint8_t>(value / 100));
        out[1] = ByteToBCD(static_cast<uint8_t>(value % 100));
    }

private:
    std::string& FFault;
    bool FFailed = false;
};

} // namespace

bool Merc200WriteKeepsReadFields(uint8_t cmd)
{
    // These are the commands whose cases in Merc200WriteRequest change parts of the data and send
    // the rest as stored. A new case of that kind belongs in this list as well.
    switch (cmd) {
    case 0x02: case 0x09: case 0x0D: case 0x0F: case 0x10: case 0x11: case 0x70: case 0x71: return true;
    default: return false;
    }
}

TMerc200Compose Merc200WriteRequest(uint32_t address, uint8_t cmd, std::span<const uint8_t> stored,
                                    const std::vector<TMerc200WriteItem>& items, std::vector<uint8_t>& request,
                                    std::string& fault)
{
    // Both outputs are emptied first, so a result other than mwRequest leaves no old request
    // behind.
    request.clear();
    fault.clear();
    // Only the first item's Row is tested; the loops below use the Row of every item, so callers
    // must supply them all.
    if (items.empty() || !items.front().Row)
        return mwNothing;
    // Zero-filled, so fields that neither the stored answer nor an item supplies go out as zero.
    std::vector<uint8_t> buffer(kScratchSize, 0);
    PutAddress(buffer.data(), address);
    buffer[4] = cmd;
    // At most 96 data bytes are taken over. The stored header is skipped because the address and
    // the write command are already in place.
    const size_t taken = std::min(stored.size(), kStoredTaken);
    if (taken > kHeaderSize)
        std::copy(stored.begin() + kHeaderSize, stored.begin() + static_cast<ptrdiff_t>(taken),
                  buffer.begin() + kHeaderSize);
    // Points into buffer, so buffer must not be resized while the cases below write through it.
    uint8_t* data = buffer.data() + kHeaderSize;
    const TMerc200WriteItem& first = items.front();
    TWriteComposer c(fault);
    // Header and data without the CRC; each case that builds a request sets it.
    size_t length = 0;

    switch (cmd) {
    case 0x01: {
        const int64_t value = c.Integer(first.Value);
        PutAddress(data, static_cast<uint32_t>(value));
        length = 9;
        break;
    }
    case 0x02: {
        for (const TMerc200WriteItem& item : items) {
            const unsigned index = item.Row->Index;
            // Index 0 carries a whole date-time and replaces every field at once. Both breaks
            // leave the loop, so items after it are not applied.
            if (index == 0) {
                TDateTimeParts parts;
                try {
                    parts = DecodeDateTime(item.Value.AsDateTime());
                } catch (const std::exception&) {
                    c.Fail("значение не дата");
                    break;
                }
                data[1] = c.BCDByte(parts.Hour);
                data[2] = c.BCDByte(parts.Minute);
                data[3] = c.BCDByte(parts.Second);
                data[4] = c.BCDByte(parts.Day);
                data[5] = c.BCDByte(parts.Month);
                // Years outside 2000 to 2099 fail the 0..99 range check.
                data[6] = c.BCDByte(parts.Year - 2000);
                break;
            }
            if (index <= 5)
                data[index] = c.BCDByte(c.Integer(item.Value));
            else if (index == 6)
                data[6] = c.BCDByte(c.Integer(item.Value) - 2000);
        }
        // The date is put together again from the bytes about to be sent, because single fields
        // may clash with stored ones: day 31 written over a stored June is refused here.
        TDateTimeParts parts;
        parts.Hour = BCDToByte(data[1]);
        parts.Minute = BCDToByte(data[2]);
        parts.Second = BCDToByte(data[3]);
        parts.Day = BCDToByte(data[4]);
        parts.Month = BCDToByte(data[5]);
        parts.Year = 2000 + BCDToByte(data[6]);
        TDateTime date = 0;
        if (!c.Failed() && !TryEncodeDateTime(parts, date))
            c.Fail("дата не может быть составлена");
        if (!c.Failed())
            data[0] = ByteToBCD(static_cast<uint8_t>(DayOfWeek(date) - 1));
        length = 12;
        break;
    }
    case 0x03: {
        double scaled = 0;
        try {
            scaled = first.Value.AsDouble() * 100.0;
        } catch (const std::exception&) {
            c.Fail("значение не число");
        }
        // Out of range (or not finite) is caught by BCD4 as -1.
        const bool fits = std::isfinite(scaled) && scaled > -0.5 && scaled < 9999.5;
        if (!c.Failed())
            c.BCD4(fits ? static_cast<int64_t>(std::nearbyint(scaled)) : -1, data);
        length = 7;
        break;
    }
    case 0x04:
        c.BCD4(c.Integer(first.Value), data);
        length = 7;
        break;
    case 0x05:
        data[0] = c.Flag(first.Value) ? 0xFF : 0x00;
        length = 6;
        break;
    case 0x06:
        data[0] = static_cast<uint8_t>(c.Integer(first.Value) & 0x1F);
        length = 6;
        break;
    case 0x07: case 0x0A: case 0x0B: case 0x75:
        data[0] = static_cast<uint8_t>(c.Integer(first.Value));
        length = 6;
        break;
    case 0x09:
        // Each item sets one bit of byte 0; bits no item names go out as stored.
        for (const TMerc200WriteItem& item : items)
            SetBufferBit(c.Flag(item.Value), 0, item.Row->BitIndex & 7, data);
        length = 6;
        break;
    case 0x0C:
        // A false flag sends nothing. Flag also returns false on a fault, so Failed tells the two
        // apart.
        if (!c.Flag(first.Value))
            return c.Failed() ? mwFault : mwNothing;
        data[0] = 0x04;
        data[1] = 0x00;
        length = 7;
        break;
    case 0x0D:
        for (const TMerc200WriteItem& item : items)
            if (item.Row->Index < 4)
                data[item.Row->Index] = static_cast<uint8_t>(c.Integer(item.Value));
        length = 9;
        break;
    case 0x0F:
        for (const TMerc200WriteItem& item : items) {
            if (item.Row->Index == 0)
                data[0] = static_cast<uint8_t>(c.Integer(item.Value));
            else if (item.Row->Index == 1 && item.Row->BitIndex == 0)
                data[1] = static_cast<uint8_t>((data[1] & 0xF0) | (c.Integer(item.Value) & 0x0F));
            else if (item.Row->Index == 1 && (item.Row->BitIndex == 6 || item.Row->BitIndex == 7))
                SetBufferBit(c.Flag(item.Value), 1, item.Row->BitIndex, data);
        }
        // Bits 4 and 5 go out as zero even if the stored byte had them set.
        data[1] &= 0xCF;
        length = 7;
        break;
    case 0x10:
        for (const TMerc200WriteItem& item : items) {
            if (item.Row->Index >= 16)
                continue;
            const int64_t value = c.Integer(item.Value);
            // Zero empties the place: FFh is what the decoding of command 30h turns into Null.
            data[item.Row->Index] = value == 0 ? 0xFF : c.BCDByte(value);
        }
        // The sub-command follows the sixteen data bytes, which makes 5 + 16 + 1 = 22.
        data[16] = items.back().Row->SubCmd;
        length = 22;
        break;
    case 0x11:
        // Bytes 16..31 are sent as zeros whatever the read answer held there.
        std::fill(data + 16, data + 32, 0);
        for (const TMerc200WriteItem& item : items) {
            const unsigned index = item.Row->Index;
            if (index >= 16)
                continue;
            const int64_t value = c.Integer(item.Value);
            if (index % 2 == 1) {
                data[index] = c.BCDByte(value);
            } else if (item.Row->BitIndex == 0) {
                // The top two bits belong to another row of the same byte and are kept.
                data[index] = static_cast<uint8_t>((data[index] & 0xC0) | (c.BCDByte(value) & 0x3F));
            } else if (value == 0) {
                // Zero empties the whole pair, so both of its bytes read back as Null. An even
                // index below 16 is at most 14, so index + 1 stays inside the sixteen bytes.
                data[index] = 0xFF;
                data[index + 1] = 0xFF;
            } else {
                // An emptied byte leaves 3Fh here, which is no BCD hour, so the pair starts from
                // hour 0 once it gets a number again.
                uint8_t hour = data[index] & 0x3F;
                if (hour > 0x23)
                    hour = 0;
                // Undoes the decoding of command 31h: hour 12h with a value of 3 gives 12h | 2 <<
                // 6 = 92h.
                data[index] = static_cast<uint8_t>(hour | ((value - 1) & 3) << 6);
            }
        }
        data[32] = items.back().Row->SubCmd;
        length = 38;
        break;
    case 0x12: case 0x13:
        // The item's value is not used; its row's sub-command alone tells what the request is for.
        std::fill(data, data + 8, 0);
        data[8] = first.Row->SubCmd;
        length = 14;
        break;
    case 0x70:
        // Same layout as the answer to command 6Ah: flags in byte 0, a number in byte 1.
        for (const TMerc200WriteItem& item : items) {
            if (item.Row->Index == 0)
                SetBufferBit(c.Flag(item.Value), 0, item.Row->BitIndex & 7, data);
            else if (item.Row->Index == 1)
                data[1] = static_cast<uint8_t>(c.Integer(item.Value));
        }
        length = 7;
        break;
    case 0x71: {
        const bool on = c.Flag(first.Value);
        if (first.Row->Index == 0 && on)
            data[0] = 0x55;
        else if (first.Row->Index == 1)
            data[0] = on ? 0x00 : 0xAA;
        else if (first.Row->Index == 2 && on)
            data[0] = 0x5A;
        length = 6;
        break;
    }
    case 0x73: case 0x74:
        data[0] = c.Flag(first.Value) ? 0x55 : 0x00;
        length = 6;
        break;
    default:
        c.Fail("неизвестная команда записи");
        break;
    }
    // Faults do not stop the cases above, so this is where a half-composed buffer is discarded.
    if (c.Failed())
        return mwFault;
    // The CRC covers the address, command and data, so it is added after the last change to them.
    length = AppendCRC16(buffer, length);
    request.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(length));
    return mwRequest;
}

} // namespace quarn
