/*
 * Checks how a log record takes its time and how it is written as one line of time, source and
 * text, parted by semicolons. TLogRecord keeps the text as given, and escaping happens only when
 * the line is formed. LogLineText and AppendLogLine must give the same form, the latter adding to
 * a buffer the caller owns.
 */
#include "foundation/AppLog.h"
#include "foundation/LogRecord.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <limits>

namespace quarn {

namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) { return EncodeDateTime({y, mo, d, h, mi, s, ms}); }

} // namespace

TEST(LogRecord, TimeZeroMeansNowAndAnyOtherTimeIsKept)
{
    // Now() is read twice, in the constructor and in the check, so the test installs its own clock
    // instead of relying on the real one.
    ManualClock clock;
    ScopedProcessClock scoped(clock);
    const TLogRecord now("COM1", 0, "x");
    EXPECT_DOUBLE_EQ(now.GetLogTime(), Now());
    const TLogRecord negative("COM1", -1.5, "x");
    EXPECT_DOUBLE_EQ(negative.GetLogTime(), -1.5);
    EXPECT_EQ(now.GetSourceCode(), 0u);
    EXPECT_EQ(TAppLogRecord("APPLICATION", "x").GetSourceCode(), 1u);
}

TEST(LogRecord, OneLineFormKeepsTextOnOneLine)
{
    const TDateTime time = At(2024, 3, 5, 7, 8, 9, 45);
    struct Case {
        std::string Text;
        std::string Line;
    };
    // Semicolons in the text stay as they are, since the text is the last field. Backslashes are
    // not doubled either, so a line cannot always be turned back into its exact text. Each invalid
    // UTF-8 byte becomes one replacement character.
    const Case cases[] = {
        {"Старт", "05.03.2024 07:08:09.045;COM1;Старт"},
        {"a;b;;c", "05.03.2024 07:08:09.045;COM1;a;b;;c"},
        {"", "05.03.2024 07:08:09.045;COM1;"},
        // A forged second line stays inside the first.
        {"ok\r\n05.03.2024 07:08:09.045;APPLICATION;forged",
         "05.03.2024 07:08:09.045;COM1;ok\\r\\n05.03.2024 07:08:09.045;APPLICATION;forged"},
        {"tab\there\x01\x1b[31m\x7f", "05.03.2024 07:08:09.045;COM1;tab\\there\\x01\\x1B[31m\\x7F"},
        {"bad \xff\xfe utf8", "05.03.2024 07:08:09.045;COM1;bad \xEF\xBF\xBD\xEF\xBF\xBD utf8"},
        {"C:\\path", "05.03.2024 07:08:09.045;COM1;C:\\path"},
    };
    for (const Case& c : cases) {
        const TLogRecord record("COM1", time, c.Text);
        EXPECT_EQ(record.GetLogLine(), c.Line) << c.Text;
        EXPECT_EQ(record.GetLogString(), c.Text); // the record itself keeps the text as given
    }
    // The source name is escaped as well, or a line break in it could split the record.
    EXPECT_EQ(TLogRecord("CO\nM1", time, "x").GetLogLine(), "05.03.2024 07:08:09.045;CO\\nM1;x");
    EXPECT_EQ(TLogRecord("A", time, "x").GetTimeText(), "05.03.2024 07:08:09.045");
}

TEST(LogRecord, TimeTextPadsEveryFieldAndKeepsYearsOfMoreDigits)
{
    struct Case {
        TDateTime Time;
        std::string Text;
    };
    // Zero is an ordinary date here, unlike in the record's constructor, where it stands for now.
    // For -1.5 the day is -1, 29.12.1899, and the half day is added to it, giving 12:00.
    // Not-a-number falls back to day zero.
    const Case cases[] = {
        {At(5, 1, 2, 3, 4, 5, 6), "02.01.0005 03:04:05.006"},
        {At(987, 11, 30, 0, 0, 0, 0), "30.11.0987 00:00:00.000"},
        {At(9999, 12, 31, 23, 59, 59, 999), "31.12.9999 23:59:59.999"},
        {-1.5, "29.12.1899 12:00:00.000"}, // before the epoch, the fraction counts forward
        {0.0, "30.12.1899 00:00:00.000"},
        {2958466.0, "01.01.10000 00:00:00.000"}, // a day past 9999: the year keeps its fifth digit
        {std::numeric_limits<double>::quiet_NaN(), "30.12.1899 00:00:00.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogTimeText(c.Time), c.Text) << c.Time;
        EXPECT_EQ(LogLineText(c.Time, "A", "x"), c.Text + ";A;x") << c.Time;
    }
}

TEST(LogRecord, LinesAppendedToABufferAreTheOneLineForms)
{
    // The file writer gathers many lines in one buffer.
    const TDateTime time = At(2024, 3, 5, 7, 8, 9, 45);
    // Text already in the buffer must survive the appending.
    std::string buffer = "earlier\r\n";
    AppendLogLine(buffer, time, "COM1", "ok\r\nforged");
    // AppendLogLine writes no line end, so the caller adds it.
    buffer += "\r\n";
    AppendLogLine(buffer, time, "брокер", "bad \xff");
    EXPECT_EQ(buffer, "earlier\r\n" + LogLineText(time, "COM1", "ok\r\nforged") + "\r\n" +
                          LogLineText(time, "брокер", "bad \xff"));
    // The literal text catches a mistake that both functions share, which the comparison above
    // would let pass.
    EXPECT_EQ(buffer, "earlier\r\n05.03.2024 07:08:09.045;COM1;ok\\r\\nforged\r\n"
                      "05.03.2024 07:08:09.045;брокер;bad \xEF\xBF\xBD");
}

} // namespace quarn
