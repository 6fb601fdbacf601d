/*
 * Builds the byte frames of the log stream and the XML that lists the log sources. A builder works
 * out the whole size first, because the size is the frame's first field, and returns an empty
 * vector when it does not fit 32 bits. The greeting and the sources frame are appended through
 * TFrameWriter. A log record is instead measured with Utf16Units and written in place through a
 * moving pointer. Both passes decode with NextCodePoint, so the units counted and the units
 * written agree.
 */
#include "foundation/PipeFrames.h"

#include "foundation/Xml.h"
#include "platform/TextEncoding.h"

#include <cstring>
#include <limits>

namespace quarn {

namespace {

class TFrameWriter {
public:
    explicit TFrameWriter(size_t size) { FBytes.reserve(size); }
    void U16(uint16_t v)
    {
        FBytes.push_back(static_cast<uint8_t>(v));
        FBytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        // Shifting the value, rather than copying its memory, puts the low byte first on a host of
        // either byte order.
        for (int shift = 0; shift < 32; shift += 8)
            FBytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    void Double(double v)
    {
        uint64_t bits;
        // The bits are copied because reading a double through an integer pointer is undefined in
        // C++.
        std::memcpy(&bits, &v, sizeof(bits));
        for (int shift = 0; shift < 64; shift += 8)
            FBytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
    // Block length (2n + 6), n code units, two zero bytes.
    void String(const std::u16string& text)
    {
        // The cast loses nothing: PrepareSourcesMessage has already passed the whole frame through
        // FitsFrame.
        U32(static_cast<uint32_t>(BlockSize(text)));
        for (char16_t unit : text)
            U16(static_cast<uint16_t>(unit));
        U16(0);
    }
    std::vector<uint8_t> Take() { return std::move(FBytes); }

    // The length counts its own four bytes and the two closing zeros: "AB" gives 2 * 2 + 6 = 10.
    // The sum is 64-bit so that a huge text shows up as too large instead of wrapping round.
    static uint64_t BlockSize(const std::u16string& text) { return 2 * static_cast<uint64_t>(text.size()) + 6; }

private:
    std::vector<uint8_t> FBytes;
};

bool FitsFrame(uint64_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

// The UTF-16 code units of a UTF-8 text, as Utf8ToUtf16 makes them, without
// making them: every record is framed on the thread that logged it.
// A valid two-byte sequence at Pos (most Cyrillic text): its code point,
// or -1 for anything else.
long TwoByteAt(std::string_view utf8, size_t pos)
{
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    // Leads C0 and C1 could only start overlong forms, and those above DF start longer sequences
    // or none. The last test keeps the read of the second byte inside the view.
    if (lead < 0xC2 || lead > 0xDF || pos + 1 >= utf8.size())
        return -1;
    const auto next = static_cast<unsigned char>(utf8[pos + 1]);
    // The lead gives five bits and the next byte six: D0 9F becomes (0x10 << 6) | 0x1F = 0x41F,
    // the letter "П".
    return (next & 0xC0) == 0x80 ? ((lead & 0x1F) << 6) | (next & 0x3F) : -1;
}

// The next code point as Utf8ToUtf16 reads it (U+FFFD for a broken sequence).
long NextCodePoint(std::string_view utf8, size_t& pos)
{
    const auto c = static_cast<unsigned char>(utf8[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    if (const long cp = TwoByteAt(utf8, pos); cp >= 0) {
        pos += 2;
        return cp;
    }
    const long cp = DecodeUtf8(utf8, pos);
    return cp < 0 ? 0xFFFD : cp;
}

uint64_t Utf16Units(std::string_view utf8)
{
    uint64_t units = 0;
    // The call itself moves pos, hence the loop without a step. Code points from 0x10000 up need a
    // surrogate pair, so they count as two units.
    for (size_t pos = 0; pos < utf8.size();)
        units += NextCodePoint(utf8, pos) >= 0x10000 ? 2 : 1;
    return units;
}

void PutU16(uint8_t*& at, uint16_t v)
{
    *at++ = static_cast<uint8_t>(v);
    *at++ = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t*& at, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        *at++ = static_cast<uint8_t>(v >> shift);
}

// A string block of Units code units: length, the units, two zero bytes.
void PutStringBlock(uint8_t*& at, std::string_view utf8, uint64_t units)
{
    // Units must come from Utf16Units on the same text: the length is written before the text is
    // decoded, and nothing here compares the two.
    PutU32(at, static_cast<uint32_t>(2 * units + 6));
    for (size_t pos = 0; pos < utf8.size();) {
        long cp = NextCodePoint(utf8, pos);
        if (cp >= 0x10000) {
            // The surrogates carry the 20 bits left after this subtraction, ten each: 0x1F600
            // leaves 0xF600, which gives D83D and DE00.
            cp -= 0x10000;
            PutU16(at, static_cast<uint16_t>(0xD800 + (cp >> 10)));
            PutU16(at, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            PutU16(at, static_cast<uint16_t>(cp));
        }
    }
    PutU16(at, 0);
}

} // namespace

std::vector<uint8_t> PrepareHelloMessage()
{
    TFrameWriter frame(10);
    frame.U32(10);
    frame.U32(pfcHello);
    frame.U16(kPipeProtocolVersion);
    return frame.Take();
}

std::vector<uint8_t> PrepareSourcesMessage(const std::string& xml)
{
    const std::u16string text = Utf8ToUtf16(xml);
    const uint64_t size = kPipeHeaderSize + TFrameWriter::BlockSize(text);
    if (!FitsFrame(size))
        return {};
    TFrameWriter frame(size);
    frame.U32(static_cast<uint32_t>(size));
    frame.U32(pfcSources);
    frame.String(text);
    return frame.Take();
}

std::vector<uint8_t> PrepareLogMessage(const ILogRecord& record)
{
    return PrepareLogMessage(record.GetLogTime(), record.GetSourceCode(), record.GetSourceName(),
                             record.GetLogString());
}

std::vector<uint8_t> PrepareLogMessage(TDateTime time, uint32_t sourceCode, const std::string& sourceName,
                                       const std::string& logString)
{
    const uint64_t sourceUnits = Utf16Units(sourceName);
    const uint64_t textUnits = Utf16Units(logString);
    // The fixed 20 bytes are the header (8), the time (8) and the source code (4). A two-unit name
    // and a three-unit text make 20 + 10 + 12 = 42.
    const uint64_t size = 20 + (2 * sourceUnits + 6) + (2 * textUnits + 6);
    if (!FitsFrame(size))
        return {};
    // Allocated once at its final size. The Put functions check no bounds, so the fields written
    // below must add up to exactly this size.
    std::vector<uint8_t> frame(size);
    uint8_t* at = frame.data();
    PutU32(at, static_cast<uint32_t>(size));
    PutU32(at, pfcLogMessage);
    uint64_t bits;
    std::memcpy(&bits, &time, sizeof(bits));
    // Low half first, then high: together the two calls write the 64-bit value in little-endian
    // order.
    PutU32(at, static_cast<uint32_t>(bits));
    PutU32(at, static_cast<uint32_t>(bits >> 32));
    PutU32(at, sourceCode);
    PutStringBlock(at, sourceName, sourceUnits);
    PutStringBlock(at, logString, textUnits);
    return frame;
}

std::string BuildSourcesXml(const TLogSourceNames& names)
{
    auto doc = CreateDOMDocument();
    TXmlNode sources = doc->append_child("root").append_child("sources");
    TXmlNode application = sources.append_child("source");
    SetNodeAttribute(application, "caption", "Приложение");
    SetNodeAttribute(application, "name", "APPLICATION");
    // The group element is added before the names are looked at, so an empty list still yields a
    // group with its caption.
    auto addGroup = [&](const char* caption, const std::vector<std::string>& list) {
        TXmlNode group = sources.append_child("group");
        SetNodeAttribute(group, "caption", caption);
        for (const std::string& name : list) {
            TXmlNode source = group.append_child("source");
            SetNodeAttribute(source, "caption", name);
            SetNodeAttribute(source, "name", name);
        }
    };
    addGroup("Каналы связи", names.Channels);
    addGroup("MQTT", names.Brokers);
    return XMLToString(*doc);
}

} // namespace quarn
