#include "foundation/AppLog.h"
#include "foundation/LogRecord.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) { return EncodeDateTime({y, mo, d, h, mi, s, ms}); }

} // namespace

TEST(LogRecord, TimeZeroMeansNowAndAnyOtherTimeIsKept)
{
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
    EXPECT_EQ(TLogRecord("CO\nM1", time, "x").GetLogLine(), "05.03.2024 07:08:09.045;CO\\nM1;x");
    EXPECT_EQ(TLogRecord("A", time, "x").GetTimeText(), "05.03.2024 07:08:09.045");
}

} // namespace quarn
