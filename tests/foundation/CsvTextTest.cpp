/*
 * Checks the CSV writer and reader apart and then against each other. CsvField quotes a text only
 * when it holds a semicolon, a quote or a line break, CsvLine joins such fields, and TCsvReader
 * hands back one record per call until ReadRecord returns false.
 */
#include "foundation/CsvText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {

namespace {

TEST(CsvText, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},     {"", ""},
        {"a;b", "\"a;b\""},     {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""},
    };
    for (const auto& [text, written] : cases)
        EXPECT_EQ(CsvField(text), written) << text;
    EXPECT_EQ(CsvLine({"a", "b;c", ""}), "a;\"b;c\";");
}

TEST(CsvText, TheReaderTakesQuotedAndUnquotedFieldsAndEveryLineEnd)
{
    // The second \n in a row gives a record of one empty field, a lone \r ends a record too, and a
    // quote left open runs to the end of the text.
    TCsvReader reader("a;b\r\n\"x;y\";\"multi\r\nline\";\"q\"\"q\"\n\nlast;\r\"open;never closed");
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    while (reader.ReadRecord(fields))
        records.push_back(fields);
    const std::vector<std::vector<std::string>> expected = {
        {"a", "b"}, {"x;y", "multi\r\nline", "q\"q"}, {""}, {"last", ""}, {"open;never closed"}};
    EXPECT_EQ(records, expected);
}

TEST(CsvText, WrittenLinesReadBackTheSame)
{
    const std::vector<std::string> fields = {"имя", "a;b", "\"", "x\r\ny", ""};
    TCsvReader reader(CsvLine(fields) + "\r\n");
    std::vector<std::string> read;
    ASSERT_TRUE(reader.ReadRecord(read));
    EXPECT_EQ(read, fields);
    EXPECT_FALSE(reader.ReadRecord(read));
}

} // namespace

} // namespace quarn
