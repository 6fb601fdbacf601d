/*
 * Builds log records and turns them into one-line text. AppendLogLine joins time, source name and
 * text at the end of the caller's string; LogLineText, and through it GetLogLine, wraps that for a
 * single line. Time and text each have a short path for the usual case and a slower one for the
 * rest.
 */
#include "foundation/LogRecord.h"

#include "platform/TextEncoding.h"

#include <cstdio>
#include <string_view>

namespace quarn {

TLogRecord::TLogRecord(std::string sourceName, TDateTime logTime, std::string logString)
    : TLogRecord(std::move(sourceName), logTime, std::move(logString), lskNone)
{
}

// Fills FSourceName and leaves FSharedName empty, so GetSourceName returns the record's own copy
// and GetSharedSourceName gives null.
TLogRecord::TLogRecord(std::string sourceName, TDateTime logTime, std::string logString, uint32_t sourceCode)
    : FLogTime(logTime == 0 ? Now() : logTime),
      FSourceName(std::move(sourceName)),
      FLogString(std::move(logString)),
      FSourceCode(sourceCode)
{
}

// Fills FSharedName instead, so the record refers to its source's block and FSourceName stays
// empty.
TLogRecord::TLogRecord(TLogSourceName sourceName, TDateTime logTime, std::string logString, uint32_t sourceCode)
    : FLogTime(logTime == 0 ? Now() : logTime),
      FSharedName(std::move(sourceName)),
      FLogString(std::move(logString)),
      FSourceCode(sourceCode)
{
}

const std::string& TLogSourceName::Empty()
{
    // str() returns a reference, so the name of no source needs a string that outlives the call.
    static const std::string empty;
    return empty;
}

std::string TLogRecord::GetLogLine() const { return LogLineText(FLogTime, GetSourceName(), GetLogString()); }

std::string TLogRecord::GetTimeText() const { return LogTimeText(FLogTime); }

std::string TrafficLogText(const TTrafficParts& parts)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::string_view kind = parts.Sent ? ";SEND;" : ";REC;";
    const std::string count = std::to_string(parts.Shown.size());
    std::string text;
    // Two digits and a blank per byte are the most needed, so appending does not reallocate.
    // Address "A" with received bytes 0x01 and 0xAB gives "A;REC;2;01 AB".
    text.reserve(parts.Address.size() + kind.size() + count.size() + 1 + parts.Shown.size() * 3);
    text.append(parts.Address).append(kind).append(count).push_back(';');
    for (size_t i = 0; i < parts.Shown.size(); ++i) {
        if (i > 0)
            text.push_back(' ');
        text.push_back(kDigits[parts.Shown[i] >> 4]);
        text.push_back(kDigits[parts.Shown[i] & 0x0F]);
    }
    return text;
}

namespace {

// Digits of a value known to lie in 0..10^Width-1, zero-padded.
void AppendDigits(std::string& out, int value, int width)
{
    // Room for the widest field, the four-digit year; a greater width would run past the array.
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        // Filled from the right: 7 with width 3 becomes "007".
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

void AppendTimeText(std::string& out, TDateTime time)
{
    const TDateTimeParts p = DecodeDateTime(time);
    // These bounds are digit widths, not calendar limits: AppendDigits would drop the higher
    // digits of a larger value and turn a negative one into wrong characters.
    const bool usual = p.Year >= 0 && p.Year <= 9999 && p.Month >= 0 && p.Month <= 99 && p.Day >= 0 &&
                       p.Day <= 99 && p.Hour >= 0 && p.Hour <= 99 && p.Minute >= 0 && p.Minute <= 99 &&
                       p.Second >= 0 && p.Second <= 99 && p.Millisecond >= 0 && p.Millisecond <= 999;
    if (!usual) {
        // Signs and wider fields: printf's own padding rules.
        char buffer[80];
        std::snprintf(buffer, sizeof(buffer), "%.2d.%.2d.%.4d %.2d:%.2d:%.2d.%.3d", p.Day, p.Month, p.Year, p.Hour,
                      p.Minute, p.Second, p.Millisecond);
        out += buffer;
        return;
    }
    // The file writer formats every line: by hand, a fraction of printf's cost.
    AppendDigits(out, p.Day, 2);
    out += '.';
    AppendDigits(out, p.Month, 2);
    out += '.';
    AppendDigits(out, p.Year, 4);
    out += ' ';
    AppendDigits(out, p.Hour, 2);
    out += ':';
    AppendDigits(out, p.Minute, 2);
    out += ':';
    AppendDigits(out, p.Second, 2);
    out += '.';
    AppendDigits(out, p.Millisecond, 3);
}

// Whether the text goes into a line as it is: valid UTF-8 without control
// characters. One pass; two-byte sequences (Cyrillic) are checked in place.
bool IsPlainLineText(std::string_view text)
{
    // The loop header does not advance i: each branch that goes on must step past one whole
    // character, so i is at the start of a character at every turn.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            i += 2;
        } else if (c < 0x80 || DecodeUtf8(text, i) < 0) {
            // One bad or control character sends the whole text to the slower path in
            // AppendEscaped.
            return false;
        }
    }
    return true;
}

void AppendEscaped(std::string& out, const std::string& text)
{
    if (IsPlainLineText(text)) {
        out += text;
        return;
    }
    // Repaired first, so that the loop can go byte by byte: bytes from 0x80 up then belong to
    // valid characters and are copied unchanged.
    const std::string valid = SanitizeUtf8(text);
    for (unsigned char c : valid) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                // The byte 0x07 becomes the four characters "\x07", which fit the buffer with
                // their closing zero.
                std::snprintf(hex, sizeof(hex), "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

} // namespace

std::string LogTimeText(TDateTime time)
{
    std::string text;
    AppendTimeText(text, time);
    return text;
}

std::string EscapeLogText(const std::string& text)
{
    std::string out;
    AppendEscaped(out, text);
    return out;
}

std::string LogLineText(TDateTime time, const std::string& sourceName, const std::string& text)
{
    std::string line;
    AppendLogLine(line, time, sourceName, text);
    return line;
}

void AppendLogLine(std::string& out, TDateTime time, const std::string& sourceName, const std::string& text)
{
    AppendTimeText(out, time);
    out += ';';
    AppendEscaped(out, sourceName);
    out += ';';
    AppendEscaped(out, text);
}

void AppendLogLine(std::string& out, std::string_view timeText, const std::string& sourceName, const std::string& text)
{
    // Added without escaping, so the caller must pass text made by LogTimeText; the same text can
    // serve all records of one millisecond.
    out += timeText;
    out += ';';
    AppendEscaped(out, sourceName);
    out += ';';
    AppendEscaped(out, text);
}

} // namespace quarn
