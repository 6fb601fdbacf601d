/*
 * Judges a CSV text against a layout, which gives for each section the columns it may have and
 * those it must have, and turns raw file bytes into UTF-8 text. A table of texts goes through
 * CsvLayoutMismatch, whose answer is compared whole, so a reworded message fails here. A second
 * test holds the message within bounds for an oversized text, and the last passes ANSI and marked
 * UTF-8 bytes through CsvFileText.
 */
#include "foundation/CsvLayout.h"
#include "foundation/CsvText.h"
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// A kind with groups and tags, whose tags need an address.
const TCsvLayout kLayout = {{"groups", {"name", "parent"}, {"name"}},
                            {"tags", {"name", "group", "addr", "desc"}, {"name", "group", "addr"}}};

TEST(CsvLayout, AFileFitsOnlyWithTheKindsSectionsKeysAndColumns)
{
    struct TCase {
        const char* Name;
        std::string Text;
        std::string Reason; // "" when it fits
    };
    // Column order is free, and an absent desc goes unreported because it is known but not
    // required. A foreign section is passed over while one of the layout's own is present. Missing
    // columns are named before unknown ones.
    const TCase cases[] = {
        {"the kind's own", "groups\r\nname;parent\r\nG;\r\n\r\ntags\r\nname;group;addr;desc\r\nT;G;1;\r\n", ""},
        {"fewer columns, keys there", "tags\r\naddr;group;name\r\n", ""},
        {"right headers, no rows", "groups\r\nname;parent\r\n\r\ntags\r\nname;group;addr;desc\r\n", ""},
        {"a spreadsheet's padding", "groups;;;\r\nname;parent;;\r\nG;;;\r\ntags;;;\r\nname;group;addr;\r\n", ""},
        {"another kind's tags",
         "groups\r\nname;parent\r\nG;\r\ntags\r\nname;group;param;channel\r\nT;G;P;1\r\n",
         "в разделе \"tags\" нет столбцов addr, неизвестные столбцы param, channel"},
        {"an extra column", "tags\r\nname;group;addr;note\r\n", "в разделе \"tags\" неизвестные столбцы note"},
        {"a bad groups header beside a foreign section", "groups\r\nname;owner\r\nblocks\r\nname;startreg\r\n",
         "в разделе \"groups\" неизвестные столбцы owner"},
        {"two bad headers", "groups\r\nid\r\ntags\r\nname;group;addr;desc;note\r\n",
         "в разделе \"groups\" нет столбцов name, неизвестные столбцы id; в разделе \"tags\" неизвестные столбцы note"},
        {"another kind's section alone", "blocks\r\nname;startreg;cmd\r\n",
         "в файле нет разделов настроек устройства (groups, tags)"},
        {"a section without its header", "tags", "в разделе \"tags\" нет столбцов name, group, addr"},
        {"a header line only", "name;group;addr;desc\r\n", "в файле нет разделов настроек устройства (groups, tags)"},
        {"nothing", "", "в файле нет разделов настроек устройства (groups, tags)"},
        {"another program's table", "Дата;Время;Расход\r\n01.02.2024;10:00;12,5\r\n",
         "в файле нет разделов настроек устройства (groups, tags)"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CsvLayoutMismatch(c.Text, kLayout), c.Reason) << c.Name;
}

TEST(CsvLayout, TheReasonStaysShortWhateverTheFileHolds)
{
    std::string header = "tags\r\nname;group;addr";
    // Of these 1000 unknown columns the message names 8 and counts the other 992. Eight names of
    // over 200 bytes would pass 1600 bytes, so names must be shortened too to stay under 1200.
    for (int i = 0; i < 1000; ++i)
        header += ";" + std::string(200, 'x') + std::to_string(i);
    std::string text = header;
    // Each repeated section is faulty as well, lacking group and addr, so the list of sections
    // must break off with an ellipsis.
    for (int i = 0; i < 100; ++i)
        text += "\r\ntags\r\nname;" + std::to_string(i);
    const std::string reason = CsvLayoutMismatch(text, kLayout);
    EXPECT_LT(reason.size(), 1200u) << reason;
    EXPECT_NE(reason.find("и ещё 992"), std::string::npos) << reason;
    EXPECT_NE(reason.find("; …"), std::string::npos) << reason;
    EXPECT_TRUE(IsValidUtf8(reason));
    // A long Cyrillic name is cut between its letters.
    const std::string cyrillic = CsvLayoutMismatch("tags\r\nname;group;addr;" + std::string(60, 'x') + "Ж", kLayout);
    // The last name has 62 bytes, 60 of ASCII and one letter of two, so a cut after byte 61 would
    // leave half a letter.
    EXPECT_TRUE(IsValidUtf8(cyrillic)) << cyrillic;
}

TEST(CsvText, AFileIsReadAsUtf8OnlyUnderItsByteOrderMark)
{
    const std::string word = "Котёл";
    EXPECT_EQ(CsvFileText(Utf8ToAnsi(word)), word) << "what the program writes";
    // The mark itself is dropped from the result.
    EXPECT_EQ(CsvFileText("\xEF\xBB\xBFgroups;" + word), "groups;" + word) << "a spreadsheet's CSV UTF-8";
    EXPECT_EQ(CsvFileText("plain;ascii"), "plain;ascii");
    // ANSI bytes that happen to be valid UTF-8 ("Рё") stay ANSI.
    EXPECT_EQ(CsvFileText(Utf8ToAnsi("Рё")), "Рё");
}

} // namespace
} // namespace quarn
