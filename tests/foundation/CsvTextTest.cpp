#include "foundation/CsvText.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

std::vector<std::vector<std::string>> ReadAll(const std::string& text)
{
    std::vector<std::vector<std::string>> records;
    TCsvReader reader(text);
    std::vector<std::string> fields;
    while (reader.ReadRecord(fields))
        records.push_back(fields);
    return records;
}

TEST(CsvText, FieldsAreQuotedOnlyWhenTheyMustBeAndReadBackAsWritten)
{
    const std::vector<std::string> fields = {"plain", "", "a;b", "say \"hi\"", "two\r\nlines", "lone\rcr", "\"", ";"};
    const std::string record = CsvJoinFields(fields);
    EXPECT_EQ(record, "plain;;\"a;b\";\"say \"\"hi\"\"\";\"two\r\nlines\";\"lone\rcr\";\"\"\"\";\";\"");
    EXPECT_EQ(ReadAll(record + "\r\nnext"), (std::vector<std::vector<std::string>>{fields, {"next"}}));
}

TEST(CsvText, TheReaderTakesWhatHandsAndOlderVersionsWrite)
{
    struct TCase {
        const char* Text;
        std::vector<std::vector<std::string>> Records;
    };
    const std::vector<TCase> cases = {
        {"", {}},
        {"a;b\nc\r\n\r\nd;", {{"a", "b"}, {"c"}, {""}, {"d", ""}}},
        {"un\"quoted\";x", {{"un\"quoted\"", "x"}}},
        {"\"open;to the end\r\nstill", {{"open;to the end\r\nstill"}}},
        {"\"closed\"tail;x", {{"closedtail", "x"}}},
        {"a\rb", {{"a"}, {"b"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ReadAll(c.Text), c.Records);
    }
}

} // namespace
} // namespace quarn
