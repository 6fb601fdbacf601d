#include "foundation/LogRecord.h"

#include "platform/TextEncoding.h"

#include <cstdio>

namespace quarn {

TLogRecord::TLogRecord(std::string sourceName, TDateTime logTime, std::string logString)
    : TLogRecord(std::move(sourceName), logTime, std::move(logString), lskNone)
{
}

TLogRecord::TLogRecord(std::string sourceName, TDateTime logTime, std::string logString, uint32_t sourceCode)
    : FLogTime(logTime == 0 ? Now() : logTime),
      FSourceName(std::move(sourceName)),
      FLogString(std::move(logString)),
      FSourceCode(sourceCode)
{
}

std::string TLogRecord::GetLogLine() const { return LogLineText(FLogTime, FSourceName, GetLogString()); }

std::string TLogRecord::GetTimeText() const { return LogTimeText(FLogTime); }

std::string TrafficLogText(const TTrafficParts& parts)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::string_view kind = parts.Sent ? ";SEND;" : ";REC;";
    const std::string count = std::to_string(parts.Shown.size());
    std::string text;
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

std::string LogTimeText(TDateTime time)
{
    const TDateTimeParts p = DecodeDateTime(time);
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%.2d.%.2d.%.4d %.2d:%.2d:%.2d.%.3d", p.Day, p.Month, p.Year, p.Hour,
                  p.Minute, p.Second, p.Millisecond);
    return buffer;
}

std::string EscapeLogText(const std::string& text)
{
    bool control = false, wide = false;
    for (unsigned char c : text) {
        control |= c < 0x20 || c == 0x7F;
        wide |= c >= 0x80;
    }
    if (!control && (!wide || IsValidUtf8(text)))
        return text;
    const std::string valid = !wide || IsValidUtf8(text) ? text : SanitizeUtf8(text);
    if (!control)
        return valid;
    std::string out;
    out.reserve(valid.size() + 8);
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
                std::snprintf(hex, sizeof(hex), "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string LogLineText(TDateTime time, const std::string& sourceName, const std::string& text)
{
    std::string line = LogTimeText(time);
    line += ';';
    line += EscapeLogText(sourceName);
    line += ';';
    line += EscapeLogText(text);
    return line;
}

} // namespace quarn
